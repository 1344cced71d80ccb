import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AudioItem } from "../../engine/types";
import { withLimitedStorage, type LimitedStorage } from "../../test-support/limitedStorage";
import { safeStorage, setArchivedHistoryIds } from "../safeStorage";
import type { HistoryArchive } from "./historyArchive";
import {
  localHistorySplitIndex,
  persistHistory,
  readStoredHistory,
  type HistoryEntry,
  type SpeechSnapshot,
} from "./historyEntries";
import { HistoryStore } from "./historyStore";

const item = (id: string): AudioItem => ({
  id,
  engine: "kokoro",
  voice: "af",
  output_path: `/out/${id}.wav`,
  audio_url: `/v1/audio/${id}.wav`,
  sample_rate: 24000,
  duration_seconds: 1,
});

const snapshot = (text: string) =>
  ({
    text,
    engine: "kokoro",
    modelVariant: "kokoro",
    voiceId: "af",
    language: "English",
    parameters: {},
    preprocessing: { replacementRules: "" },
    postprocessing: {},
  }) as unknown as SpeechSnapshot;

const entry = (index: number, textLength = 10): HistoryEntry => ({
  id: `speech-${index}`,
  createdAt: 1_000_000 - index,
  kind: "speech",
  item: item(String(index)),
  speechSnapshot: snapshot("t".repeat(textLength)),
});

const range = (from: number, to: number, textLength?: number) =>
  Array.from({ length: to - from }, (_, offset) => entry(from + offset, textLength));
const ids = (entries: readonly HistoryEntry[]) => entries.map((candidate) => candidate.id);

/** The host's archive file: saves and loads can be held open to test their order. */
class FakeArchive implements HistoryArchive {
  file: HistoryEntry[] = [];
  loads = 0;
  saves: HistoryEntry[][] = [];
  inFlight = 0;
  maxInFlight = 0;
  holdSaves = false;
  failLoads = false;
  private held: (() => void)[] = [];
  private heldLoad: (() => void) | null = null;
  holdLoads = false;

  load = async () => {
    this.loads += 1;
    if (this.holdLoads) await new Promise<void>((resolve) => (this.heldLoad = resolve));
    if (this.failLoads) throw new Error("archive unreadable");
    return JSON.parse(JSON.stringify(this.file)) as HistoryEntry[];
  };

  save = async (entries: readonly HistoryEntry[]) => {
    this.saves.push([...entries]);
    this.inFlight += 1;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    if (this.holdSaves) await new Promise<void>((resolve) => this.held.push(resolve));
    this.file = [...entries];
    this.inFlight -= 1;
  };

  releaseSave() {
    this.held.shift()?.();
  }

  releaseLoad() {
    this.heldLoad?.();
  }
}

let storage: LimitedStorage;
withLimitedStorage((fresh) => {
  storage = fresh;
  setArchivedHistoryIds([]);
});

let archive: FakeArchive;
let store: HistoryStore;
let clock = 2_000_000;

function seedStorage(entries: HistoryEntry[]) {
  storage.setItem("quenari.history", JSON.stringify(entries));
}

function open(desktop = true) {
  store = new HistoryStore({ desktop, archive, now: () => clock++ });
  return store;
}

const settle = () => vi.advanceTimersByTimeAsync(600);
const stored = () => ids(readStoredHistory());

beforeEach(() => {
  vi.useFakeTimers();
  archive = new FakeArchive();
});
afterEach(() => {
  store?.dispose();
  vi.useRealTimers();
});

describe("history split", () => {
  it.each([
    ["an empty list", [], 0],
    ["up to 200 entries", range(0, 150), 150],
    ["at most 200 entries", range(0, 230), 200],
    ["one huge entry stays local", [entry(0, 1_600_000), entry(1)], 1],
    ["the character limit cuts after the entry that fits", [entry(0, 900_000), entry(1, 700_000), entry(2)], 1],
    ["two entries that fit together", [entry(0, 700_000), entry(1, 700_000), entry(2, 200_000)], 2],
  ])("%s", (_name, list, split) => {
    expect(localHistorySplitIndex(list)).toBe(split);
  });
});

