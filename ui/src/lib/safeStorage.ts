// The one gate to the web view's local storage. It never throws: reads answer
// a fallback, writes answer false, and a write refused for lack of quota frees
// space by pruning what the studio can live without, then tries once more.
//
// Pruning drops only history entries that the archive file already holds (the
// history store reports their ids): an entry under "quenari.history" that is
// not archived yet is its only copy, so freeing space may shorten its old texts
// but never removes it. When that is not enough, the write that needed the
// space is skipped instead.
import { storageKeys } from "./storageKeys";

const HISTORY_KEY = storageKeys.history;
const NON_ESSENTIAL_KEYS = [storageKeys.startupTipIndex, storageKeys.outputValidationModel];

/** Characters kept of a speech text when stored history is compacted. */
export const COMPACTION_TEXT_LIMIT = 500;
/** The newest entries that compaction never shortens. */
export const COMPACTION_UNTOUCHED_HEAD = 6;
/** A compaction is written only when it saves at least a tenth of the text. */
export const COMPACTION_GAIN_THRESHOLD = 0.9;
/** Entries kept when shortening alone is not enough. */
export const COMPACTION_KEEP = 30;
/** Entries kept when compaction did nothing. */
export const LAST_RESORT_KEEP = 10;

let archivedHistoryIds: ReadonlySet<string> = new Set();

/** The history store reports the ids its archive file holds: only those entries may be pruned. */
export function setArchivedHistoryIds(ids: Iterable<string>): void {
  archivedHistoryIds = new Set(ids);
}

function isArchived(entry: unknown): boolean {
  const id = (entry as { id?: unknown } | null)?.id;
  return typeof id === "string" && archivedHistoryIds.has(id);
}

/** The newest `keep` entries and every older one the archive does not hold yet. */
function keepNewest(entries: unknown[], keep: number): unknown[] {
  return entries.filter((entry, index) => index < keep || !isArchived(entry));
}

function storage(): Storage | null {
  if (typeof window === "undefined") return null;
  return window.localStorage ?? null;
}

export function isQuotaExceededError(error: unknown): boolean {
  if (!(error instanceof Error) && !(typeof DOMException !== "undefined" && error instanceof DOMException)) {
    return false;
  }
  const { name, message } = error as Error;
  const code = (error as { code?: unknown }).code;
  return (
    name === "QuotaExceededError" ||
    name === "NS_ERROR_DOM_QUOTA_REACHED" ||
    code === 22 ||
    code === 1014 ||
    /quota.*exceeded/i.test(String(message ?? ""))
  );
}

interface SnapshotLike {
  text?: unknown;
  preprocessing?: { replacementRules?: unknown } & Record<string, unknown>;
  [key: string]: unknown;
}

/** Answers the entry itself, or a copy whose long speech text and replacement rules are cut. */
export function shortenSpeechSnapshot<T>(entry: T, limit: number): T {
  const snapshot = (entry as { speechSnapshot?: SnapshotLike } | null)?.speechSnapshot;
  if (!snapshot || typeof snapshot !== "object") return entry;

  const { text, preprocessing } = snapshot;
  const textTooLong = typeof text === "string" && text.length > limit;
  const rules = preprocessing && typeof preprocessing === "object" ? preprocessing.replacementRules : undefined;
  const rulesTooLong = typeof rules === "string" && rules.length > limit;
  if (!textTooLong && !rulesTooLong) return entry;

  const shortened: SnapshotLike = { ...snapshot };
  if (textTooLong) shortened.text = `${(text as string).slice(0, limit)}...`;
  if (rulesTooLong) shortened.preprocessing = { ...preprocessing, replacementRules: "" };
  return { ...(entry as object), speechSnapshot: shortened } as T;
}

function compactEntries(entries: unknown[]): unknown[] {
  return entries.map((entry, index) =>
    index < COMPACTION_UNTOUCHED_HEAD ? entry : shortenSpeechSnapshot(entry, COMPACTION_TEXT_LIMIT),
  );
}

/**
 * Shortens the old speech texts of the stored history when that saves at
 * least a tenth of its size, else keeps the newest 30 entries (and those not
 * archived yet) with their old texts shortened; answers true when it rewrote
 * the history.
 */
