import { describe, expect, it } from "vitest";
import {
  canUseSection,
  clipSection,
  dragSection,
  encodeWavPcm16,
  formatTrimTime,
  handleKeyStep,
  isAcceptableLength,
  isCleanEnd,
  isCleanStart,
  moveEnd,
  moveStart,
  peakProfile,
  sectionFrames,
  sectionLength,
  suggestCloneSection,
  type AudioFrames,
  type PeakProfile,
  type Section,
} from "./referenceSample";

function frames(channels: number[][], sampleRate = 10): AudioFrames {
  return {
    numberOfChannels: channels.length,
    length: channels[0].length,
    sampleRate,
    getChannelData: (index) => Float32Array.from(channels[index]),
  };
}

/** A profile of `duration` seconds at 100 bins a second: loud speech except in the quiet spans given. */
function speechWithGaps(duration: number, gaps: [number, number][]): PeakProfile {
  const bins = Math.round(duration * 100);
  const samples = Array.from({ length: bins }, (_, bin) => {
    const time = bin / 100;
    return gaps.some(([from, to]) => time >= from && time < to) ? 0.02 : 0.6 + 0.4 * Math.abs(Math.sin(bin));
  });
  return { duration, samples };
}

describe("peak profile", () => {
  it("takes the loudest sample of every bin over all channels and scales to the loudest bin", () => {
    const profile = peakProfile(frames([[0.1, -0.2, 0, 0], [0, 0, 0.5, -0.05]]), 2);
    expect(profile.duration).toBe(0.4);
    expect(profile.samples.map((value) => Math.round(value * 1000) / 1000)).toEqual([0.4, 1]);
    expect(peakProfile(frames([[0, 0, 0]]), 3).samples).toEqual([0, 0, 0]);
  });
});

describe("suggested section", () => {
  it("puts both cuts of a 12.5 s file on its quiet spots", () => {
    const profile = speechWithGaps(12.5, [[1.0, 1.6], [10.7, 11.3]]);
    const { start, end } = suggestCloneSection(profile);
    expect([10, 9, 8, 11, 12]).toContain(Math.round((end - start) * 10) / 10);
    expect(isCleanStart(profile, start) && isCleanEnd(profile, end)).toBe(true);
    expect(start).toBeGreaterThanOrEqual(1.0);
    expect(end).toBeLessThanOrEqual(11.3);
  });

  it("keeps the first candidate when every cost is equal", () => {
    expect(suggestCloneSection({ duration: 20, samples: new Array(2000).fill(0) })).toEqual({ start: 0, end: 10 });
  });
});