describe("writing history to a full storage", () => {
  const sizeOf = (list: readonly HistoryEntry[]) => "quenari.history".length + JSON.stringify(list).length;
  const shortened = (list: readonly HistoryEntry[], limit: number) =>
    list.map((candidate, index) =>
      index < 25 ? candidate : { ...candidate, speechSnapshot: snapshot(`${"t".repeat(limit)}...`) },
    );

  it.each([2000, 400, 120])("shortens older texts step by step, down to %s characters as needed", (limit) => {
    const list = range(0, 30, 3000);
    storage.capacity = sizeOf(shortened(list, limit));
    expect(persistHistory(list)).toBe(30);
    const written = readStoredHistory();
    expect(written[0].speechSnapshot?.text.length).toBe(3000);
    expect(written[29].speechSnapshot?.text).toBe(`${"t".repeat(limit)}...`);
  });

  it("leaves out only entries the archive holds, and writes nothing rather than drop others", () => {
    const list = range(0, 80, 100);
    storage.capacity = sizeOf(list.slice(0, 50));
    const archived = new Set(ids(list.slice(40)));
    const count = persistHistory(list, (candidate) => archived.has(candidate.id));
    expect(count).toBeLessThan(80);
    const kept = stored();
    expect(kept.slice(0, 40)).toEqual(ids(list.slice(0, 40)));
    storage.capacity = sizeOf(list.slice(0, 30));
    expect(persistHistory(list)).toBe(0);
    expect(stored()).toEqual(kept); // a failed write leaves what was stored
  });
});