export function compactStoredHistory(): boolean {
  try {
    const store = storage();
    const stored = store?.getItem(HISTORY_KEY);
    if (!store || !stored) return false;
    const entries: unknown = JSON.parse(stored);
    if (!Array.isArray(entries) || entries.length === 0) return false;
    const compacted = JSON.stringify(compactEntries(entries));
    if (compacted.length < stored.length * COMPACTION_GAIN_THRESHOLD) {
      store.setItem(HISTORY_KEY, compacted);
      return true;
    }
    const kept = keepNewest(entries, COMPACTION_KEEP);
    if (kept.length === entries.length) return false;
    store.setItem(HISTORY_KEY, JSON.stringify(compactEntries(kept)));
    return true;
  } catch {
    return false;
  }
}

/** Keeps the newest ten history entries and those not archived yet; answers true when it dropped any. */
function keepNewestStoredHistory(store: Storage): boolean {
  const entries: unknown = JSON.parse(store.getItem(HISTORY_KEY) ?? "null");
  if (!Array.isArray(entries) || entries.length <= LAST_RESORT_KEEP) return false;
  const kept = keepNewest(entries, LAST_RESORT_KEEP);
  if (kept.length === entries.length) return false;
  store.setItem(HISTORY_KEY, JSON.stringify(kept));
  return true;
}

/**
 * Frees space with the first step that changes something: compact the
 * history, else drop archived entries beyond the newest ten, else remove the
 * keys that are only conveniences.
 */
export function pruneNonEssentialStorage(): void {
  try {
    if (compactStoredHistory()) return;
    const store = storage();
    if (!store || keepNewestStoredHistory(store)) return;
    for (const key of NON_ESSENTIAL_KEYS) store.removeItem(key);
  } catch {
    // Pruning is best effort; the caller's retry reports the outcome.
  }
}

/** What a read found: the stored text (null when absent or without a window), or a storage that refused. */
export type StorageRead = { readable: true; value: string | null } | { readable: false };

export type WriteAttempt = { written: true } | { written: false; quota: boolean; error: unknown };

export const safeStorage = {
  /** Reads a key, telling an absent key from a storage that refused the read. */
  readItem(key: string): StorageRead {
    try {
      const store = storage();
      return { readable: true, value: store ? store.getItem(key) : null };
    } catch (error) {
      console.warn(`[safeStorage] Failed to read key "${key}":`, error);
      return { readable: false };
    }
  },

  getItem(key: string, fallback: string | null = null): string | null {
    const read = safeStorage.readItem(key);
    return read.readable && read.value !== null ? read.value : fallback;
  },

  /**
   * One write without pruning or retry, for a caller that degrades what it
   * writes itself (the history store): answers whether it was written and,
   * when not, whether the quota was the reason.
   */
  tryItem(key: string, value: string): WriteAttempt {
    try {
      const store = storage();
      if (!store) return { written: false, quota: false, error: null };
      store.setItem(key, value);
      return { written: true };
    } catch (error) {
      return { written: false, quota: isQuotaExceededError(error), error };
    }
  },

  setItem(key: string, value: string): boolean {
    let store: Storage | null;
    try {
      store = storage();
    } catch (error) {
      console.warn(`[safeStorage] Failed to write key "${key}":`, error);
      return false;
    }
    if (!store) return false;
    try {
      store.setItem(key, value);
      return true;
    } catch (error) {
      if (!isQuotaExceededError(error)) {
        console.warn(`[safeStorage] Failed to write key "${key}":`, error);
        return false;
      }
    }
    console.warn(`[safeStorage] Quota exceeded while writing "${key}". Pruning non-essential data...`);
    pruneNonEssentialStorage();
    try {
      store.setItem(key, value);
      return true;
    } catch (error) {
      console.error(
        `[safeStorage] Quota still exceeded after pruning when writing "${key}". Write skipped to protect application stability.`,
        error,
      );
      return false;
    }
  },

  removeItem(key: string): void {
    try {
      storage()?.removeItem(key);
    } catch (error) {
      console.warn(`[safeStorage] Failed to remove key "${key}":`, error);
    }
  },
};
