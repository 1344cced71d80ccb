// A clone's reference sample: its peak profile, the judgement of quiet cut
// points, the suggested clean section, the limits of the trim handles, and the
// 16-bit PCM WAV encoder. Everything works on the profile, so the suggestion
// never decodes the file again.
//
// The trim dialog shows times and the clip's length in tenths of a second, so
// a selection lives on whole tenths: the handles, the keys and the dragged band
// all land on them (the file's end too is its last whole tenth), and the clip
// written holds exactly the shown length in frames.
import { pcmWavHeader } from "../wav";

export const minCloneSeconds = 5;
export const maxCloneSeconds = 12;
export const PROFILE_BINS = 1200;

export const TOO_SHORT = "Voice clone audio must be at least 5 seconds long.";
export const TOO_LONG = "Voice clone audio must be 12 seconds or shorter. Trim a clean section before cloning.";

const TARGET_SECONDS = 10;
const EDGE_WINDOW = 0.18;
const QUIET_VALUE = 0.14;
const QUIET_PEAK = 0.24;
const QUIET_AVERAGE = 0.14;
const QUIET_SHARE = 0.58;
const EDGE_TOLERANCE = 0.08;
const INTERIOR_FLOOR = 0.08;
const SCAN_STEP = 0.1;

/** What the encoder and the profile read of decoded audio (an AudioBuffer fits). */
export interface AudioFrames {
  numberOfChannels: number;
  length: number;
  sampleRate: number;
  getChannelData(channel: number): Float32Array;
}

export interface PeakProfile {
  duration: number;
  samples: number[];
}

export interface Section {
  start: number;
  end: number;
}

/** The largest absolute sample of every bin over all channels, scaled so the loudest bin is 1. */
export function peakProfile(audio: AudioFrames, bins = PROFILE_BINS): PeakProfile {
  const n = Math.max(1, bins);
  const frames = audio.length;
  const channels = Array.from({ length: audio.numberOfChannels }, (_, index) => audio.getChannelData(index));
  const samples = new Array<number>(n).fill(0);
  for (let bin = 0; bin < n; bin += 1) {
    const from = Math.floor((bin / n) * frames);
    const to = Math.max(from + 1, Math.min(frames, Math.floor(((bin + 1) / n) * frames)));
    let peak = 0;
    for (const data of channels) {
      for (let frame = from; frame < to && frame < data.length; frame += 1) {
        const value = Math.abs(data[frame]);
        if (value > peak) peak = value;
      }
    }
    samples[bin] = peak;
  }
  const loudest = Math.max(0, ...samples);
  return { duration: audio.length / audio.sampleRate, samples: loudest > 0 ? samples.map((value) => value / loudest) : samples };
}

interface EdgeReading {
  peak: number;
  average: number;
  quietShare: number;
}

function binRange(profile: PeakProfile, from: number, to: number): number[] {
  const n = profile.samples.length;
  const first = Math.max(0, Math.floor((Math.max(0, from) / profile.duration) * n));
  const last = Math.min(n - 1, Math.ceil((Math.min(profile.duration, to) / profile.duration) * n));
  return profile.samples.slice(first, last + 1);
}

function edge(profile: PeakProfile | null, time: number, side: "before" | "after"): EdgeReading | null {
  if (!profile || !(profile.duration > 0) || profile.samples.length === 0) return null;
  const window = Math.min(EDGE_WINDOW, profile.duration / 20);
  const t = Math.min(Math.max(time, 0), profile.duration);
  const values = side === "before" ? binRange(profile, t - window, t) : binRange(profile, t, t + window);
  if (values.length === 0) return null;
  return {
    peak: Math.max(...values),
    average: values.reduce((sum, value) => sum + value, 0) / values.length,
    quietShare: values.filter((value) => value <= QUIET_VALUE).length / values.length,
  };
}

const isQuiet = (reading: EdgeReading | null) =>
  reading !== null && (reading.peak <= QUIET_PEAK || reading.average <= QUIET_AVERAGE || reading.quietShare >= QUIET_SHARE);

