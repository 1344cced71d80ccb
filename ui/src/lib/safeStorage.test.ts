import { describe, expect, it } from "vitest";
import {
  compactStoredHistory,
  isQuotaExceededError,
  safeStorage,
  setArchivedHistoryIds,
  shortenSpeechSnapshot,
} from "./safeStorage";
import { installStorage, LimitedStorage, withLimitedStorage } from "../test-support/limitedStorage";

function entry(index: number, textLength: number) {
  return {
    id: `speech-${index}`,
    createdAt: 1_700_000_000_000 - index,
    kind: "speech",
    item: { id: `${index}`, engine: "kokoro" },
    speechSnapshot: { text: "t".repeat(textLength), preprocessing: { replacementRules: "" } },
  };
}

function history(count: number, textLength: number) {
  return JSON.stringify(Array.from({ length: count }, (_, index) => entry(index, textLength)));
}

let store: LimitedStorage;
withLimitedStorage((fresh) => {
  store = fresh;
  setArchivedHistoryIds([]);
});

describe("safeStorage quota handling", () => {
  function seed(historyText: string) {
    store.setItem("quenari.history", historyText);
    store.setItem("quenari-startup-tip-index", "3");
    store.setItem("quenari.outputValidation.model", "whisper_small");
    store.writes.length = 0;
  }

  it("compacts long histories, keeping the newest six texts whole, then retries the write", () => {
    seed(history(40, 3000));
    store.capacity = store.used() + 1000; // room only once the old texts are cut
    expect(safeStorage.setItem("quenari.speech.draft", "d".repeat(5000))).toBe(true);

    const kept = JSON.parse(store.getItem("quenari.history")!);
    expect(kept).toHaveLength(40);
    expect(kept.slice(0, 6).map((e: ReturnType<typeof entry>) => e.speechSnapshot.text.length)).toEqual(
      Array(6).fill(3000),
    );
    expect(new Set(kept.slice(6).map((e: ReturnType<typeof entry>) => e.speechSnapshot.text))).toEqual(
      new Set(["t".repeat(500) + "..."]),
    );
    expect(store.getItem("quenari-startup-tip-index")).toBe("3");
    expect(store.writes).toEqual(["quenari.speech.draft", "quenari.history", "quenari.speech.draft"]);
  });

  // Entries the archive file already holds may go (keep 10, or keep 30 when
  // compacting); entries not yet archived are the only copy and always stay.
  const ids = (text: string | null) => (JSON.parse(text!) as ReturnType<typeof entry>[]).map((e) => e.id);
  const range = (from: number, to: number) => Array.from({ length: to - from }, (_, index) => `speech-${from + index}`);
  it.each([
    ["20 short entries, none archived", history(20, 40), [], range(0, 20), true],
    ["20 short entries, the oldest ten archived", history(20, 40), range(10, 20), range(0, 10), false],
    ["20 short entries, only the oldest eight archived", history(20, 40), range(12, 20), range(0, 12), false],
    ["20 short entries, archived ones among the newest ten", history(20, 40), range(0, 5), range(0, 20), true],
    ["40 entries barely over the text limit, none archived", history(40, 510), [], range(0, 40), true],
    ["40 entries barely over the text limit, the oldest ten archived", history(40, 510), range(30, 40), range(0, 30), false],
  ])("makes room with %s", (_name, stored, archived, kept, keysRemoved) => {
    seed(stored);
    setArchivedHistoryIds(archived);
    store.capacity = store.used() + 10; // removing the two non-essential keys alone makes room
    expect(safeStorage.setItem("quenari.favoriteVoices", "x".repeat(40))).toBe(true);

    expect(ids(store.getItem("quenari.history"))).toEqual(kept);
    if (kept.length === ids(stored).length) expect(store.getItem("quenari.history")).toBe(stored);
    expect(store.getItem("quenari-startup-tip-index") === null).toBe(keysRemoved);
    expect(store.getItem("quenari.outputValidation.model") === null).toBe(keysRemoved);
  });

  it("cuts the old texts of what it keeps when it keeps 30", () => {
    seed(history(40, 510));
    setArchivedHistoryIds(range(30, 40));
    store.capacity = store.used() + 10;
    expect(safeStorage.setItem("quenari.favoriteVoices", "x".repeat(40))).toBe(true);
    const texts = JSON.parse(store.getItem("quenari.history")!).map((e: ReturnType<typeof entry>) => e.speechSnapshot.text);
    expect(texts.slice(0, 6)).toEqual(Array(6).fill("t".repeat(510)));
    expect(new Set(texts.slice(6))).toEqual(new Set(["t".repeat(500) + "..."]));
  });

  it("skips a write that still does not fit, leaving the history whole", () => {
    const stored = history(20, 40);
    seed(stored);
    store.capacity = store.used();
    expect(safeStorage.setItem("quenari.appSettings", "y".repeat(10_000))).toBe(false);
    expect(store.getItem("quenari.history")).toBe(stored);
    expect(store.getItem("quenari.appSettings")).toBeNull();
    expect(console.error).toHaveBeenCalledWith(
      '[safeStorage] Quota still exceeded after pruning when writing "quenari.appSettings". Write skipped to protect application stability.',
      expect.any(DOMException),
    );
  });

  it("neither prunes nor retries when a write fails for another reason", () => {
    seed(history(40, 3000));
    store.failWritesWith = new DOMException("The operation is insecure.", "SecurityError");
    expect(safeStorage.setItem("quenari.appSettings", "{}")).toBe(false);
    expect(store.writes).toEqual(["quenari.appSettings"]);
    expect(store.getItem("quenari-startup-tip-index")).toBe("3");
    expect(console.warn).toHaveBeenCalledWith('[safeStorage] Failed to write key "quenari.appSettings":', store.failWritesWith);
  });

  it("answers false without a storage", () => {
    installStorage(undefined);
    expect(safeStorage.setItem("quenari.appSettings", "{}")).toBe(false);
    expect(safeStorage.getItem("quenari.appSettings", "fallback")).toBe("fallback");
  });
});

