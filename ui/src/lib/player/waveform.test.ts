import { describe, expect, it } from "vitest";
import { pcmWavHeader } from "../wav";
import { barGlow, computeWaveformBars, keySeekFraction, pointerFraction, WaveformCache, wavWaveformBars } from "./waveform";

/** A WAV file of the frames given (one value per channel each), as 16-bit integers or 32-bit floats. */
function wav(frames: number[][], float = false): Uint8Array {
  const channels = frames[0]?.length ?? 1;
  const size = float ? 4 : 2;
  const bytes = new Uint8Array(44 + frames.length * channels * size);
  bytes.set(pcmWavHeader(channels, 22050, size * 8, frames.length * channels * size));
  const view = new DataView(bytes.buffer);
  if (float) view.setUint16(20, 3, true);
  frames.flat().forEach((value, index) =>
    float ? view.setFloat32(44 + index * 4, value, true) : view.setInt16(44 + index * 2, Math.round(value * 32767), true),
  );
  return bytes;
}

const ramp = Array.from({ length: 960 }, (_, index) => Math.sin(index / 7) * (index / 960));

describe("waveform bars", () => {
  it("a short clip still gives 240 bars, those past its end at the floor", () => {
    const bars = computeWaveformBars(new Float32Array([1, -1, 0.5, 0.5, 0]));
    expect(bars).toHaveLength(240);
    // raw: bar0 |1| → 0.68+0.54=1.22→1; bar1 0.68+0.54=1→1; bar2 0.5·1.22=0.61; bar3 0.61; bar4 floor 0.05
    expect(bars[0]).toBeCloseTo(1); // 0.6·1 + 0.2·1 (itself) + 0.2·1
    expect(bars[1]).toBeCloseTo(0.6 + 0.2 + 0.122);
    expect(bars[4]).toBeCloseTo(0.05 * 0.6 + 0.61 * 0.2 + 0.05 * 0.2);
    expect(bars.slice(6)).toEqual(new Array(234).fill(0.06));
  });

  it("peaks and RMS of each block, smoothed with both neighbours", () => {
    const samples = new Float32Array(480);
    samples.fill(0.5, 0, 2); // bar 0: peak 0.5, rms 0.5 → 0.61
    samples[2] = 0.25; // bar 1 holds samples 2 and 3: peak 0.25, rms ≈0.177 → 0.2655
    const bars = computeWaveformBars(samples);
    expect(bars[0]).toBeCloseTo(0.61 * 0.8 + 0.2655 * 0.2, 4);
    expect(bars[1]).toBeCloseTo(0.2655 * 0.6 + 0.61 * 0.2 + 0.05 * 0.2, 4);
    expect(bars[239]).toBe(0.06);
  });

  it.each([
    ["16-bit mono", wav(ramp.map((value) => [value]))],
    ["16-bit stereo, its first channel", wav(ramp.map((value) => [value, -0.9]))],
    ["32-bit float mono", wav(ramp.map((value) => [value]), true)],
    ["16-bit mono at an odd offset in its buffer", (() => {
      const file = wav(ramp.map((value) => [value]));
      const shifted = new Uint8Array(file.byteLength + 1);
      shifted.set(file, 1);
      return shifted.subarray(1);
    })()],
  ])("a WAV file of %s gives the bars of its samples as decoded", (_, file) => {
    const read = wavWaveformBars(file);
    const decoded = computeWaveformBars(new Float32Array(ramp));
    expect(read).toHaveLength(240);
    read!.forEach((bar, index) => expect(bar).toBeCloseTo(decoded[index], 3));
  });

  it("any other file is left to the web view to decode", () => {
    const eightBit = wav([[0.5]]);
    new DataView(eightBit.buffer).setUint16(34, 8, true);
    expect(wavWaveformBars(eightBit)).toBeNull();
    expect(wavWaveformBars(Uint8Array.from([..."ID3\u0004"].map((c) => c.charCodeAt(0))))).toBeNull();
  });

  it("the cache keeps the most recently used sources up to its limit", () => {
    const cache = new WaveformCache(2);
    cache.set("a", [1]);
    cache.set("b", [2]);
    expect(cache.get("a")).toEqual([1]); // a is now the most recent
    cache.set("c", [3]);
    expect(cache.get("b")).toBeUndefined();
    expect(cache.get("a")).toEqual([1]);
    expect(cache.size).toBe(2);
  });
});

describe("seeking and glow", () => {
  it.each([
    [0.5, 100, "forward", 0.55],
    [0.98, 100, "forward", 1],
    [0.02, 100, "backward", 0],
    [0.5, 10, "backward", 0],
  ] as const)("from %j of %j s %s → %j", (progress, duration, direction, fraction) => {
    expect(keySeekFraction(progress, duration, direction)).toBeCloseTo(fraction);
  });

  it("pointer positions are clamped to the waveform", () => {
    expect(pointerFraction(150, 100, 200)).toBe(0.25);
    expect(pointerFraction(50, 100, 200)).toBe(0);
    expect(pointerFraction(400, 100, 200)).toBe(1);
    expect(pointerFraction(150, 100, 0)).toBe(0);
  });

  it("bars glow within a ninth of the width around the play head", () => {
    expect(barGlow(120, 241, 0.5)).toEqual({ position: 0.5, glow: 1 });
    expect(barGlow(0, 241, 0.5).glow).toBe(0);
    expect(barGlow(0, 1, 0)).toEqual({ position: 0, glow: 1 });
  });
});
