import { describe, expect, it } from "vitest";
import {
  buildCaptionSrt,
  buildSrt,
  buildTranscriptCsv,
  externalTranslationPrompt,
  formatSrtTimestamp,
  mergeTranslatedSrt,
  parseSrt,
  parseSrtImport,
  parseSrtTimestamp,
  splitCaptionSegment,
  wrapCaptionLines,
  type TranscriptSegment,
} from "./srt";
import { parseCsv } from "../text/csv";

const segment = (start: number, end: number, text: string, speaker?: string, id = 0): TranscriptSegment => ({
  id,
  start,
  end,
  sourceText: text,
  text,
  included: true,
  speaker,
});

describe("SRT timestamps", () => {
  it.each([
    ["00:00:01,500", 1.5],
    ["00:00:01.500", 1.5],
    [" 01:02:05,500 ", 3725.5],
    ["1:00:00,001", 3600.001],
    ["100:00:01,000", null],
    ["00:00:01", null],
    ["00:1:01,000", null],
    ["", null],
  ])("parses %j as %j", (text, seconds) => {
    expect(parseSrtTimestamp(text)).toBe(seconds);
  });

  it.each([
    [3725.5, "01:02:05,500"],
    [0.0004, "00:00:00,000"],
    [59.9996, "00:01:00,000"],
    [-3, "00:00:00,000"],
    [360000, "100:00:00,000"],
  ])("writes %j as %j", (seconds, text) => {
    expect(formatSrtTimestamp(seconds)).toBe(text);
  });
});

describe("parseSrt", () => {
  it("reads blocks with speakers, skipping malformed ones while their ids still count", () => {
    const text = [
      "\uFEFF1",
      "00:00:01,000 --> 00:00:02,500",
      "<v Anna>Hello",
      "there</v>",
      "",
      "2",
      "00:00:05,000 --> 00:00:04,000",
      "Ends before it starts",
      "",
      "",
      "3",
      "00:00:06.000 --> 00:00:07.000",
      "[Bob]: Hi",
      "",
      "4",
      "000:00:08,000 --> 00:00:09,000",
      "Three-digit hours",
      "",
      "5",
      "00:00:10,000 --> 00:00:11,000",
      "Plain words",
      "",
      "6",
      "00:00:12,000 --> 00:00:13,000",
      "",
    ].join("\r\n");
    expect(parseSrt(text)).toEqual([
      segment(1, 2.5, "Hello\nthere", "Anna", 0),
      segment(6, 7, "Hi", "Bob", 2),
      segment(10, 11, "Plain words", "Speaker 1", 4),
    ]);
  });

  it("refuses a malformed file on import, naming the line, and an empty one", () => {
    const broken = "1\n00:00:01,000 --> 00:00:02,000\nFine\n\n2\n00:00:03 --> 00:00:04,000\nNo milliseconds";
    expect(() => parseSrtImport(broken)).toThrow(
      'Line 6 of the SRT cannot be read: "00:00:03 --> 00:00:04,000" is not a valid timing',
    );
    expect(() => parseSrtImport("1\n00:00:01,000 --> 00:00:02,000\nFine\n\nJust a note")).toThrow(
      "Line 5 of the SRT cannot be read: this subtitle has no timing line",
    );
    expect(() => parseSrtImport("   \n\n")).toThrow("The SRT does not contain valid timed subtitles.");
    expect(parseSrtImport("1\n00:00:01,000 --> 00:00:02,000\nFine")).toHaveLength(1);
  });
});

describe("buildSrt", () => {
  it("numbers every segment and prefixes speakers only where the list has any", () => {
    const mixed = [segment(0, 1.5, "Hello", "Anna"), { ...segment(2, 3, "[anna]: Again", "Anna"), included: false }, segment(3, 4, "No label")];
    expect(buildSrt(mixed)).toBe(
      "1\n00:00:00,000 --> 00:00:01,500\n[Anna] Hello\n\n" +
        "2\n00:00:02,000 --> 00:00:03,000\n[anna]: Again\n\n" +
        "3\n00:00:03,000 --> 00:00:04,000\nNo label",
    );
    expect(buildSrt([segment(0, 1, "Plain")])).toBe("1\n00:00:00,000 --> 00:00:01,000\nPlain");
    const translated = { ...segment(0, 1, "Hola"), sourceText: "Hello" };
    expect(buildSrt([translated], false)).toContain("\nHello");
  });

  it("round-trips through parseSrt", () => {
    const segments = [segment(0.25, 1.5, "One", "Speaker 1", 0), segment(2, 3.75, "Two", "Speaker 2", 1)];
    expect(parseSrt(buildSrt(segments))).toEqual(segments);
  });
});

