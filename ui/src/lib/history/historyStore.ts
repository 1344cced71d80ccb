// The studio's history: one list in memory, newest first, kept durable in two
// places. The newest part lives in web storage; everything after it goes to
// the host's archive file, which is read only when the History page opens or
// the list outgrows web storage.
//
// An entry is only ever left out of web storage once the archive holds it:
// entries that left the local part (or that the quota could not take) stay in
// web storage until an archive save including them has succeeded. Archive
// saves run one at a time; changes during a save leave one pending save of the
// latest overflow. `HistoryStore` is an external store: the studio subscribes
// and reads `getState()`.
import type { AudioItem } from "../../engine/types";
import { setArchivedHistoryIds } from "../safeStorage";
import { hostHistoryArchive, type HistoryArchive } from "./historyArchive";
import {
  archivedHistoryCount,
  forgetSetAsideRecords,
  keepSetAsideRecords,
  localHistorySplitIndex,
  readStoredRecords,
  sortRecords,
  storeArchivedHistoryCount,
  writeHistory,
  type HistoryEntry,
  type SpeechSnapshot,
} from "./historyEntries";

export const ARCHIVE_SAVE_DELAY_MS = 500;

export interface HistoryState {
  entries: readonly HistoryEntry[];
  archiveLoaded: boolean;
  /** Stored records found this run that the page could not show: kept aside, not in the list. */
  setAside: number;
}

export interface HistoryStoreOptions {
  /** Whether the desktop host (and so the archive) is there. */
  desktop: boolean;
  archive?: HistoryArchive;
  now?: () => number;
}

type Listener = () => void;

const idsOf = (entries: readonly HistoryEntry[]) => new Set(entries.map((entry) => entry.id));

export class HistoryStore {
  private state: HistoryState;
  private readonly listeners = new Set<Listener>();
  private readonly desktop: boolean;
  private readonly archive: HistoryArchive;
  private readonly now: () => number;
  /** Ids the archive file holds, as last loaded or saved; null before either. */
  private archivedIds: ReadonlySet<string> | null = null;
  private loadRunning = false;
  /** Ids deleted before the archive was loaded: its copies of them must not come back. */
  private removedBeforeLoad = new Set<string>();
  private generation = 0;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private saveInFlight = false;
  private pendingSave: HistoryEntry[] | null = null;
  private disposed = false;
  /** Records of web storage that failed the check, kept aside by `start`. */
  private storedSetAside: unknown[];

  constructor(options: HistoryStoreOptions) {
    this.desktop = options.desktop;
    this.archive = options.archive ?? hostHistoryArchive;
    this.now = options.now ?? Date.now;
    const stored = readStoredRecords();
    this.storedSetAside = stored.setAside;
    this.state = { entries: stored.entries, archiveLoaded: !options.desktop, setAside: stored.setAside.length };
  }

  getState = (): HistoryState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Entries in the archive file that the list does not hold yet (the History page waits for them). */
  get loadingOlder(): boolean {
    return !this.state.archiveLoaded && archivedHistoryCount() > 0;
  }

  /** Stops the timer; answers arriving afterwards change nothing. */
  dispose(): void {
    this.disposed = true;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    this.listeners.clear();
  }

  /**
   * Runs once when the studio starts: records that failed the check are kept
   * aside, and an overflow an earlier run left in web storage moves to the
   * archive now rather than at the next change.
   */
  start(): void {
    keepSetAsideRecords(this.storedSetAside);
    this.storedSetAside = [];
    this.sync();
  }

  // ------------------------------------------------------------ operations

  record(item: AudioItem, kind: string, snapshot?: SpeechSnapshot): void {
    const entry: HistoryEntry = { id: `${kind}-${item.id}`, createdAt: this.now(), kind, item };
    if (snapshot) entry.speechSnapshot = snapshot;
    this.set({ entries: [entry, ...this.state.entries] });
  }

  /** Deletes the entry here and, through the next archive save, its archived copy. */
  remove(id: string): void {
    if (!this.state.archiveLoaded) this.removedBeforeLoad.add(id);
    this.set({ entries: this.state.entries.filter((entry) => entry.id !== id) });
    // The archive may hold a copy: load it now so that the save without it follows.
    if (!this.state.archiveLoaded) void this.loadArchive();
  }

