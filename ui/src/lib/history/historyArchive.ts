// The host's archive file of older history entries (commands
// `load_history_archive` and `save_history_archive`).
import { invoke, isDesktopApp } from "../../host/core";
import { validEntries, type HistoryEntry } from "./historyEntries";

export interface HistoryArchive {
  load(): Promise<HistoryEntry[]>;
  save(entries: readonly HistoryEntry[]): Promise<void>;
}

/** Calls a history command of the host directly (no browser-preview wording: callers check the host first). */
export function invokeHistoryCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(name, args);
}

export async function loadHistoryArchive(): Promise<HistoryEntry[]> {
  if (!isDesktopApp()) return [];
  const text = await invokeHistoryCommand<string>("load_history_archive");
  return validEntries(JSON.parse(text));
}

export async function saveHistoryArchive(entries: readonly HistoryEntry[]): Promise<void> {
  if (!isDesktopApp()) return;
  await invokeHistoryCommand("save_history_archive", { entries: JSON.stringify(entries) });
}

export const hostHistoryArchive: HistoryArchive = { load: loadHistoryArchive, save: saveHistoryArchive };