describe("captions", () => {
  const words = (count: number, word = "word") => Array.from({ length: count }, () => word).join(" ");

  it.each([
    ["12 s of 60 characters", 0, 12, "a".repeat(29) + " " + "b".repeat(30), [[0, 6], [6, 12]]],
    ["3 s of 200 characters", 0, 3, words(40), [[0, 1], [1, 2], [2, 3]]],
    ["20 s of 2 words", 10, 30, "two words", [[10, 20], [20, 30]]],
    ["5 s of 30 characters", 1, 6, "short and sweet caption line", [[1, 6]]],
  ])("shares the time of %s equally", (_name, start, end, text, times) => {
    const pieces = splitCaptionSegment(segment(start, end, text, "Anna"));
    expect(pieces.map((piece) => [piece.start, piece.end])).toEqual(times);
    expect(pieces.map((piece) => piece.text).join(" ")).toBe(text);
    expect(pieces.every((piece) => piece.speaker === "Anna" && piece.text.length <= 84)).toBe(true);
  });

  it("ends a piece at a sentence end once it holds most of its share", () => {
    const text = "The first sentence of this line ends here. Then a second sentence continues for a good while longer.";
    const [first, second] = splitCaptionSegment(segment(0, 10, text));
    expect(first.text).toBe("The first sentence of this line ends here.");
    expect(second.text).toBe("Then a second sentence continues for a good while longer.");
  });

  it("wraps at the last space that keeps a line within 42 characters", () => {
    const caption = "This caption has exactly fifty characters in total";
    expect(wrapCaptionLines(caption)).toBe("This caption has exactly fifty characters\nin total");
    expect(wrapCaptionLines(`short ${"x".repeat(45)} end`)).toBe(`short\n${"x".repeat(45)}\nend`);
  });

  it("numbers the pieces of all segments continuously, each prefixed and wrapped", () => {
    const srt = buildCaptionSrt([segment(0, 14, words(12, "hello"), "Anna"), segment(14, 15, "Bye", "Bob")]);
    expect(srt).toBe(
      "1\n00:00:00,000 --> 00:00:07,000\n[Anna] hello hello hello hello hello hello\n\n" +
        "2\n00:00:07,000 --> 00:00:14,000\n[Anna] hello hello hello hello hello hello\n\n" +
        "3\n00:00:14,000 --> 00:00:15,000\n[Bob] Bye",
    );
  });
});

describe("mergeTranslatedSrt", () => {
  const script = [segment(1, 2, "Hello", "Anna", 0), { ...segment(3, 4.5, "Goodbye", "Bob", 1), included: false }];
  const good = "1\n00:00:01,000 --> 00:00:02,000\n[Anna] Hola\n\n2\n00:00:03,000 --> 00:00:04,500\nAdiós";

  it("replaces only the texts", () => {
    expect(mergeTranslatedSrt(script, good)).toEqual([
      { ...script[0], text: "Hola" },
      { ...script[1], text: "Adiós" },
    ]);
  });

  it.each([
    ["a missing block", "1\n00:00:01,000 --> 00:00:02,000\nHola", "The translated SRT has 1 block; 2 were expected."],
    ["a fence above the first block", "```\n" + good, "Subtitle number 1 is missing or changed. Paste only valid SRT without Markdown fences."],
    ["a fence on its own block", "```srt\n\n" + good, "The translated SRT has 3 blocks; 2 were expected."],
    ["a renumbered block", good.replace("\n\n2\n", "\n\n3\n"), "Subtitle number 2 is missing or changed."],
    ["a timestamp moved by 1 ms", good.replace("00:00:04,500", "00:00:04,501"), "The timestamp for segment 2 was changed. Preserve every timestamp exactly."],
    [
      "a broken timing line",
      good.replace("00:00:03,000 -->", "00:00:03 -->"),
      'The translated SRT has 1 segment; 2 were expected. Line 6 of the SRT cannot be read: "00:00:03 --> 00:00:04,500"',
    ],
  ])("refuses %s and changes nothing", (_name, pasted, message) => {
    const before = structuredClone(script);
    expect(() => mergeTranslatedSrt(script, pasted)).toThrow(message);
    expect(script).toEqual(before);
  });
});

describe("other transcript forms", () => {
  it("writes the prompt around the source texts", () => {
    const prompt = externalTranslationPrompt([{ ...segment(0, 1, "Hola", "Anna"), sourceText: "Hello" }], "Spanish");
    const lines = prompt.split("\n");
    expect(lines[0]).toBe("Translate the SRT subtitles below into Spanish for natural spoken dubbing.");
    expect(lines.slice(9, 13)).toEqual(["", "SRT TO TRANSLATE:", "", "1"]);
    expect(prompt.endsWith("00:00:00,000 --> 00:00:01,000\n[Anna] Hello")).toBe(true);
  });

  it("writes a CSV that reads back with commas and quotes intact", () => {
    const csv = buildTranscriptCsv([segment(0.5, 2, 'She said "hi, there"', "Anna"), segment(2, 3, "Plain")]);
    expect(parseCsv(csv)).toEqual([
      ["start", "end", "speaker", "text"],
      ["0.500", "2.000", "Anna", 'She said "hi, there"'],
      ["2.000", "3.000", "", "Plain"],
    ]);
  });
});