describe("compactStoredHistory", () => {
  it.each([
    ["no history", null, false],
    ["text that is not JSON", "[{", false],
    ["a JSON object", "{}", false],
    ["an empty list", "[]", false],
    ["texts already short", history(50, 100), false],
    ["long old texts", history(10, 2000), true],
  ])("%s → %s", (_name, stored, rewritten) => {
    if (stored !== null) store.setItem("quenari.history", stored);
    expect(compactStoredHistory()).toBe(rewritten);
    if (!rewritten && stored !== null) expect(store.getItem("quenari.history")).toBe(stored);
  });
});

describe("shortenSpeechSnapshot", () => {
  const withSnapshot = (text: unknown, replacementRules: unknown) => ({
    id: "speech-1",
    speechSnapshot: { text, engine: "kokoro", preprocessing: { replacementRules, lowerCase: true } },
  });

  it.each([
    ["a 501-character text is cut to 500 plus an ellipsis", withSnapshot("a".repeat(501), ""), "a".repeat(500) + "...", ""],
    ["rules over the limit are emptied, not cut", withSnapshot("short", "r".repeat(501)), "short", ""],
  ])("%s", (_name, input, text, rules) => {
    const before = JSON.stringify(input);
    const output = shortenSpeechSnapshot(input, 500);
    expect(output).not.toBe(input);
    expect(output.speechSnapshot.text).toBe(text);
    expect(output.speechSnapshot.preprocessing.replacementRules).toBe(rules);
    expect(output.speechSnapshot.preprocessing.lowerCase).toBe(true);
    expect(JSON.stringify(input)).toBe(before);
  });

  it.each([
    ["exactly 500 characters", withSnapshot("a".repeat(500), "r".repeat(500))],
    ["no snapshot", { id: "voice-design-1" }],
    ["a text that is not a string", withSnapshot(42, null)],
  ])("answers the same entry for %s", (_name, input) => {
    expect(shortenSpeechSnapshot(input, 500)).toBe(input);
  });
});

describe("isQuotaExceededError", () => {
  const coded = (code: number) => Object.assign(new Error("write failed"), { code });
  it.each([
    [new DOMException("full", "QuotaExceededError"), true],
    [Object.assign(new Error("full"), { name: "NS_ERROR_DOM_QUOTA_REACHED" }), true],
    [coded(22), true],
    [coded(1014), true],
    [new Error("The QUOTA has been Exceeded"), true],
    [new Error("exceeded the quota"), false],
    [new DOMException("insecure", "SecurityError"), false],
    [{ name: "QuotaExceededError" }, false],
    ["QuotaExceededError", false],
    [null, false],
  ])("%s → %s", (error, expected) => {
    expect(isQuotaExceededError(error)).toBe(expected);
  });
});

describe("safeStorage reads and removals", () => {
  it("answers the fallback for an absent key and for a refused read", () => {
    expect(safeStorage.getItem("quenari.history.archivedCount", "0")).toBe("0");
    store.setItem("quenari.history.archivedCount", "7");
    expect(safeStorage.getItem("quenari.history.archivedCount", "0")).toBe("7");
    store.failReads = true;
    expect(safeStorage.getItem("quenari.history.archivedCount", "0")).toBe("0");
    expect(console.warn).toHaveBeenCalledWith(
      '[safeStorage] Failed to read key "quenari.history.archivedCount":',
      expect.any(DOMException),
    );
  });

  it("logs a refused removal instead of throwing", () => {
    const broken = { removeItem: () => { throw new Error("denied"); } } as unknown as Storage;
    installStorage(broken);
    expect(() => safeStorage.removeItem("quenari.speech.draft")).not.toThrow();
    expect(console.warn).toHaveBeenCalledWith('[safeStorage] Failed to remove key "quenari.speech.draft":', expect.any(Error));
  });
});
