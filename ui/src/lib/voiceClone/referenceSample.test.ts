import { describe, expect, it } from "vitest";
import {
  canUseSection,
  dragSection,
  encodeWavPcm16,
  formatTrimTime,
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
    ["end stepped by arrow keys onto the 5 s limit", Array.from({ length: 40 }).reduce<Section>((section) => moveEnd(section, section.end - 0.05, 30), { start: 3.7, end: 10 }), 5],
    ["end pushed against the 12 s limit", moveEnd({ start: 4.1, end: 10.1 }, 29, 30), 12],
  ])("accepts the %s, and the clip cut from it keeps the length", (_, section, seconds) => {
    const quiet: PeakProfile = { duration: 30, samples: new Array(3000).fill(0) };
    expect(sectionLength(section)).toBeCloseTo(seconds, 9);
    expect(isAcceptableLength(sectionLength(section))).toBe(true);
    expect(canUseSection(quiet, section)).toBe(true);
    for (const rate of [16000, 44100, 48000]) {
      expect(sectionFrames(section, rate, 30 * rate).count / rate).toBeGreaterThanOrEqual(seconds);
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

  it("cuts whole frames covering the section", () => {
    expect(sectionFrames({ start: 1.05, end: 2.01 }, 100, 150)).toEqual({ first: 105, count: 45 });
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
