// History entries as they are kept: the newest part in web storage
// ("quenari.history"), written with a degradation of its own when the storage
// quota is short, and the count of entries in the archive file.
import type { AudioItem } from "../../engine/types";
import type { GenerationParameters } from "../parameters";
import { safeStorage, shortenSpeechSnapshot } from "../safeStorage";
import { storageKeys } from "../storageKeys";

export type HistoryKind = "speech" | "voice-design" | "voice-changer" | "conversations";

export interface SpeechSnapshot {
  text: string;
  engine: string;
  modelVariant: string;
  voiceId: string;
  language: string;
  parameters: GenerationParameters;
  preprocessing: {
    normalizeWhitespace: boolean;
    convertNumbersToWords: boolean;
    lowerCase: boolean;
    fixDotLetters: boolean;
    removeReferenceNumbers: boolean;
    sentencePause?: boolean;
    sentencePauseSeconds?: number;
    replacementRules: string;
  };
  postprocessing: {
    removeSilence: boolean;
    silenceDbThreshold: number;
    silenceLength: number;
    normalizeLoudness: boolean;
    normalizationMethod: string;
    targetLevel: number;
  };
}

export interface HistoryEntry {
  id: string;
  createdAt: number;
  kind: HistoryKind | string;
  item: AudioItem;
  speechSnapshot?: SpeechSnapshot;
}

/** Most entries in the local part. */
export const LOCAL_HISTORY_LIMIT = 200;
/** Most characters of the local part's JSON text. */
export const LOCAL_HISTORY_CHARACTERS = 1_500_000;
/** Newest entries whose texts the first degradation steps leave whole. */
const UNTOUCHED_HEAD = 25;
const TEXT_LIMITS = [2000, 400, 120] as const;
const KEEP_SHARE = 0.75;

const isText = (value: unknown): value is string => typeof value === "string";
const isAbsentOr = (value: unknown, test: (value: unknown) => boolean) => value === undefined || value === null || test(value);
const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
/** The largest time a Date holds, in milliseconds either side of 1970: the page shows every entry's time. */
const LARGEST_TIME = 8.64e15;

/** The item fields the History page shows, searches, plays and exports. */
function isShownItem(value: unknown): boolean {
  if (!isRecord(value)) return false;
  const { id, engine, voice, voice_name, output_path, audio_url, duration_seconds } = value;
  return (
    isText(id) &&
    isText(engine) &&
    [voice, voice_name, output_path, audio_url].every((field) => isAbsentOr(field, isText)) &&
    isAbsentOr(duration_seconds, (seconds) => typeof seconds === "number")
  );
}

/** The snapshot's text, which the page searches. */
const isSearchableSnapshot = (value: unknown) => isRecord(value) && isText(value.text);

/** A snapshot with every field that reusing an entry puts back into the speech page and its settings. */
export function isReusableSnapshot(value: unknown): value is SpeechSnapshot {
  if (!isRecord(value)) return false;
  const { text, engine, modelVariant, voiceId, language, parameters, preprocessing, postprocessing } = value;
  return (
    [text, engine, modelVariant, voiceId, language].every(isText) &&
    [parameters, preprocessing, postprocessing].every(isRecord)
  );
}

/**
 * A stored record the History page can show and act on: every field it reads
 * has the type it expects. A record that fails is set aside, never shown.
 */
export function isHistoryEntry(value: unknown): value is HistoryEntry {
  if (!isRecord(value)) return false;
  const { id, createdAt, kind, item, speechSnapshot } = value;
  return (
    isText(id) &&
    typeof createdAt === "number" &&
    Math.abs(createdAt) <= LARGEST_TIME &&
    isText(kind) &&
    isShownItem(item) &&
    isAbsentOr(speechSnapshot, isSearchableSnapshot)
  );
}

export interface SortedRecords {
  entries: HistoryEntry[];
  /** Records that failed the check, as they were stored. */
  setAside: unknown[];
}

/** The stored records of a JSON array, split into entries and the records set aside. */
export function sortRecords(value: unknown): SortedRecords {
  const sorted: SortedRecords = { entries: [], setAside: [] };
  if (!Array.isArray(value)) return sorted;
  for (const record of value) {
    if (isHistoryEntry(record)) sorted.entries.push(record);
    else sorted.setAside.push(record);
  }
  return sorted;
}

export function validEntries(value: unknown): HistoryEntry[] {
  return sortRecords(value).entries;
}