describe("trim handles", () => {
  const profile = speechWithGaps(30, []);

  it("counts cuts within 0.08 s of either end as clean, and cuts through speech as not", () => {
    expect([isCleanStart(profile, 0.08), isCleanEnd(profile, 29.92)]).toEqual([true, true]);
    expect([isCleanStart(profile, 3), isCleanEnd(profile, 15)]).toEqual([false, false]);
  });

  it.each([
    ["start beyond the 12 s limit", moveStart({ start: 5, end: 20 }, 2, 30), { start: 8, end: 20 }],
    ["start closer than 5 s to the end", moveStart({ start: 5, end: 20 }, 18, 30), { start: 15, end: 20 }],
    ["end beyond the 12 s limit", moveEnd({ start: 5, end: 10 }, 25, 30), { start: 5, end: 17 }],
    ["end past the file", moveEnd({ start: 25, end: 29 }, 40, 30), { start: 25, end: 30 }],
    ["band dragged past the end", dragSection({ start: 10, end: 20 }, 15, 30), { start: 20, end: 30 }],
    ["band dragged before the start", dragSection({ start: 10, end: 20 }, -15, 30), { start: 0, end: 10 }],
  ])("limits the %s", (_, section, expected) => {
    expect(section).toEqual(expected);
  });

  // Decimal handle positions do not subtract exactly: 8.2 − 3.2 is 4.999999999999999.
  it.each([
    ["end pulled against the 5 s limit", moveEnd({ start: 3.2, end: 20 }, 0, 30), 5],
    ["end pulled against the 5 s limit late in the file", moveEnd({ start: 11.4, end: 25 }, 12, 30), 5],
    ["end pushed against the 12 s limit", moveEnd({ start: 4.1, end: 10.1 }, 29, 30), 12],
  ])("accepts the %s, and the clip cut from it keeps the length", (_, section, seconds) => {
    const quiet: PeakProfile = { duration: 30, samples: new Array(3000).fill(0) };
    expect(sectionLength(section)).toBeCloseTo(seconds, 9);
    expect(isAcceptableLength(sectionLength(section))).toBe(true);
    expect(canUseSection(quiet, section)).toBe(true);
    for (const rate of [16000, 44100, 48000]) {
      expect(sectionFrames(section, rate, 30 * rate).count).toBe(seconds * rate);
    }
  });

  it("refuses a 4.95 s section even on quiet audio", () => {
    const quiet: PeakProfile = { duration: 30, samples: new Array(3000).fill(0) };
    expect(canUseSection(quiet, { start: 1, end: 5.95 })).toBe(false);
    expect(canUseSection(quiet, { start: 1, end: 6 })).toBe(true);
  });

  it.each([
    [5.3, "0:05.3"],
    [0, "0:00.0"],
    [72.25, "1:12.3"],
  ])("shows %s s as %s", (seconds, text) => {
    expect(formatTrimTime(seconds)).toBe(text);
  });

});

/** Presses an arrow key on a focused handle `times` times, as the trim dialog does. */
function press(section: Section, handle: "start" | "end", key: string, shift: boolean, times: number, duration: number): Section {
  let current = section;
  for (let pressed = 0; pressed < times; pressed += 1) {
    const step = handleKeyStep(key, shift)!;
    current = handle === "start" ? moveStart(current, current.start + step, duration) : moveEnd(current, current.end + step, duration);
  }
  return current;
}

/** What the dialog shows as the clip's length, in seconds ("Clip length: 5.0s"). */
const shownLength = (section: Section) => Number(sectionLength(section).toFixed(1));

