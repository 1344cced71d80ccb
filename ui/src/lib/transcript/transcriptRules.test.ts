import { beforeEach, describe, expect, it } from "vitest";
import { storageKeys } from "../storageKeys";
import {
  buildDubSegments,
  dubbedExportName,
  dubDuration,
  dubSpeakers,
  formatDubTime,
  hasSourceAudio,
  includedCharacters,
  JobEstimate,
  speakerSample,
} from "./dubbing";
import {
  checkSpeakerRename,
  firstFreeSpeakerName,
  joinSpeakerTurns,
  normalizeSpeakerLabel,
  renameSpeakerInText,
} from "./speakers";
import type { TranscriptSegment } from "./srt";
import { rankTranscriptionModels, readPinnedTranscriptionModels, transcriptionLanguages } from "./transcriptionModels";
import { defaultVadSettings, parseVadSettings, vadRequestSettings, withVadField } from "./vad";

const seg = (start: number, end: number, text: string, speaker?: string): TranscriptSegment => ({
  id: start,
  start,
  end,
  sourceText: text,
  text,
  included: true,
  speaker,
});

describe("speaker labels", () => {
  it.each([
    ["SPEAKER_00", "Speaker 1"],
    ["SPEAKER_01", "Speaker 2"],
    ["speaker 3", "Speaker 4"],
    ["Speaker 0", "Speaker 1"],
    ["Speaker 2", "Speaker 2"],
    ["speaker01", "Speaker 2"],
    ["0", "Speaker 1"],
    ["  Narrator ", "Narrator"],
    ["", undefined],
    [null, undefined],
  ])("normalises %j to %j", (label, expected) => {
    expect(normalizeSpeakerLabel(label)).toBe(expected);
  });

  it("joins consecutive segments of a speaker into turns", () => {
    const segments = [seg(0, 1, "Hi.", "Speaker 1"), seg(1, 2, "How are you?", "Speaker 1"), seg(2, 3, "Fine.", "Speaker 2"), seg(3, 4, "Good.")];
    expect(joinSpeakerTurns(segments, "fallback")).toBe("[Speaker 1]: Hi. How are you?\n\n[Speaker 2]: Fine.\n\n[Speaker 1]: Good.");
    expect(joinSpeakerTurns([seg(0, 1, "Hi.")], "fallback")).toBe("fallback");
  });

  it.each([
    ["[Host]", { kind: "rename", name: "Host" }],
    ["  Speaker 1 ", { kind: "unchanged" }],
    ["[]", { kind: "unchanged" }],
    ["speaker 2", { kind: "refused", message: "Use a unique, non-empty name for each speaker." }],
  ])("checks renaming Speaker 1 to %j", (typed, expected) => {
    expect(checkSpeakerRename(["Speaker 1", "Speaker 2"], "Speaker 1", typed)).toEqual(expected);
  });

  it("rewrites only the bracketed name in the text, taken literally, and finds free names", () => {
    expect(renameSpeakerInText("[A.1]: hi [A.1] and A.1 [AX1]", "A.1", "Host")).toBe("[Host]: hi [Host] and A.1 [AX1]");
    expect(firstFreeSpeakerName(["Speaker 1", "speaker 3"])).toBe("Speaker 4");
    expect(firstFreeSpeakerName([])).toBe("Speaker 1");
  });
});

