// Learned generation times: every finished generation stores how many
// characters took how many seconds under a key naming the model and task, and
// estimates come from the nearest stored samples. Also the speech page's
// planned duration of a job and the running estimate it refines from polls.
import { safeStorage } from "../safeStorage";
import { storageKeys } from "../storageKeys";

export interface TimingSample {
  characters: number;
  seconds: number;
}

type TimingTable = Record<string, TimingSample[]>;

const MAX_CHARACTERS = 200_000;
const MAX_SECONDS = 86_400;
const SAMPLES_PER_KEY = 16;
const MAX_KEYS = 32;
const SAMPLES_READ = 8;
const NEAREST = 5;

export function timingKey(engine: string, modelDescriptor: string | null | undefined, task: string, language: string): string {
  return JSON.stringify([engine, modelDescriptor ?? "", task, language.toLowerCase()]);
}

/** "{model key}:{runtime format}:{variant}", each part empty when unknown. */
export function modelDescriptor(modelKey: string, runtimeFormat: string | null | undefined, variant: string | null | undefined): string {
  return `${modelKey}:${runtimeFormat ?? ""}:${variant ?? ""}`;
}

function isValidSample(sample: unknown): sample is TimingSample {
  if (!sample || typeof sample !== "object") return false;
  const { characters, seconds } = sample as Record<string, unknown>;
  return (
    typeof characters === "number" &&
    Number.isFinite(characters) &&
    characters > 0 &&
    characters <= MAX_CHARACTERS &&
    typeof seconds === "number" &&
    Number.isFinite(seconds) &&
    seconds > 0 &&
    seconds <= MAX_SECONDS
  );
}

function readTable(): TimingTable {
  try {
    const parsed: unknown = JSON.parse(safeStorage.getItem(storageKeys.generationTiming) ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as TimingTable) : {};
  } catch {
    return {};
  }
}

function validSamples(list: unknown): TimingSample[] {
  return Array.isArray(list) ? list.filter(isValidSample) : [];
}

/** Whole seconds for `characters` under `key`, or null when nothing is known. */
export function estimateGenerationSeconds(key: string, characters: number): number | null {
  if (!Number.isFinite(characters) || characters <= 0) return null;
  const table = readTable();
  if (!Object.hasOwn(table, key)) return null;
  const nearest = validSamples(table[key])
    .slice(-SAMPLES_READ)
    .map((sample) => ({ sample, distance: Math.abs(Math.log(sample.characters / characters)) }))
    .sort((a, b) => a.distance - b.distance)
    .slice(0, NEAREST);
  if (nearest.length === 0) return null;
  const scaled = nearest
    .map(({ sample }) => sample.seconds * (0.3 + (0.7 * characters) / sample.characters))
    .sort((a, b) => a - b);
  return Math.max(1, Math.round(scaled[Math.floor(scaled.length / 2)]));
}

export function recordGenerationTiming(key: string, characters: number, seconds: number): void {
  const sample = { characters, seconds };
  if (!isValidSample(sample)) return;
  const table = readTable();
  table[key] = [...validSamples(table[key]), sample].slice(-SAMPLES_PER_KEY);
  const keys = Object.keys(table);
  for (const old of keys.slice(0, Math.max(0, keys.length - MAX_KEYS))) delete table[old];
  safeStorage.setItem(storageKeys.generationTiming, JSON.stringify(table));
  timingsRevision += 1;
  for (const listener of [...timingListeners]) listener();
}

// Estimates shown on a page are recomputed when a generation records its time.
let timingsRevision = 0;
const timingListeners = new Set<() => void>();

/** Calls `listener` after each recorded time; returns the call that stops it. */
export function subscribeGenerationTimings(listener: () => void): () => void {
  timingListeners.add(listener);
  return () => timingListeners.delete(listener);
}

/** How many times have been recorded since the interface loaded. */
export function generationTimingsRevision(): number {
  return timingsRevision;
}

