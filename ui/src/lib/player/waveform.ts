// The player's waveform: bars computed from samples (a WAV file's read from
// its bytes, any other source's decoded by the web view), a bounded cache
// of them per source, the glow of each bar around the play head, and the seek
// positions of the pointer and the arrow keys.

import { readWavClip, type WavClip } from "../conversations/wavClips";

export const WAVEFORM_BAR_COUNT = 240;
/** Sources whose bars are kept; the least recently shown beyond this are dropped. */
export const WAVEFORM_CACHE_LIMIT = 48;
const KEY_SEEK_SECONDS = 5;
const PCM = 1;
const FLOAT = 3;
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/**
 * 240 bars (0.06..1) from channel samples: peak and RMS per block, then a light smoothing.
 * `fullScale` is the sample value of a full-scale signal (1 for decoded samples).
 */
export function computeWaveformBars(samples: ArrayLike<number>, count = WAVEFORM_BAR_COUNT, fullScale = 1): number[] {
  const n = samples.length;
  const block = Math.max(1, Math.floor(n / count));
  const raw: number[] = [];
  for (let bar = 0; bar < count; bar += 1) {
    const start = bar * block;
    const end = Math.min(n, start + block);
    let peak = 0;
    let squares = 0;
    for (let index = start; index < end; index += 1) {
      const sample = samples[index];
      const magnitude = Math.abs(sample);
      if (magnitude > peak) peak = magnitude;
      squares += sample * sample;
    }
    const rms = end > start ? Math.sqrt(squares / (end - start)) : 0;
    raw.push(clamp((peak * 0.68 + rms * 0.54) / fullScale, 0.05, 1));
  }
  return raw.map((value, index) => {
    const before = index > 0 ? raw[index - 1] : value;
    const after = index < raw.length - 1 ? raw[index + 1] : value;
    return clamp(value * 0.6 + before * 0.2 + after * 0.2, 0.06, 1);
  });
}

/**
 * The bars of a WAV file of 16-bit integer or 32-bit float samples, read from its bytes (its first
 * channel, as a decoded source's bars are); null for any other file, which the web view decodes instead.
 */
export function wavWaveformBars(bytes: ArrayBuffer | Uint8Array, count = WAVEFORM_BAR_COUNT): number[] | null {
  let clip: WavClip;
  try {
    clip = readWavClip(bytes);
  } catch {
    return null;
  }
  const { format, channels, bitsPerSample, data } = clip;
  const integer = format === PCM && bitsPerSample === 16;
  if (!integer && !(format === FLOAT && bitsPerSample === 32)) return null;
  const size = bitsPerSample / 8;
  const frames = Math.floor(data.byteLength / (size * channels));
  let samples: Int16Array | Float32Array;
  if (channels === 1 && LITTLE_ENDIAN && data.byteOffset % size === 0) {
    samples = integer ? new Int16Array(data.buffer, data.byteOffset, frames) : new Float32Array(data.buffer, data.byteOffset, frames);
  } else {
    samples = integer ? new Int16Array(frames) : new Float32Array(frames);
    const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
    for (let frame = 0; frame < frames; frame += 1) {
      const at = frame * size * channels;
      samples[frame] = integer ? view.getInt16(at, true) : view.getFloat32(at, true);
    }
  }
  return computeWaveformBars(samples, count, integer ? 32768 : 1);
}

/** Bars per source URL, most recently used last; holds at most `limit` sources. */
export class WaveformCache {
  private readonly entries = new Map<string, number[]>();

  constructor(private readonly limit = WAVEFORM_CACHE_LIMIT) {}

  get(url: string): number[] | undefined {
    const bars = this.entries.get(url);
    if (bars) {
      this.entries.delete(url);
      this.entries.set(url, bars);
    }
    return bars;
  }

  set(url: string, bars: number[]): void {
    this.entries.delete(url);
    this.entries.set(url, bars);
    while (this.entries.size > this.limit) {
      const oldest = this.entries.keys().next().value as string;
      this.entries.delete(oldest);
    }
  }

  get size(): number {
    return this.entries.size;
  }
}

/** How bright bar `index` of `count` shines for the play head at `progress` (0..1). */
export function barGlow(index: number, count: number, progress: number): { position: number; glow: number } {
  const position = count > 1 ? index / (count - 1) : 0;
  return { position, glow: Math.max(0, 1 - Math.abs(position - progress) * 9) };
}

/** The fraction under the pointer's x on a waveform spanning `left`..`left + width`. */
export function pointerFraction(clientX: number, left: number, width: number): number {
  return width > 0 ? clamp((clientX - left) / width, 0, 1) : 0;
}

/** Where ArrowLeft or ArrowRight moves the play head: 5 seconds, within the clip. */
export function keySeekFraction(progress: number, duration: number, direction: "backward" | "forward"): number {
  const seconds = progress * duration + (direction === "forward" ? KEY_SEEK_SECONDS : -KEY_SEEK_SECONDS);
  return clamp(seconds / duration, 0, 1);
}