describe("voice-activity settings", () => {
  it.each([
    ["threshold above the range", { threshold: 2 }, { threshold: 0.95 }],
    ["non-numeric longest phrase", { max_speech_duration_s: "abc" }, { max_speech_duration_s: 30 }],
    ["null longest phrase", { max_speech_duration_s: null }, { max_speech_duration_s: null }],
    ["fractional milliseconds", { speech_pad_ms: 12.6, min_speech_duration_ms: -5 }, { speech_pad_ms: 13, min_speech_duration_ms: 0 }],
    ["text where a number belongs", { threshold: "loud", enabled: "yes" }, { threshold: 0.5, enabled: false }],
  ])("reads a stored %s", (_name, stored, expected) => {
    expect(parseVadSettings(JSON.stringify(stored))).toEqual({ ...defaultVadSettings, ...expected });
  });

  it("reads unreadable storage as the defaults", () => {
    expect(parseVadSettings("{not json")).toEqual(defaultVadSettings);
    expect(parseVadSettings(null)).toEqual(defaultVadSettings);
  });

  it.each([
    ["max_speech_duration_s", "", null],
    ["threshold", "", 0.5],
    ["speech_pad_ms", "", 0],
    ["min_silence_duration_ms", "1234.6", 1235],
    ["threshold", "0.01", 0.05],
    ["speech_pad_ms", "abc", defaultVadSettings.speech_pad_ms],
  ] as const)("takes field %s typed as %j", (key, input, value) => {
    expect(withVadField({ ...defaultVadSettings, max_speech_duration_s: 20 }, key, input)[key]).toBe(value);
  });

  it("sends nothing while off and every value but the switch while on", () => {
    expect(vadRequestSettings(defaultVadSettings)).toBeNull();
    expect(vadRequestSettings({ ...defaultVadSettings, enabled: true })).toEqual({
      threshold: 0.5,
      min_speech_duration_ms: 250,
      min_silence_duration_ms: 500,
      max_speech_duration_s: null,
      speech_pad_ms: 30,
    });
  });
});

describe("transcription models", () => {
  it.each([
    ["english", "accuracy", ["whisper_large_v3_turbo", "parakeet_tdt_0_6b_v3", "whisper_small"]],
    ["english", "balanced", ["parakeet_tdt_0_6b_v3", "whisper_large_v3_turbo", "whisper_small"]],
    ["european", "balanced", ["parakeet_tdt_0_6b_v3", "whisper_large_v3_turbo", "whisper_small"]],
    ["multilingual", "speed", ["parakeet_tdt_0_6b_v3", "whisper_base", "whisper_large_v3_turbo"]],
    ["multilingual", "balanced", ["whisper_small", "whisper_large_v3_turbo", "parakeet_tdt_0_6b_v3"]],
    ["european", "streaming", ["nemotron_3_5_asr_streaming_0_6b", "parakeet_tdt_0_6b_v3", "whisper_small"]],
  ] as const)("ranks %s/%s", (scope, priority, expected) => {
    expect(rankTranscriptionModels(scope, priority).map((result) => result.key)).toEqual(expected);
  });

  it("scores European balanced Parakeet at 95 and an unknown model at 50 with its description", () => {
    expect(rankTranscriptionModels("european", "balanced")[0].score).toBe(95);
    const unknown = rankTranscriptionModels("english", "speed", ["kokoro", "whisper_base"]);
    expect(unknown.map((result) => [result.key, result.score])).toEqual([["whisper_base", 85], ["kokoro", 50]]);
    expect(unknown[1].reason).toMatch(/\w/);
  });

  it("offers Whisper's list to Whisper models and the catalogue list without + entries to others", () => {
    expect(transcriptionLanguages("whisper_base")).toContain("yue");
    expect(transcriptionLanguages("parakeet_tdt_0_6b_v3")).toEqual(expect.arrayContaining(["auto", "en", "uk"]));
    expect(transcriptionLanguages("parakeet_tdt_0_6b_v3")).not.toContain("ja");
  });

  beforeEach(() => localStorage.clear());
  it("drops pinned keys that are not transcription models", () => {
    localStorage.setItem(storageKeys.pinnedTranscriptionModels, JSON.stringify(["whisper_base", "kokoro", 3]));
    expect(readPinnedTranscriptionModels()).toEqual(["whisper_base"]);
  });
});

