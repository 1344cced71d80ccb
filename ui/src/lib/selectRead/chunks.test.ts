import { describe, expect, it } from "vitest";
import { splitSelectionIntoChunks } from "./chunks";

const sentence = (count: number, word = "word") => `${Array.from({ length: count }, (_, i) => `${word}${i}`).join(" ")}.`;
const wordCounts = (pieces: string[]) => pieces.map((piece) => piece.split(" ").length);

describe("splitSelectionIntoChunks", () => {
  it.each([
    ["nothing but white space", " \t\r\n \u3000 ", "supertonic", []],
    ["two short sentences", "Hello there. How are you?", "supertonic", ["Hello there. How are you?"]],
    ["a title line and a line without an end mark", "Title\r\nTwo words\n", "kokoro", ["Title Two words"]],
    ["a lone carriage return ends a sentence", "First line\rsecond line", "kokoro", ["First line second line"]],
    ["a full stop before a digit", "It costs 3.50 today. Fine.", "kokoro", ["It costs 3.50 today. Fine."]],
    ["runs of spaces and tabs", "  a \t\t b   c.  ", "kokoro", ["a b c."]],
  ])("%s", (_name, text, engine, expected) => {
    expect(splitSelectionIntoChunks(text, engine)).toEqual(expected);
  });

  it.each([
    // name, text, engine, words per piece
    ["five 10-word sentences, supertonic", Array.from({ length: 5 }, () => sentence(10)).join(" "), "supertonic", [20, 30]],
    ["one 30-word sentence, kokoro", sentence(30), "kokoro", [22, 8]],
    ["10 words then a 25-word sentence, other engine", `${sentence(10)} ${sentence(25)}`, "qwen3_tts", [10, 25]],
    ["pocket_tts first-piece limit", sentence(40), "pocket_tts", [35, 5]],
    ["a 100-word sentence after the first piece, kokoro", `${sentence(22)} ${sentence(100)}`, "kokoro", [22, 48, 48, 4]],
  ])("word limits: %s", (_name, text, engine, counts) => {
    expect(wordCounts(splitSelectionIntoChunks(text, engine))).toEqual(counts);
  });

  it("slices a long run without white space by code units, with the first piece's limit first", () => {
    const run = "x".repeat(100);
    expect(splitSelectionIntoChunks(run, "supertonic").map((piece) => piece.length)).toEqual([66, 34]);
    // Once the first piece is out the limit is 42, and the run (100, within 3 x 42) stays whole.
    const first = sentence(22);
    expect(splitSelectionIntoChunks(`${first} ${run}`, "supertonic")).toEqual([first, run]);
    expect(splitSelectionIntoChunks(`${first} ${sentence(10)} ${run}`, "supertonic")).toEqual([first, `${sentence(10)} ${run}`]);
  });

  it("never splits a surrogate pair when slicing", () => {
    const run = `${"x".repeat(65)}${"😀".repeat(20)}`; // the 66th code unit is the high half of an emoji
    const pieces = splitSelectionIntoChunks(run, "kokoro");
    expect(pieces.join("")).toBe(run);
    expect(pieces[0].length).toBe(65);
    for (const piece of pieces) expect(piece).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/);
  });

  it.each([
    ["ideographic full stop", "第一句。第二句。", ["第一句。第二句。"]],
    ["full-width marks followed by space", "一！ 二？ 三", ["一！ 二？ 三"]],
    ["danda and Arabic question mark", "पहला। दूसरा؟ end", ["पहला। दूसरा؟ end"]],
  ])("cuts at %s when white space or the end follows", (_name, text, expected) => {
    expect(splitSelectionIntoChunks(text, "kokoro")).toEqual(expected);
  });

  it("cuts at non-Latin end marks so a limit can split there", () => {
    const long = `${Array.from({ length: 21 }, () => "字").join(" ")}。 ${Array.from({ length: 5 }, () => "词").join(" ")}؟`;
    expect(wordCounts(splitSelectionIntoChunks(long, "kokoro"))).toEqual([21, 5]);
  });
});