  clear(): void {
    this.generation += 1;
    this.archivedIds = null;
    this.removedBeforeLoad.clear();
    setArchivedHistoryIds([]);
    // Records kept aside are history too: clearing the history removes them.
    this.storedSetAside = [];
    forgetSetAsideRecords();
    this.set({ entries: [], archiveLoaded: true, setAside: 0 });
  }

  async loadArchive(): Promise<void> {
    if (this.state.archiveLoaded || this.loadRunning) return;
    this.loadRunning = true;
    const generation = this.generation;
    try {
      const { entries: inFile, setAside } = sortRecords(await this.archive.load());
      if (this.disposed || generation !== this.generation) return;
      keepSetAsideRecords(setAside);
      this.setArchivedIds(idsOf(inFile));
      const archived = inFile.filter((entry) => !this.removedBeforeLoad.has(entry.id));
      this.removedBeforeLoad.clear();
      const present = idsOf(this.state.entries);
      const merged = [...this.state.entries, ...archived.filter((entry) => !present.has(entry.id))];
      // A stable sort: entries of equal time keep their order.
      merged.sort((a, b) => b.createdAt - a.createdAt);
      this.set({ entries: merged, archiveLoaded: true, setAside: this.state.setAside + setAside.length });
    } catch (error) {
      console.error("[history] Failed to load history archive:", error);
    } finally {
      this.loadRunning = false;
    }
  }

  // ------------------------------------------------------- keeping in step

  private set(change: Partial<HistoryState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...change };
    this.sync();
    for (const listener of [...this.listeners]) listener();
  }

  private setArchivedIds(ids: ReadonlySet<string>): void {
    this.archivedIds = ids;
    setArchivedHistoryIds(ids);
  }

  private readonly isArchived = (entry: HistoryEntry) => this.archivedIds?.has(entry.id) === true;

  /**
   * Writes web storage at once: the local part, plus older entries the archive
   * does not hold yet. The archive must then hold every entry that web storage
   * did not take (the overflow, and whatever the quota left out); when it does
   * not, it is saved after a quiet time.
   */
  private sync(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    const list = this.state.entries;
    if (!this.desktop) {
      writeHistory(list);
      return;
    }
    const split = localHistorySplitIndex(list);
    if (!this.state.archiveLoaded) {
      writeHistory(list, this.isArchived);
      if (split < list.length) void this.loadArchive();
      return;
    }
    const written = writeHistory(
      list.filter((entry, index) => index < split || !this.isArchived(entry)),
      this.isArchived,
    );
    const stored = idsOf(written ?? []);
    const toArchive = list.filter((entry, index) => index >= split || !stored.has(entry.id));
    const archived = this.archivedIds;
    if (archived && archived.size === toArchive.length && toArchive.every((entry) => archived.has(entry.id))) return;
    // Entries of the local part that web storage could not take exist only in
    // memory: they are saved at once instead of after the quiet time.
    const atRisk = list.some((entry, index) => index < split && !stored.has(entry.id) && !this.isArchived(entry));
    if (atRisk) {
      this.saveArchive(toArchive);
      return;
    }
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      this.saveArchive(toArchive);
    }, ARCHIVE_SAVE_DELAY_MS);
  }

  /** One save at a time; a save asked for meanwhile waits, and only the latest waits. */
  private saveArchive(overflow: HistoryEntry[]): void {
    if (this.saveInFlight) {
      this.pendingSave = overflow;
      return;
    }
    this.saveInFlight = true;
    const generation = this.generation;
    this.archive.save(overflow).then(
      () => {
        if (this.disposed) return;
        // A clear since the save began has forgotten the archive; its next save empties it.
        storeArchivedHistoryCount(overflow.length);
        if (generation === this.generation) this.setArchivedIds(idsOf(overflow));
        this.finishSave(true);
      },
      (error: unknown) => {
        console.error("[history] Failed to save history archive:", error);
        this.finishSave(false);
      },
    );
  }

  private finishSave(succeeded: boolean): void {
    this.saveInFlight = false;
    if (this.disposed) return;
    const next = this.pendingSave;
    this.pendingSave = null;
    if (next) {
      this.saveArchive(next);
    } else if (succeeded && !this.saveTimer) {
      // Rewrite web storage from the current list: what the archive now holds may leave it.
      this.sync();
    }
  }
}