describe("trim selection as shown", () => {
  const suggested = { start: 2.3, end: 12.3 };
  // A pointer puts a handle between two shown tenths; the dialog shows where it landed.
  const byPointer = moveEnd(moveStart(suggested, 2.337, 30), 9.6449, 30);

  it.each([
    ["start, left, to 12 s before the end", suggested, "start", "ArrowLeft", false, 30, { start: 0.3, end: 12.3 }],
    ["start, left, to the file's beginning", { start: 3.3, end: 9.3 }, "start", "ArrowLeft", false, 30, { start: 0, end: 9.3 }],
    ["start, right, to 5 s before the end", { start: 0.3, end: 9.3 }, "start", "ArrowRight", false, 30, { start: 4.3, end: 9.3 }],
    ["start, Shift+right, to 5 s before the end", { start: 0.3, end: 9.3 }, "start", "ArrowRight", true, 30, { start: 4.3, end: 9.3 }],
    ["start placed by the pointer, right", byPointer, "start", "ArrowRight", false, 30, { start: 4.6, end: 9.6 }],
    ["end, left, to 5 s after the start", suggested, "end", "ArrowLeft", false, 30, { start: 2.3, end: 7.3 }],
    ["end, Shift+left, to 5 s after the start", suggested, "end", "ArrowLeft", true, 30, { start: 2.3, end: 7.3 }],
    ["end, right, to 12 s after the start", { start: 2.3, end: 9.3 }, "end", "ArrowRight", false, 30, { start: 2.3, end: 14.3 }],
    ["end, right, to the file's last shown tenth", { start: 5, end: 10 }, "end", "ArrowRight", false, 12.537, { start: 5, end: 12.5 }],
    ["end placed by the pointer, left", byPointer, "end", "ArrowLeft", true, 30, { start: 2.3, end: 7.3 }],
  ] as const)("keys move the %s", (_, from, handle, key, shift, duration, bound) => {
    const reached = press(from, handle, key, shift, 300, duration);
    expect(reached).toEqual(bound);
    expect(press(reached, handle, key, shift, 1, duration)).toEqual(bound);
    expect(isAcceptableLength(sectionLength(reached))).toBe(true);
  });

  it("keys and the pointer land on the tenths the dialog shows", () => {
    expect(byPointer).toEqual({ start: 2.3, end: 9.6 });
    expect(press(suggested, "end", "ArrowLeft", false, 1, 30)).toEqual({ start: 2.3, end: 12.2 });
    expect(dragSection({ start: 2.3, end: 9.6 }, 0.4449, 30)).toEqual({ start: 2.7, end: 10 });
    expect(dragSection({ start: 2.3, end: 9.6 }, 40, 12.537)).toEqual({ start: 5.2, end: 12.5 });
  });

  /** A ramp of `seconds` at `rate`: every frame tells its own number. */
  const ramp = (seconds: number, rate: number): AudioFrames => {
    const data = Float32Array.from({ length: Math.round(seconds * rate) }, (_, frame) => ((frame % 30000) + 0.5) / 32767);
    return { numberOfChannels: 1, length: data.length, sampleRate: rate, getChannelData: () => data };
  };
  const dataFrames = (wav: Uint8Array) => new DataView(wav.buffer).getUint32(40, true) / 2;

  it.each([
    ["stepped by keys onto the 5 s limit", press(suggested, "end", "ArrowLeft", false, 60, 13.37)],
    ["placed by the pointer", byPointer],
    ["dragged against the file's end", dragSection(byPointer, 40, 13.37)],
  ])("writes exactly the length shown for a section %s", (_, section) => {
    for (const rate of [16000, 22050, 44100, 48000]) {
      const wav = encodeWavPcm16(clipSection(ramp(13.37, rate), section));
      expect(dataFrames(wav)).toBe(Math.round(shownLength(section) * rate));
      const first = Math.round(section.start * rate);
      expect(new DataView(wav.buffer).getInt16(44, true)).toBe(first % 30000);
    }
  });

  it("never reads past the audio", () => {
    expect(sectionFrames({ start: 1, end: 1.6 }, 100, 150)).toEqual({ first: 100, count: 50 });
  });
});

describe("16-bit WAV encoding", () => {
  const read = (bytes: Uint8Array) => {
    const view = new DataView(bytes.buffer);
    const samples = [];
    for (let at = 44; at < bytes.length; at += 2) samples.push(view.getInt16(at, true));
    return { channels: view.getUint16(22, true), rate: view.getUint32(24, true), byteRate: view.getUint32(28, true), size: view.getUint32(40, true), riff: view.getUint32(4, true), samples };
  };

  it.each([
    ["mono", [[1, -1, 0.5, 2]], 1, [32767, -32768, 16383, 32767]],
    ["stereo", [[1, 0], [-1, -0.5]], 2, [32767, -32768, 0, -16384]],
    ["six channels", Array.from({ length: 6 }, (_, c) => [c / 10, -c / 10]), 2, [0, 3276, 0, -3276]],
  ])("writes %s as %s channel(s), clamped and truncated towards zero", (_, channels, count, samples) => {
    const wav = read(encodeWavPcm16(frames(channels as number[][], 24000)));
    expect(wav.channels).toBe(count);
    expect(wav.rate).toBe(24000);
    expect(wav.byteRate).toBe(24000 * count * 2);
    expect(wav.size).toBe(samples.length * 2);
    expect(wav.riff).toBe(36 + samples.length * 2);
    expect(wav.samples).toEqual(samples);
  });
});