/** What "quenari.history" holds; nothing when it is missing or not JSON. */
export function readStoredRecords(): SortedRecords {
  try {
    return sortRecords(JSON.parse(safeStorage.getItem(storageKeys.history) ?? "[]"));
  } catch {
    return sortRecords(null);
  }
}

export function readStoredHistory(): HistoryEntry[] {
  return readStoredRecords().entries;
}

/** Most records kept aside; the oldest go first beyond it. */
export const SET_ASIDE_LIMIT = 50;

/**
 * Keeps records that failed the check under a key of their own, so that
 * rewriting the history does not destroy them; each is kept once.
 */
export function keepSetAsideRecords(records: readonly unknown[]): void {
  if (records.length === 0) return;
  let kept: unknown[] = [];
  try {
    const stored: unknown = JSON.parse(safeStorage.getItem(storageKeys.historySetAside) ?? "[]");
    if (Array.isArray(stored)) kept = stored;
  } catch {
    // an unreadable value is replaced
  }
  const known = new Set(kept.map((record) => JSON.stringify(record)));
  for (const record of records) {
    const text = JSON.stringify(record);
    if (known.has(text)) continue;
    known.add(text);
    kept.push(record);
  }
  safeStorage.setItem(storageKeys.historySetAside, JSON.stringify(kept.slice(-SET_ASIDE_LIMIT)));
}

export function forgetSetAsideRecords(): void {
  safeStorage.removeItem(storageKeys.historySetAside);
}

/** How many of the newest entries form the local part: within both limits, never none of a non-empty list. */
export function localHistorySplitIndex(list: readonly HistoryEntry[]): number {
  let total = 2;
  const limit = Math.min(list.length, LOCAL_HISTORY_LIMIT);
  for (let index = 0; index < limit; index += 1) {
    total += JSON.stringify(list[index]).length + 1;
    if (total > LOCAL_HISTORY_CHARACTERS) return Math.max(1, index);
  }
  return limit;
}

function tryWrite(list: readonly HistoryEntry[]): boolean {
  const attempt = safeStorage.tryItem(storageKeys.history, JSON.stringify(list));
  if (!attempt.written && !attempt.quota && attempt.error !== null) {
    console.warn("[safeStorage] Failed to write history:", attempt.error);
  }
  return attempt.written;
}

const shortenedFrom = (list: readonly HistoryEntry[], start: number, limit: number) =>
  list.map((entry, index) => (index < start ? entry : shortenSpeechSnapshot(entry, limit)));

/**
 * Writes the list to web storage, shortening old speech texts and then
 * leaving out old entries as far as the quota demands; entries the archive
 * does not hold (`mayDrop` false) are never left out. Answers the entries
 * written (possibly with shortened texts), or null when nothing could be written.
 */
export function writeHistory(
  list: readonly HistoryEntry[],
  mayDrop: (entry: HistoryEntry) => boolean = () => false,
): HistoryEntry[] | null {
  if (typeof window === "undefined") return null;
  if (tryWrite(list)) return [...list];
  for (const limit of TEXT_LIMITS) {
    const shortened = shortenedFrom(list, UNTOUCHED_HEAD, limit);
    if (tryWrite(shortened)) {
      console.warn(`[safeStorage] History persisted with older speech text shortened to ${limit} characters to fit storage.`);
      return shortened;
    }
  }
  let kept = list.map((entry, index) => shortenSpeechSnapshot(entry, index < UNTOUCHED_HEAD ? 2000 : 120));
  let keep = kept.length;
  while (keep > 1) {
    keep = Math.floor(keep * KEEP_SHARE);
    const cut = kept.filter((entry, index) => index < keep || !mayDrop(entry));
    if (cut.length === kept.length) continue;
    kept = cut;
    if (tryWrite(kept)) {
      console.warn(`[safeStorage] History too large for storage; persisted the newest ${kept.length} of ${list.length} entries.`);
      return kept;
    }
  }
  console.error("[safeStorage] Unable to persist history: storage quota exhausted.");
  return null;
}

/** The number of entries written to web storage (0 when nothing could be written). */
export function persistHistory(list: readonly HistoryEntry[], mayDrop?: (entry: HistoryEntry) => boolean): number {
  return writeHistory(list, mayDrop)?.length ?? 0;
}

export function archivedHistoryCount(): number {
  const count = Number(safeStorage.getItem(storageKeys.historyArchivedCount, "0"));
  return Number.isFinite(count) && count > 0 ? count : 0;
}

export function storeArchivedHistoryCount(count: number): void {
  safeStorage.setItem(storageKeys.historyArchivedCount, String(count));
}
