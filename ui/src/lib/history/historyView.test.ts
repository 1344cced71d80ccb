import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "./historyEntries";
import { entryBadge, entryDuration, entrySubtitle, entryTitle, rowWindow, visibleHistory } from "./historyView";

const entry = (id: string, fields: Partial<HistoryEntry["item"]> = {}, kind = "speech", text?: string): HistoryEntry => ({
  id,
  createdAt: 0,
  kind,
  item: {
    id,
    engine: "kokoro",
    voice: "af_bella",
    output_path: `/out/${id}.wav`,
    audio_url: "",
    sample_rate: 24000,
    duration_seconds: 1,
    ...fields,
  },
  ...(text === undefined ? {} : { speechSnapshot: { text } as HistoryEntry["speechSnapshot"] }),
});

describe("visible history", () => {
  const history = [
    entry("a", {}, "speech", "The Weather in Lisbon"),
    entry("b", { engine: "chatterbox", voice: "narrator" }, "voice-changer"),
    entry("c", { voice: "weather_man" }, "conversations"),
    entry("d", { output_path: "C:\\exports\\lisbon.wav" }, "voice-design"),
    entry("e", {}, "speech"),
  ];
  const shown = (tab: "speech" | "voice-changer", query: string) => visibleHistory(history, tab, query).map((e) => e.id);

  it.each([
    ["speech", "", ["a", "c", "d", "e"]],
    ["voice-changer", "", ["b"]],
    ["speech", "  WEATHER ", ["a", "c"]], // snapshot text, capitalised, and the voice id
    ["speech", "lisbon", ["a", "d"]], // snapshot text and output path
    ["voice-changer", "lisbon", []],
    ["voice-changer", "chatter", ["b"]],
    ["speech", "nothing like it", []],
  ] as const)("tab %s, query %j", (tab, query, ids) => {
    expect(shown(tab, query)).toEqual(ids);
  });

  it("keeps up with 5,000 entries: once their texts are known, a search reads no entry's fields again", () => {
    let reads = 0;
    const counted = (item: HistoryEntry["item"]) =>
      new Proxy(item, { get: (target, key, receiver) => (reads++, Reflect.get(target, key, receiver)) });
    const large = Array.from({ length: 5000 }, (_, index) => {
      const made = entry(`n${index}`, { voice: `voice_${index % 50}` }, index % 7 === 0 ? "voice-changer" : "speech", `line ${index}`);
      return { ...made, item: counted(made.item) };
    });
    visibleHistory(large, "speech", "warm");
    expect(reads).toBeGreaterThan(0);
    reads = 0;
    for (const query of ["l", "li", "lin", "line 4", "line 49", "voice_3"]) visibleHistory(large, "speech", query);
    expect(reads).toBe(0);
    expect(visibleHistory(large, "speech", "line 4999")).toHaveLength(1);
  });
});

describe("entry labels", () => {
  it.each([
    ["a voice name", entry("x", { voice_name: "am_adam" }), "Am Adam", "am adam", "Kokoro", "0:01"],
    ["the voice id without a name", entry("x", { voice: "bf_emma", duration_seconds: 75.4 }), "Bf Emma", "bf emma", "Kokoro", "1:15"],
    [
      "a voice conversion",
      entry("x", { engine: "chatterbox", voice: "narrator", output_path: "C:\\out\\take.wav", duration_seconds: 75.4 }, "voice-changer"),
      "Voice Conversion · take.wav",
      "narrator",
      "Chatterbox Turbo -> narrator",
      "1:15",
    ],
    [
      "a voice conversion of the user's video into a named voice",
      entry(
        "x",
        { engine: "chatterbox", voice: "voice_3f2a", voice_name: "Tour Narrator", output_path: "/data/out/vc_69c1.wav", source_name: "talk.mp4" },
        "voice-changer",
      ),
      "Voice Conversion · talk.mp4",
      "Tour Narrator",
      "Chatterbox Turbo -> Tour Narrator",
      "0:01",
    ],
    ["no duration", entry("x", { duration_seconds: undefined as unknown as number }), "Af Bella", "af bella", "Kokoro", "Ready"],
    ["a zero duration", entry("x", { duration_seconds: 0 }), "Af Bella", "af bella", "Kokoro", "Ready"],
    ["a short clip", entry("x", { duration_seconds: 0.3 }), "Af Bella", "af bella", "Kokoro", "0:01"],
    ["a half second rounds up", entry("x", { duration_seconds: 4.5 }), "Af Bella", "af bella", "Kokoro", "0:05"],
  ])("%s", (_name, value, title, badge, subtitle, duration) => {
    expect([entryTitle(value), entryBadge(value), entrySubtitle(value), entryDuration(value)]).toEqual([
      title,
      badge,
      subtitle,
      duration,
    ]);
  });

  it("a conversion whose path ends in a separator is titled with the whole path", () => {
    expect(entryTitle(entry("x", { output_path: "/out/" }, "voice-changer"))).toBe("Voice Conversion · /out/");
  });
});

describe("row window", () => {
  it.each([
    ["the top of a long list", [5000, 76, 0, 760], { start: 0, end: 16, before: 0, after: (5000 - 16) * 76 }],
    ["the middle", [5000, 76, 76 * 1000, 760], { start: 994, end: 1016, before: 994 * 76, after: (5000 - 1016) * 76 }],
    ["past the end", [10, 76, 10_000, 760], { start: 10, end: 10, before: 760, after: 0 }],
    ["above the list (scrolled above its top)", [10, 76, -300, 200], { start: 0, end: 9, before: 0, after: 76 }],
    ["an empty list", [0, 76, 0, 760], { start: 0, end: 0, before: 0, after: 0 }],
  ] as const)("%s", (_name, [rows, pitch, top, height], window) => {
    expect(rowWindow(rows, pitch, top, height)).toEqual(window);
  });
});