describe("dubbing rules", () => {
  const voices = [
    { id: "af_heart", engine: "kokoro", name: "Heart" },
    { id: "am_adam", engine: "kokoro", name: "Adam" },
  ];

  it("writes script times as minutes and seconds with two decimals", () => {
    expect([75.5, 0, 5.256, 59.999, 600].map(formatDubTime)).toEqual(["01:15.50", "00:00.00", "00:05.26", "01:00.00", "10:00.00"]);
  });

  it("speaks only included segments with text, each in its speaker's voice", () => {
    const segments = [
      seg(0, 1, "Hi", "SPEAKER_01"),
      { ...seg(1, 2, "Skipped", "Speaker 2"), included: false },
      seg(2, 3, "   "),
      seg(3, 4, "Hello"),
      seg(4, 5, "Again", "Narrator"),
    ];
    expect(includedCharacters(segments)).toBe(12);
    expect(dubSpeakers(segments)).toEqual(["Speaker 2", "Speaker 1", "Narrator"]);
    const requests = buildDubSegments(segments, {
      voices,
      assignments: { "Speaker 2": "am_adam", Narrator: "gone_voice" },
      defaultVoiceId: "af_heart",
      language: "es",
      dubEngine: "kokoro",
    });
    expect(requests.map((item) => [item.request.voice, item.request.text, item.start, item.end])).toEqual([
      ["am_adam", "Hi", 0, 1],
      ["af_heart", "Hello", 3, 4],
      ["af_heart", "Again", 4, 5],
    ]);
    expect(requests[0].request).toMatchObject({ engine: "kokoro", language: "es", normalize_loudness: true });
    expect(() =>
      buildDubSegments(segments, { voices, assignments: {}, defaultVoiceId: "", language: "es", dubEngine: "kokoro" }),
    ).toThrow("Choose a voice for Speaker 2.");
  });

  it("lasts as long as the source when its length is known", () => {
    expect(dubDuration([seg(0, 4, "a"), seg(5, 8.5, "b")], 20)).toBe(20);
    expect(dubDuration([seg(0, 4, "a"), seg(5, 8.5, "b")], null)).toBe(8.5);
    expect(dubDuration([], null)).toBe(1);
  });

  it("samples a 1.5 to 6 s stretch of the speaker, else the longest", () => {
    const nine = seg(0, 9, "nine", "Speaker 1");
    const three = seg(10, 13, "three", "Speaker 1");
    expect(speakerSample([nine, three, seg(20, 24, "other", "Speaker 2")], "Speaker 1", false)).toBe(three);
    expect(speakerSample([seg(0, 0.3, "tick", "Speaker 1"), nine, seg(10, 11, "one", "Speaker 1")], "Speaker 1", false)).toBe(nine);
    const unlabelled = seg(0, 2, "none");
    expect(speakerSample([unlabelled], "Speaker 1", true)).toBe(unlabelled);
    expect(speakerSample([seg(0, 0.2, "tiny", "A")], "B", false)?.text).toBe("tiny");
  });

  it.each([
    ["/home/me/interview.mkv", "interview-dubbed.mp4", true],
    ["/home/me/talk.m4a", "talk-dubbed.m4a", false],
    ["/home/me/subtitles.srt", "subtitles-dubbed.m4a", false],
    ["", "dubbed-dubbed.m4a", false],
  ])("exports %s as %s", (source, name, video) => {
    expect(dubbedExportName(source)).toEqual({ name, video });
  });

  it.each([
    ["/home/me/interview.mkv", true],
    ["/run/quenari/recordings/recording.wav", true],
    ["/home/me/subtitles.SRT", false],
    ["", false],
  ])("samples original voices from %s: %s", (source, sampled) => {
    expect(hasSourceAudio(source)).toBe(sampled);
  });

  it("estimates nothing until progress passes 1 %, then the projected remainder", () => {
    const estimate = new JobEstimate();
    estimate.update(0.005, 2);
    expect(estimate.remaining(2)).toBeNull();
    estimate.update(0.25, 10);
    expect(estimate.remaining(10)).toBe(30);
    expect(estimate.remaining(12)).toBe(28);
  });
});
