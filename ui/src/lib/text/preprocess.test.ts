import { describe, expect, it } from "vitest";
import { splitBatchItems } from "./batch";
import { parseCsv } from "./csv";
import {
  applyReplacementRules,
  defaultTextOptions,
  insertSentencePauses,
  normalizeWhitespace,
  preprocessText,
  sentencePauseTag,
  type TextOptions,
} from "./preprocess";

const only = (change: Partial<TextOptions>): TextOptions => ({
  normalizeWhitespaceEnabled: false,
  lowerCaseEnabled: false,
  fixDotLettersEnabled: false,
  removeReferenceNumbersEnabled: false,
  sentencePauseEnabled: false,
  sentencePauseSeconds: 0.7,
  replacementRules: "",
  ...change,
});

describe("preprocessText", () => {
  it.each([
    ["sentence pauses skip a written pause and the last sentence", "One. <1s> Two. Three.", only({ sentencePauseEnabled: true }), "One. <1s> Two.<0.7s> Three."],
    ["reference numbers", "Results improved.12 See [3] and (4) for details.", only({ removeReferenceNumbersEnabled: true }), "Results improved. See and for details."],
    ["a written pause survives lower case exactly", "Hello <2S> World", only({ lowerCaseEnabled: true }), "hello <2S> world"],
    ["dotted initials", "The A.I. of the U.S.A. works", only({ fixDotLettersEnabled: true }), "The A I of the U S A works"],
    ["hard breaks inside paragraphs go, paragraphs stay", "a\n b\n\n\n c", only({ normalizeWhitespaceEnabled: true }), "a b\nc"],
    ["CR LF and surrounding blanks", "  one\r\ntwo  ", defaultTextOptions, "one two"],
    ["several pause tags come back in their own places", "A <500ms> B <1s> C", only({ lowerCaseEnabled: true, sentencePauseEnabled: true }), "a <500ms> b <1s> c"],
  ])("%s", (_name, text, options, expected) => {
    expect(preprocessText(text, options)).toBe(expected);
  });
});

describe("written pause tags", () => {
  // Each tag put back in place of the first placeholder with its number, number by number.
  const restoredOneByOne = (text: string, tags: string[]) =>
    tags.reduce((result, tag, index) => result.replace(new RegExp(`QUENARIPAUSETAG_${index}_TOKEN`, "i"), () => tag), text);

  it.each([
    ["a placeholder typed into the script is left after the real one", "QUENARIPAUSETAG_0_TOKEN and <1s>.", ["<1s>"]],
    ["numbers with leading zeros are not the placeholder's", "QUENARIPAUSETAG_00_TOKEN then <2s>", ["<2s>"]],
    ["a number beyond the tags written", "QUENARIPAUSETAG_7_TOKEN <500ms>", ["<500ms>"]],
    ["placeholders in lower case", "a <1s> b <2S> c", ["<1s>", "<2S>"]],
  ])("%s", (_name, script, tags) => {
    const options = only({ lowerCaseEnabled: true });
    let count = 0;
    const protectedText = script.replace(/<\s*\d+(?:\.\d+)?\s*(?:ms|s)\s*>/gi, () => `QUENARIPAUSETAG_${count++}_TOKEN`);
    expect(count).toBe(tags.length);
    expect(preprocessText(script, options)).toBe(restoredOneByOne(protectedText.toLowerCase(), tags).trim());
  });

  it("come back in order in a long script holding thousands of them", () => {
    const sentences = Array.from({ length: 4000 }, (_, index) => `Sentence number ${index} is here. <${(index % 9) + 1}s>`);
    const script = sentences.join(" ");
    expect(preprocessText(script, defaultTextOptions)).toBe(script);
    expect(preprocessText(script, only({ lowerCaseEnabled: true }))).toBe(
      sentences.map((sentence) => sentence.replace("Sentence", "sentence")).join(" "),
    );
  });
});

describe("replacement rules", () => {
  it.each([
    ["whole words only, any case", "AI-generated Colours", "AI => A I\ncolour=>color", "A I-generated Colours"],
    ["a line without => is ignored", "um hello", "um\nhello", "um hello"],
    ["an empty replacement deletes the word", "um so um yes", "um =>", " so  yes"],
    ["special characters of the phrase are literal", "use c.d and cxd", "c.d => see dee", "use see dee and cxd"],
    ["rules run in order on the previous result", "cat", "cat => dog\ndog => wolf", "wolf"],
  ])("%s", (_name, text, rules, expected) => {
    expect(applyReplacementRules(text, rules)).toBe(expected);
  });
});

describe("sentence pauses", () => {
  it.each([
    [0.7, "<0.7s>"],
    [1, "<1s>"],
    [0.25, "<0.25s>"],
    [5, "<3s>"],
    [0.05, "<0.1s>"],
    [Number.NaN, "<0.7s>"],
  ])("%s seconds give %s", (seconds, tag) => {
    expect(sentencePauseTag(seconds)).toBe(tag);
  });

  it("works the same without a platform sentence segmenter", () => {
    const text = "One. QUENARIPAUSETAG_0_TOKEN Two! Three?  Four";
    expect(insertSentencePauses(text, 1, null)).toBe("One. QUENARIPAUSETAG_0_TOKEN Two!<1s> Three?<1s>  Four");
    expect(insertSentencePauses(text, 1)).toBe("One. QUENARIPAUSETAG_0_TOKEN Two!<1s> Three?<1s>  Four");
  });
});

describe("normalizeWhitespace", () => {
  it("keeps one break per paragraph", () => {
    expect(normalizeWhitespace("a\n b\n\n\n c")).toBe("a b\nc");
    expect(normalizeWhitespace("x\r\r\ry\t\t z")).toBe("x\ny z");
  });
});

describe("splitBatchItems", () => {
  it("splits at blank lines, also ones holding spaces", () => {
    expect(splitBatchItems("one\n\n   \n\ntwo\nstill two\n\n", "v1", 42)).toEqual([
      { id: "batch-42-0", text: "one", voiceId: "v1" },
      { id: "batch-42-1", text: "two\nstill two", voiceId: "v1" },
    ]);
    expect(splitBatchItems(" \n\n ", "v1")).toEqual([]);
  });
});

describe("parseCsv", () => {
  it.each([
    ["plain rows", "a,b\nc,d", [["a", "b"], ["c", "d"]]],
    ["quoted commas, breaks and doubled quotes", 'speaker,"Hello, ""you""\nthere"\r\nx,y', [["speaker", 'Hello, "you"\nthere'], ["x", "y"]]],
    ["blank rows dropped, blank fields kept", "a,,b\n , \n\n,c", [["a", "", "b"], ["", "c"]]],
    ["a quote in the middle of a field flips quoting and is dropped", 'ab"c,d"e', [["abc,de"]]],
    ["lone CR ends a row; no final break needed", "a\rb", [["a"], ["b"]]],
  ])("%s", (_name, text, rows) => {
    expect(parseCsv(text)).toEqual(rows);
  });
});