export function isCleanStart(profile: PeakProfile | null, start: number): boolean {
  return start <= EDGE_TOLERANCE || isQuiet(edge(profile, start, "after"));
}

export function isCleanEnd(profile: PeakProfile | null, end: number): boolean {
  return (profile !== null && profile.duration - end <= EDGE_TOLERANCE) || isQuiet(edge(profile, end, "before"));
}

function sectionCost(profile: PeakProfile, start: number, end: number, target: number): number {
  const a = edge(profile, start, "after");
  const b = edge(profile, end, "before");
  if (!a || !b) return Infinity;
  const edgeCost = (reading: EdgeReading) => reading.peak * 4 + reading.average * 6 + (1 - reading.quietShare) * 2;
  let cost = edgeCost(a) + edgeCost(b) + Math.abs(end - start - target) * 0.08;
  const interior = binRange(profile, start + 0.25, end - 0.25);
  const average = interior.length ? interior.reduce((sum, value) => sum + value, 0) / interior.length : 0;
  if (average < INTERIOR_FLOOR) cost += (INTERIOR_FLOOR - average) * 8;
  return cost;
}

/** The cleanest section of 5 to 12 seconds, preferring about 10 seconds. */
export function suggestCloneSection(profile: PeakProfile): Section {
  const { duration } = profile;
  const target = Math.min(TARGET_SECONDS, Math.min(maxCloneSeconds, duration));
  let best = { start: 0, end: Math.min(target, duration), cost: Infinity };
  const lengths = [...new Set([target, 9, 8, 11, 12])].filter((length) => length >= minCloneSeconds && length <= Math.min(maxCloneSeconds, duration));
  for (const length of lengths) {
    for (let step = 0; ; step += 1) {
      const start = Math.round(step * SCAN_STEP * 1e6) / 1e6;
      if (start + length > duration + 1e-9) break;
      const cost = sectionCost(profile, start, start + length, target);
      if (cost < best.cost) best = { start, end: start + length, cost };
    }
  }
  return onSteps({ start: best.start, end: best.end }, duration);
}

// ----------------------------------------------------------- the handles

/** The finest move of a handle: the precision the dialog shows times in. */
export const TRIM_STEP_SECONDS = 0.1;
const STEPS_PER_SECOND = 10;
const MIN_STEPS = minCloneSeconds * STEPS_PER_SECOND;
const MAX_STEPS = maxCloneSeconds * STEPS_PER_SECOND;

/** A time in whole steps (rounded to the nearest). */
const toSteps = (seconds: number) => Math.round(seconds * STEPS_PER_SECOND);
const toSeconds = (steps: number) => steps / STEPS_PER_SECOND;
/** The last whole step within the file: a handle goes no further. */
const lastStep = (duration: number) => Math.max(0, Math.floor(duration * STEPS_PER_SECOND + 1e-6));

/** A section moved onto whole steps within the file (what the suggestion hands the dialog). */
export function onSteps(section: Section, duration: number): Section {
  const last = lastStep(duration);
  const start = Math.min(Math.max(0, toSteps(section.start)), last);
  return { start: toSeconds(start), end: toSeconds(Math.min(Math.max(start, toSteps(section.end)), last)) };
}

export function moveStart(section: Section, time: number, duration: number): Section {
  const end = toSteps(section.end);
  const start = Math.min(Math.max(Math.max(0, end - MAX_STEPS), toSteps(time)), Math.min(lastStep(duration), end - MIN_STEPS));
  return { ...section, start: toSeconds(start) };
}

export function moveEnd(section: Section, time: number, duration: number): Section {
  const start = toSteps(section.start);
  const end = Math.max(Math.min(Math.min(lastStep(duration), start + MAX_STEPS), toSteps(time)), Math.max(0, start + MIN_STEPS));
  return { ...section, end: toSeconds(end) };
}

