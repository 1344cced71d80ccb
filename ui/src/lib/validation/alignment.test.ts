import { describe, expect, it } from "vitest";
import {
  alignedSourceCount,
  findValidationIssues,
  tokenEditDistance,
  tokenizeForAlignment,
  tokenSimilarity,
  type TimedSegment,
} from "./alignment";
import { initialValidationModel, validationLanguageCode, validationModelLanguages } from "./validationModels";

const values = (text: string) => tokenizeForAlignment(text).map((token) => token.value);
const segment = (id: number, start: number, end: number, text: string): TimedSegment => ({ id, start, end, text });

describe("tokens and distances", () => {
  it("splits words and ideographs, normalises case, accents and apostrophes, and keeps offsets", () => {
    expect(tokenizeForAlignment("Don’t café, 東京!")).toEqual([
      { value: "dont", start: 0, end: 5 },
      { value: "cafe", start: 6, end: 10 },
      { value: "東", start: 12, end: 13 },
      { value: "京", start: 13, end: 14 },
    ]);
  });

  it.each([
    ["nowhere", "no where", 0],
    ["no where", "nowhere", 0],
    ["the cat sat", "the cat sat", 0],
    ["the cat sat", "a cat sat down", 2],
    ["", "one two", 2],
  ])("%j against %j: %j", (a, b, distance) => {
    expect(tokenEditDistance(values(a), values(b))).toBe(distance);
  });

  it("similarity is 1 for two empty sides and never below 0", () => {
    expect(tokenSimilarity([], [])).toBe(1);
    expect(tokenSimilarity(["a"], ["b", "c", "d"])).toBe(0);
    expect(tokenSimilarity(values("nowhere"), values("no where"))).toBe(1);
  });

  it("counts the expected tokens the first transcript tokens stand for", () => {
    expect(alignedSourceCount(values("one two three four"), values("one two three four"), 2)).toBe(2);
    expect(alignedSourceCount(values("one extra two three"), values("one two three"), 2)).toBe(3);
    expect(alignedSourceCount([], ["a"], 1)).toBe(0);
  });
});

describe("findValidationIssues", () => {
  const script = "The quick brown fox jumps over the lazy dog. <1s> A second sentence follows here.";

  it("a clip that matches yields no findings", () => {
    const report = findValidationIssues(script, [
      segment(0, 0, 2.5, "the quick brown fox jumps over the lazy dog"),
      segment(1, 3.5, 5.5, "a second sentence follows here"),
    ]);
    expect(report).toEqual({ findings: [], matchedCount: 2, totalCount: 2 });
  });

  it("a clip that stops early ends with the rest of the script, heard nowhere", () => {
    const report = findValidationIssues(script, [segment(0, 0, 2.5, "the quick brown fox jumps over the lazy dog")]);
    expect(report.findings).toEqual([
      {
        id: "missing-9",
        start: 2.5,
        end: 2.5,
        expectedText: "A second sentence follows here",
        transcribedText: "No matching speech detected",
        similarity: 0,
        selected: true,
      },
    ]);
    expect(report.totalCount).toBe(2);
  });

  it("words skipped between segments belong to the next one, which is flagged from the previous end", () => {
    const long = "One two three four five. Six seven eight nine ten. Eleven twelve thirteen fourteen fifteen.";
    const report = findValidationIssues(long, [
      segment(0, 0, 2, "one two three four five"),
      segment(1, 4, 6, "eleven twelve thirteen fourteen fifteen"),
    ]);
    expect(report.findings).toHaveLength(1);
    expect(report.findings[0]).toMatchObject({
      start: 2,
      end: 6,
      expectedText: "Six seven eight nine ten. Eleven twelve thirteen fourteen fifteen",
    });
    expect(report.matchedCount).toBe(1);
  });

  it("flags a changed section, never shows pause tags, and treats 0.94 as a match", () => {
    const report = findValidationIssues("Hello there. <2s> Keep the red door shut tonight please.", [
      segment(0, 0, 1, "hello there"),
      segment(1, 3, 5, "keep the blue window shut tonight please"),
    ]);
    expect(report.findings.map((finding) => finding.expectedText)).toEqual(["Keep the red door shut tonight please"]);
    expect(report.findings[0].similarity).toBeCloseTo(5 / 7);
    const words = Array.from({ length: 50 }, (_, index) => `w${index}`);
    const heard = [...words.slice(0, 10), "x", "y", "z", ...words.slice(13)];
    const nearly = findValidationIssues(words.join(" "), [segment(0, 0, 9, heard.join(" "))]);
    expect(nearly.findings).toHaveLength(0); // 1 - 3/50 = 0.94
    const under = findValidationIssues(words.slice(0, 33).join(" "), [
      segment(0, 0, 9, [...words.slice(0, 10), "x", "y", ...words.slice(12, 33)].join(" ")),
    ]);
    expect(under.findings).toHaveLength(1); // 1 - 2/33 ≈ 0.939
  });
});

describe("validation models and languages", () => {
  it.each([
    ["", "auto"],
    ["Automatic", "auto"],
    ["British English", "en"],
    ["Mandarin Chinese", "zh"],
    ["fr", "fr"],
    ["Klingon", "klingon"],
  ])("%j is spoken as %j", (language, code) => {
    expect(validationLanguageCode(language)).toBe(code);
  });

  it("lists automatic first and prefers a downloaded model that speaks the language", () => {
    expect(validationModelLanguages("whisper_base")[0]).toBe("auto");
    expect(validationModelLanguages("whisper_base")).toContain("haw");
    expect(initialValidationModel([], "en")).toBe("whisper_large_v3_turbo");
    expect(initialValidationModel(["whisper_base"], "en")).toBe("whisper_base");
  });
});