export function formatEta(seconds: number | null): string {
  if (seconds === null) return "Learning";
  const s = Math.max(5, Math.round(seconds / 5) * 5);
  const m = Math.floor(s / 60);
  const r = s % 60;
  if (m === 0) return `~${s}s`;
  return r === 0 ? `~${m}m` : `~${m}m ${r}s`;
}

// ------------------------------------------------------------ speech jobs

/** The speech page's usual pause between two polls of a job. */
export const POLL_MS = 350;
/** Pauses after the first polls: a short script is often done within them. */
const FIRST_POLL_WAITS_MS = [50, 100, 200];
const SHORTEST_POLL_MS = 50;

/**
 * The pause before the next poll of a job, after `polls` polls: short at first, then 350 ms, or less when
 * the progress so far says the job ends sooner (all of it reported: it is finishing).
 */
export function nextPollDelay(polls: number, fraction: number, elapsedMs: number): number {
  if (polls >= 1 && polls <= FIRST_POLL_WAITS_MS.length) return FIRST_POLL_WAITS_MS[polls - 1];
  if (fraction >= 1) return SHORTEST_POLL_MS;
  if (!(fraction > 0) || !(elapsedMs > 0)) return POLL_MS;
  const remaining = (elapsedMs * (1 - fraction)) / fraction;
  return Math.round(Math.min(POLL_MS, Math.max(SHORTEST_POLL_MS, remaining)));
}

const SECONDS_PER_CHARACTER: Readonly<Record<string, number>> = { kokoro: 0.018, chatterbox: 0.045 };

/** The duration a job is planned with: the learned estimate, else a length formula. */
export function plannedDuration(engine: string, characters: number, items: number, learned: number | null): number {
  if (learned !== null) return learned;
  const perCharacter = SECONDS_PER_CHARACTER[engine] ?? 0.035;
  return Math.max(4, characters * perCharacter + items * 2.2);
}

export interface JobProgress {
  progress?: number | null;
  current?: number | null;
  total?: number | null;
  message?: string | null;
}

/** How far a job is, 0 to 1: its progress when reported, else current of total. */
export function jobFraction(job: JobProgress): number {
  const total = Math.max(1, job.total || 1);
  const current = Math.min(total, Math.max(0, job.current ?? 0));
  const fraction = job.progress ? job.progress : current / total;
  return Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0));
}

const CHUNK_PAIR = /(\d+)\s*\/\s*(\d+)/;

/** Chunk a of b named by a job message ("Generating chunk 2/5"), or null. */
export function messageChunk(message: string | null | undefined): { current: number; total: number } | null {
  if (!message || !/\bchunk/i.test(message)) return null;
  const match = CHUNK_PAIR.exec(message);
  if (!match) return null;
  const current = Number(match[1]);
  const total = Number(match[2]);
  return current > 0 && total > 0 ? { current, total } : null;
}

export interface EstimateInput {
  estimate: number | null;
  planned: number;
  elapsed: number;
  fraction: number;
  message?: string | null;
}

/**
 * The running estimate (predicted total seconds) after one poll: null clears it
 * (no progress after a second), otherwise the refined value, never below the plan.
 */
export function refineEstimate({ estimate, planned, elapsed, fraction, message }: EstimateInput): number | null {
  if (fraction <= 0.03 && elapsed > 1) return null;
  if (!(fraction > 0 && fraction < 1)) return estimate;
  let next = estimate ?? planned;
  const chunk = messageChunk(message);
  if (chunk) {
    next = elapsed + (elapsed / chunk.current) * Math.max(0, chunk.total - chunk.current) + 5;
  } else if (fraction > 0.05) {
    const projected = elapsed / fraction;
    const weight = Math.min(1, Math.max(0, fraction / 0.9));
    const blended = projected * weight + planned * (1 - weight);
    const target = Math.max(blended, projected) + 5;
    next = target > next ? target : 0.8 * next + 0.2 * target;
  }
  return Math.max(planned, next);
}
