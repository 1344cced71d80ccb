// How the History page shows entries: the tab and search filter (with each
// entry's search text computed once), the labels of a row, and the windowed
// slice of rows that a long list renders.
import { engineDisplayNames } from "../vocabulary";
import type { HistoryEntry } from "./historyEntries";

export type HistoryTab = "speech" | "voice-changer";

const VOICE_CHANGER = "voice-changer";

export const isInTab = (entry: HistoryEntry, tab: HistoryTab) => (entry.kind === VOICE_CHANGER) === (tab === VOICE_CHANGER);

// Entries are immutable once recorded: their search text is computed once.
const searchTexts = new WeakMap<HistoryEntry, string>();

export function searchTextOf(entry: HistoryEntry): string {
  let text = searchTexts.get(entry);
  if (text === undefined) {
    const { item } = entry;
    text = [item.engine, item.voice, item.output_path, entry.speechSnapshot?.text ?? ""].join(" ").toLowerCase();
    searchTexts.set(entry, text);
  }
  return text;
}

/** The entries of a tab that match the query, in the history's order. */
export function visibleHistory(history: readonly HistoryEntry[], tab: HistoryTab, query: string): HistoryEntry[] {
  const needle = query.trim().toLowerCase();
  return history.filter((entry) => isInTab(entry, tab) && (needle === "" || searchTextOf(entry).includes(needle)));
}

const voiceLabel = (entry: HistoryEntry) => (entry.item.voice_name || entry.item.voice || "").replace(/_/g, " ");

function fileName(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? "";
  return last || path;
}

export function entryTitle(entry: HistoryEntry): string {
  if (entry.kind === VOICE_CHANGER) return `Voice Conversion · ${entry.item.source_name || fileName(entry.item.output_path ?? "")}`;
  return voiceLabel(entry).replace(/(^|\s)(\S)/g, (_, space: string, first: string) => space + first.toUpperCase());
}

export const entryBadge = voiceLabel;

export function entrySubtitle(entry: HistoryEntry): string {
  const { engine: id } = entry.item;
  const engine = Object.hasOwn(engineDisplayNames, id) ? engineDisplayNames[id] : id;
  return entry.kind === VOICE_CHANGER ? `${engine} -> ${entry.item.voice_name || entry.item.voice || ""}` : engine;
}

export function entryDuration(entry: HistoryEntry): string {
  const duration = entry.item.duration_seconds;
  if (typeof duration !== "number" || !Number.isFinite(duration) || duration === 0) return "Ready";
  const seconds = Math.max(1, Math.floor(duration + 0.5));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

const timeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

export const entryTime = (entry: HistoryEntry) => timeFormat.format(new Date(entry.createdAt));

// ------------------------------------------------------------- windowing

export interface RowWindow {
  /** First and one-past-last row to render. */
  start: number;
  end: number;
  /** Space kept above and below the rendered rows. */
  before: number;
  after: number;
}

/**
 * The rows of a list of `rows` rows, each `pitch` tall (row plus gap), that
 * meet the viewport `[scrollTop, scrollTop + height)` measured from the
 * list's top, with `overscan` rows more on each side.
 */
export function rowWindow(rows: number, pitch: number, scrollTop: number, height: number, overscan = 6): RowWindow {
  if (rows <= 0 || pitch <= 0) return { start: 0, end: 0, before: 0, after: 0 };
  const first = Math.floor(Math.max(0, scrollTop) / pitch);
  const last = Math.ceil((Math.max(0, scrollTop) + Math.max(0, height)) / pitch);
  const start = Math.min(rows, Math.max(0, first - overscan));
  const end = Math.min(rows, Math.max(start, last + overscan));
  return { start, end, before: start * pitch, after: (rows - end) * pitch };
}
