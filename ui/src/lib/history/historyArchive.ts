// The host's archive file of older history entries (commands
// `load_history_archive` and `save_history_archive`).
import { invoke, isDesktopApp } from "../../host/core";
import { validEntries, type HistoryEntry } from "./historyEntries";

export interface HistoryArchive {
  /** The archive's records as stored (the caller checks them). */
  load(): Promise<unknown>;
  save(entries: readonly HistoryEntry[]): Promise<void>;
}

/** Calls a history command of the host directly (no browser-preview wording: callers check the host first). */
export function invokeHistoryCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(name, args);
}

async function loadArchiveRecords(): Promise<unknown> {
  if (!isDesktopApp()) return [];
  return JSON.parse(await invokeHistoryCommand<string>("load_history_archive"));
}

export async function loadHistoryArchive(): Promise<HistoryEntry[]> {
  return validEntries(await loadArchiveRecords());
}

export async function saveHistoryArchive(entries: readonly HistoryEntry[]): Promise<void> {
  if (!isDesktopApp()) return;
  await invokeHistoryCommand("save_history_archive", { entries: JSON.stringify(entries) });
}

export const hostHistoryArchive: HistoryArchive = { load: loadArchiveRecords, save: saveHistoryArchive };