describe("HistoryStore", () => {
  it("opening the History page on an empty history loads once and saves nothing", async () => {
    open();
    await store.loadArchive();
    await store.loadArchive();
    await settle();
    expect(archive.loads).toBe(1);
    expect(archive.saves).toEqual([]);
  });

  it("the 201st entry loads the archive by itself and moves the oldest entry there", async () => {
    seedStorage(range(1, 201));
    open();
    store.record(item("new"), "voice-design");
    expect(archive.loads).toBe(1);
    expect(stored()).toHaveLength(201); // nothing leaves web storage before the archive has it
    await settle();
    expect(ids(archive.file)).toEqual(["speech-200"]);
    expect(stored()).toHaveLength(200);
    expect(stored()[0]).toBe("voice-design-new");
    expect(safeStorage.getItem("quenari.history.archivedCount")).toBe("1");
  });

  it("two changes within the quiet time lead to one save; saves never overlap and only the latest waits", async () => {
    seedStorage(range(0, 200));
    archive.file = [];
    open();
    await store.loadArchive();
    store.record(item("a"), "speech");
    await vi.advanceTimersByTimeAsync(300);
    store.record(item("b"), "speech");
    await vi.advanceTimersByTimeAsync(500);
    expect(archive.saves).toHaveLength(1);
    expect(ids(archive.saves[0])).toEqual(["speech-198", "speech-199"]);

    archive.holdSaves = true;
    store.record(item("c"), "speech");
    await settle();
    store.record(item("d"), "speech");
    await settle();
    store.record(item("e"), "speech");
    await settle();
    expect(archive.inFlight).toBe(1);
    archive.releaseSave();
    await settle();
    archive.releaseSave();
    await settle();
    expect(archive.maxInFlight).toBe(1);
    expect(archive.saves).toHaveLength(3); // the save for "d" was replaced by the one for "e"
    expect(ids(archive.file)).toEqual(ids(range(195, 200)));
    expect(stored()[0]).toBe("speech-e");
  });

  it("a save that finishes after a newer change does not put older entries back in web storage", async () => {
    seedStorage(range(0, 200));
    open();
    await store.loadArchive();
    archive.holdSaves = true;
    store.record(item("a"), "speech");
    await settle();
    store.record(item("b"), "speech");
    archive.releaseSave();
    await vi.advanceTimersByTimeAsync(0);
    expect(stored().slice(0, 2)).toEqual(["speech-b", "speech-a"]);
  });

  it("clearing while the archive loads ignores the load's answer", async () => {
    archive.file = range(0, 3);
    archive.holdLoads = true;
    open();
    const loading = store.loadArchive();
    store.clear();
    archive.releaseLoad();
    await loading;
    await settle();
    expect(store.getState().entries).toEqual([]);
    expect(archive.file).toEqual([]);
    expect(safeStorage.getItem("quenari.history.archivedCount")).toBe("0");
  });

  it("merges the archive by id and creation time, dropping invalid entries", async () => {
    seedStorage([entry(0), entry(2)]);
    archive.file = [entry(1), { ...entry(2), kind: "duplicate" }, { id: 5 } as unknown as HistoryEntry, entry(3)];
    open();
    await store.loadArchive();
    expect(store.getState().entries.map((candidate) => `${candidate.id}:${candidate.kind}`)).toEqual([
      "speech-0:speech",
      "speech-1:speech",
      "speech-2:speech",
      "speech-3:speech",
    ]);
    store.remove("speech-0");
    await settle();
    expect(ids(archive.file)).toEqual([]); // everything fits locally now
  });

  it("deleting an entry removes its archived copy too, also when the archive has not answered yet", async () => {
    // Loaded: an entry that only the archive holds leaves the archive file.
    seedStorage(range(0, 200));
    archive.file = range(200, 260);
    open();
    await store.loadArchive();
    store.remove("speech-230");
    await settle();
    expect(ids(archive.file)).not.toContain("speech-230");
    expect(store.getState().entries).toHaveLength(259);
    store.dispose();

    // Not loaded yet: the web-storage copy is deleted at once, and the archive's copy does not come back.
    seedStorage([entry(0), entry(1)]);
    archive.file = [entry(1), entry(2)];
    archive.holdLoads = true;
    open();
    const loading = store.loadArchive();
    store.remove("speech-1");
    expect(stored()).toEqual(["speech-0"]);
    archive.releaseLoad();
    await loading;
    await settle();
    expect(ids(store.getState().entries)).toEqual(["speech-0", "speech-2"]);
    expect(ids(archive.file)).not.toContain("speech-1");
    expect(new Set([...stored(), ...ids(archive.file)])).toEqual(new Set(["speech-0", "speech-2"]));
  });

  it("a start-up moves an overflow an earlier run left in web storage to the archive", async () => {
    seedStorage(range(0, 206));
    open();
    store.start();
    await settle();
    expect(archive.loads).toBe(1);
    expect(ids(archive.file)).toEqual(ids(range(200, 206)));
    expect(stored()).toEqual(ids(range(0, 200)));
    expect(safeStorage.getItem("quenari.history.archivedCount")).toBe("6");
  });

  it("sets aside and counts stored records whose fields the page cannot use, keeping each once", async () => {
    const good = entry(0);
    const bad: unknown[] = [
      { ...entry(1), item: { ...item("1"), voice_name: 7 } },
      { ...entry(2), item: { ...item("2"), voice: 12 } },
      { ...entry(3), item: { ...item("3"), output_path: ["/a.wav"] } },
      { ...entry(4), item: { ...item("4"), duration_seconds: "3" } },
      { ...entry(5), item: null },
      { ...entry(6), createdAt: 1e20 },
      { ...entry(7), createdAt: "yesterday" },
      { ...entry(8), speechSnapshot: { ...snapshot("x"), text: 5 } },
      { ...entry(9), speechSnapshot: "spoken text" },
      "not a record",
    ];
    seedStorage([good, ...bad] as HistoryEntry[]);
    archive.file = [entry(10), { ...entry(11), kind: 3 } as unknown as HistoryEntry];
    open();
    expect(ids(store.getState().entries)).toEqual(["speech-0"]);
    expect(store.getState().setAside).toBe(bad.length);
    store.start();
    store.start();
    expect(stored()).toEqual(["speech-0"]);
    const keptAside = () => JSON.parse(safeStorage.getItem("quenari.history.setAside") ?? "[]");
    expect(keptAside()).toEqual(bad);

    await store.loadArchive();
    expect(ids(store.getState().entries)).toEqual(["speech-0", "speech-10"]);
    expect(store.getState().setAside).toBe(bad.length + 1);
    expect(keptAside()).toHaveLength(bad.length + 1);

    store.clear();
    expect(store.getState().setAside).toBe(0);
    expect(keptAside()).toEqual([]);
  });

  it("a failed load leaves the list and is tried again at the next trigger", async () => {
    archive.failLoads = true;
    seedStorage([entry(0)]);
    open();
    await store.loadArchive();
    expect(store.getState()).toMatchObject({ archiveLoaded: false });
    archive.failLoads = false;
    await store.loadArchive();
    expect(archive.loads).toBe(2);
    expect(store.getState().archiveLoaded).toBe(true);
  });

  it("without the desktop host keeps everything in web storage and never calls the archive", async () => {
    seedStorage(range(0, 200));
    open(false);
    store.record(item("x"), "speech");
    await store.loadArchive();
    await settle();
    expect(stored()).toHaveLength(201);
    expect(archive.loads + archive.saves.length).toBe(0);
  });

  it("under a small quota, every entry stays in web storage or in the archive", async () => {
    storage.capacity = 30_000;
    open();
    await store.loadArchive();
    for (let index = 0; index < 60; index += 1) {
      store.record(item(`n${index}`), "speech", snapshot("x".repeat(900)));
      await vi.advanceTimersByTimeAsync(0);
      const inStorage = new Set(stored());
      const inArchive = new Set(ids(archive.file));
      const lost = store.getState().entries.filter((candidate) => !inStorage.has(candidate.id) && !inArchive.has(candidate.id));
      expect(lost.map((candidate) => candidate.id)).toEqual([]);
      await vi.advanceTimersByTimeAsync(100);
    }
    await settle();
    await settle();
    expect(stored().length).toBeLessThan(60);
    expect(new Set([...stored(), ...ids(archive.file)]).size).toBe(60);
  });
});
