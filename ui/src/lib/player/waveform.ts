// The player's waveform: bars computed from decoded samples, a bounded cache
// of them per source, the glow of each bar around the play head, and the seek
// positions of the pointer and the arrow keys.

export const WAVEFORM_BAR_COUNT = 240;
/** Sources whose bars are kept; the least recently shown beyond this are dropped. */
export const WAVEFORM_CACHE_LIMIT = 48;
const KEY_SEEK_SECONDS = 5;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** 240 bars (0.06..1) from channel samples: peak and RMS per block, then a light smoothing. */
export function computeWaveformBars(samples: ArrayLike<number>, count = WAVEFORM_BAR_COUNT): number[] {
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
    raw.push(clamp(peak * 0.68 + rms * 0.54, 0.05, 1));
  }
  return raw.map((value, index) => {
    const before = index > 0 ? raw[index - 1] : value;
    const after = index < raw.length - 1 ? raw[index + 1] : value;
    return clamp(value * 0.6 + before * 0.2 + after * 0.2, 0.06, 1);
  });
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