/** The band moved by `delta` seconds from where the drag began, its length kept. */
export function dragSection(origin: Section, delta: number, duration: number): Section {
  const length = toSteps(origin.end) - toSteps(origin.start);
  const start = Math.min(Math.max(0, toSteps(origin.start + delta)), lastStep(duration) - length);
  return { start: toSeconds(start), end: toSeconds(start + length) };
}

export function timeAtPointer(x: number, left: number, width: number, duration: number): number {
  const fraction = width > 0 ? Math.min(1, Math.max(0, (x - left) / width)) : 0;
  return fraction * duration;
}

/** The step of an arrow key on a focused handle, in seconds (null for other keys): one shown tenth, five with Shift. */
export function handleKeyStep(key: string, shift: boolean): number | null {
  const size = shift ? 5 * TRIM_STEP_SECONDS : TRIM_STEP_SECONDS;
  if (key === "ArrowLeft") return -size;
  if (key === "ArrowRight") return size;
  return null;
}

export function sectionLength(section: Section): number {
  return Math.max(0, section.end - section.start);
}

// Handle positions are decimal seconds, so a section set to exactly 5 s can
// measure 4.999999999999999 s. A millionth of a second is far below one audio
// frame: the clip cut from it still holds the whole length.
const LENGTH_TOLERANCE = 1e-6;

export function isAcceptableLength(length: number): boolean {
  return length >= minCloneSeconds - LENGTH_TOLERANCE && length <= maxCloneSeconds + LENGTH_TOLERANCE;
}

export function canUseSection(profile: PeakProfile | null, section: Section): boolean {
  return isAcceptableLength(sectionLength(section)) && isCleanStart(profile, section.start) && isCleanEnd(profile, section.end);
}

/** Minutes, ":" and seconds with one decimal padded to four characters: 5.3 s reads 0:05.3. */
export function formatTrimTime(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  const rest = (seconds - minutes * 60).toFixed(1).padStart(4, "0");
  return `${minutes}:${rest}`;
}

/**
 * The frame range of a section: its start's frame, and its length in frames
 * (at least one, within the audio). The length is counted from the section's
 * length, so a clip shown as 5.0 s holds 5.0 s of frames wherever it starts.
 */
export function sectionFrames(section: Section, sampleRate: number, frames: number): { first: number; count: number } {
  const first = Math.min(Math.max(0, Math.round(section.start * sampleRate)), Math.max(0, frames - 1));
  const count = Math.round(sectionLength(section) * sampleRate);
  return { first, count: Math.max(1, Math.min(count, frames - first)) };
}

/** The section's frames of the audio (every channel), as the WAV encoder reads them. */
export function clipSection(audio: AudioFrames, section: Section): AudioFrames {
  const { first, count } = sectionFrames(section, audio.sampleRate, audio.length);
  const channels = Array.from({ length: audio.numberOfChannels }, (_, index) => audio.getChannelData(index).slice(first, first + count));
  return { numberOfChannels: channels.length, length: count, sampleRate: audio.sampleRate, getChannelData: (index) => channels[index] };
}

/** A 16-bit PCM WAV of the audio, with at most two channels. */
export function encodeWavPcm16(audio: AudioFrames): Uint8Array {
  const channels = Math.min(audio.numberOfChannels, 2);
  const frames = audio.length;
  const dataSize = frames * channels * 2;
  const bytes = new Uint8Array(44 + dataSize);
  bytes.set(pcmWavHeader(channels, audio.sampleRate, 16, dataSize));
  const view = new DataView(bytes.buffer);
  const data = Array.from({ length: channels }, (_, index) => audio.getChannelData(index));
  let at = 44;
  for (let frame = 0; frame < frames; frame += 1) {
    for (const channel of data) {
      const sample = Math.min(1, Math.max(-1, channel[frame] ?? 0));
      view.setInt16(at, Math.trunc(sample < 0 ? sample * 32768 : sample * 32767), true);
      at += 2;
    }
  }
  return bytes;
}

/** A file-name stamp: the ISO time with every colon and point replaced by "-". */
export function fileStamp(date = new Date()): string {
  return date.toISOString().replace(/[:.]/g, "-");
}
