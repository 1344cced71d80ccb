import { describe, expect, it } from "vitest";
import { conversationEstimate, importConversationScript, lineVoiceId, parseDialogueLines } from "./conversationScript";
import { concatWavBytes, concatWavClips, INVALID_WAV, MIXED_FORMATS, NO_CLIPS, NOT_WAV, readWavClip } from "./wavClips";

interface ChunkSpec {
  id: string;
  body: number[];
  declaredSize?: number;
}

/** A RIFF file of the given chunks, each padded to an even length as the format requires. */
function riff(chunks: ChunkSpec[]): Uint8Array {
  const bytes: number[] = [..."RIFF"].map((c) => c.charCodeAt(0));
  bytes.push(0, 0, 0, 0, ..."WAVE".split("").map((c) => c.charCodeAt(0)));
  for (const chunk of chunks) {
    const size = chunk.declaredSize ?? chunk.body.length;
    bytes.push(...[...chunk.id].map((c) => c.charCodeAt(0)), size & 255, (size >> 8) & 255, (size >> 16) & 255, size >>> 24);
    bytes.push(...chunk.body);
    if (chunk.body.length % 2) bytes.push(0);
  }
  return Uint8Array.from(bytes);
}

function fmt(channels: number, rate: number, bits: number): ChunkSpec {
  const body = new Uint8Array(16);
  const view = new DataView(body.buffer);
  view.setUint16(0, 1, true);
  view.setUint16(2, channels, true);
  view.setUint32(4, rate, true);
  view.setUint32(8, (rate * channels * bits) / 8, true);
  view.setUint16(12, (channels * bits) / 8, true);
  view.setUint16(14, bits, true);
  return { id: "fmt ", body: [...body] };
}

const mono24k = (samples: number[], extra: ChunkSpec[] = []) => riff([fmt(1, 24000, 16), ...extra, { id: "data", body: samples }]);

describe("WAV clip joining", () => {
  it("joins clips in order under one header; an odd-sized chunk before the data is skipped with its pad byte", () => {
    const first = mono24k([1, 2, 3, 4], [{ id: "LIST", body: [9, 9, 9] }]);
    const second = mono24k([5, 6]);
    const merged = concatWavBytes([first, second]);
    const view = new DataView(merged.buffer);
    expect(merged.byteLength).toBe(44 + 6);
    expect([view.getUint32(4, true), view.getUint16(22, true), view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true), view.getUint32(40, true)]).toEqual([
      42, 1, 24000, 48000, 2, 16, 6,
    ]);
    expect([...merged.subarray(44)]).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it("cuts a data chunk that claims more than the file holds", () => {
    const clip = readWavClip(riff([fmt(1, 24000, 16), { id: "data", body: [1, 2, 3, 4], declaredSize: 400 }]));
    expect([...clip.data]).toEqual([1, 2, 3, 4]);
  });

  it.each([
    ["not a RIFF file", [Uint8Array.from([..."OggS0000WAVE"].map((c) => c.charCodeAt(0)))], NOT_WAV],
    ["no data chunk", [riff([fmt(1, 24000, 16)])], INVALID_WAV],
    ["a format of zero channels", [riff([fmt(0, 24000, 16), { id: "data", body: [1, 2] }])], INVALID_WAV],
    ["a truncated header", [mono24k([1, 2]).subarray(0, 30)], INVALID_WAV],
    ["different sample rates", [mono24k([1, 2]), riff([fmt(1, 22050, 16), { id: "data", body: [1, 2] }])], MIXED_FORMATS],
    ["no clips", [], NO_CLIPS],
  ])("refuses %s", (_, clips, message) => {
    expect(() => concatWavClips(clips)).toThrow(message);
  });
});

describe("conversation scripts", () => {
  it("reads bracketed speaker lines only", () => {
    const script = "[Host]: Hello there.\r\nno brackets here\n  [Guest]:   \n[A]: b]: c\n\n[Guest]:Hi!";
    expect(parseDialogueLines(script)).toEqual([
      { speakerName: "Host", text: "Hello there." },
      { speakerName: "A", text: "b]: c" },
      { speakerName: "Guest", text: "Hi!" },
    ]);
  });

  it("gives a line without a speaker row the default voice, else the first", () => {
    const speakers = [{ id: "s", name: "Host", voiceId: "host-voice" }];
    expect(lineVoiceId({ speakerName: "Host", text: "x" }, speakers, "default", "first")).toBe("host-voice");
    expect(lineVoiceId({ speakerName: "Narrator", text: "x" }, speakers, "default", "first")).toBe("default");
    expect(lineVoiceId({ speakerName: "Narrator", text: "x" }, speakers, "", "first")).toBe("first");
  });

  it.each([
    ["notes.txt", "  [A]: hi  \n", "[A]: hi"],
    ["lines.csv", 'Speaker Name,Line\nHost,"Hello, ""friend""\nand more"\n,Unnamed\nGuest,', '[Host]: Hello, "friend"\nand more\n[Speaker]: Unnamed'],
    ["roles.CSV", "role,dialogue\nA,one", "[A]: one"],
  ])("imports %s", (name, text, script) => {
    expect(importConversationScript(name, text)).toBe(script);
  });

  it.each([
    ["", "The CSV file could not be read."],
    ["who,what\nA,b", "Conversation CSV must include speaker/name and text/line columns."],
    ["speaker,text\nA,  ", "No conversation lines were found in that CSV."],
  ])("refuses the CSV %j", (text, message) => {
    expect(() => importConversationScript("s.csv", text)).toThrow(message);
  });

  it("estimates every line plus three seconds, or nothing when a line has no estimate", () => {
    const lines = parseDialogueLines("[A]: four\n[B]: sixsix");
    expect(conversationEstimate(lines, (characters) => characters)).toBe(4 + 6 + 3);
    expect(conversationEstimate(lines, (characters) => (characters > 5 ? null : 1))).toBeNull();
  });
});
