import { beforeEach, describe, expect, it } from "vitest";
import { storageKeys } from "../storageKeys";
import {
  estimateGenerationSeconds,
  formatEta,
  jobFraction,
  nextPollDelay,
  plannedDuration,
  POLL_MS,
  recordGenerationTiming,
  refineEstimate,
  timingKey,
} from "./generationTiming";

const key = timingKey("kokoro", "kokoro::", "speech", "EN");
const stored = () => JSON.parse(localStorage.getItem(storageKeys.generationTiming) ?? "{}");

beforeEach(() => localStorage.clear());

describe("learned estimates", () => {
  it("keys are the JSON of engine, descriptor, task and lower-cased language", () => {
    expect(key).toBe('["kokoro","kokoro::","speech","en"]');
    expect(timingKey("x", null, "voice_design", "Auto")).toBe('["x","","voice_design","auto"]');
  });

  it("scales the nearest samples and takes the upper median", () => {
    expect(estimateGenerationSeconds(key, 200)).toBeNull();
    recordGenerationTiming(key, 100, 20);
    expect(estimateGenerationSeconds(key, 200)).toBe(34);
    recordGenerationTiming(key, 1000, 100);
    recordGenerationTiming(key, 10000, 500);
    // 100 → 20·(0.3+14)=286; 1000 → 100·(0.3+1.4)=170; 10000 → 500·(0.3+0.14)=220: middle 220
    expect(estimateGenerationSeconds(key, 2000)).toBe(220);
    expect(estimateGenerationSeconds(key, 0)).toBeNull();
    expect(estimateGenerationSeconds(key, Number.NaN)).toBeNull();
  });

  it("uses only the last 8 valid samples, the 5 nearest of them", () => {
    for (let i = 0; i < 4; i += 1) recordGenerationTiming(key, 100, 1000); // pushed out by the 8 below
    for (let i = 0; i < 8; i += 1) recordGenerationTiming(key, 100 * (i + 1), 10);
    const table = stored();
    table[key].push({ characters: -1, seconds: 5 }, "junk");
    localStorage.setItem(storageKeys.generationTiming, JSON.stringify(table));
    // nearest to 100 chars: 100, 200, 300, 400, 500 → 10, 6.5, 5.33, 4.75, 4.4 → median 5.33
    expect(estimateGenerationSeconds(key, 100)).toBe(5);
  });

  it("keeps 16 samples per key and 32 keys, dropping the oldest; invalid samples are never stored", () => {
    for (let i = 1; i <= 17; i += 1) recordGenerationTiming(key, i, 1);
    expect(stored()[key].map((s: { characters: number }) => s.characters)).toEqual(
      Array.from({ length: 16 }, (_, i) => i + 2),
    );
    for (let i = 0; i < 32; i += 1) recordGenerationTiming(timingKey("e", String(i), "speech", "en"), 10, 1);
    const keys = Object.keys(stored());
    expect(keys).toHaveLength(32);
    expect(keys).not.toContain(key);
    expect(keys[0]).toBe(timingKey("e", "0", "speech", "en"));
    recordGenerationTiming(key, 200_001, 1);
    recordGenerationTiming(key, 10, 86_401);
    recordGenerationTiming(key, 10, 0);
    expect(stored()[key]).toBeUndefined();
  });

  it("an unreadable table counts as empty", () => {
    localStorage.setItem(storageKeys.generationTiming, "[1,2]");
    expect(estimateGenerationSeconds(key, 10)).toBeNull();
    recordGenerationTiming(key, 10, 1);
    expect(stored()).toEqual({ [key]: [{ characters: 10, seconds: 1 }] });
  });

  it.each([
    [null, "Learning"],
    [0.4, "~5s"],
    [3, "~5s"],
    [34, "~35s"],
    [62, "~1m"],
    [64, "~1m 5s"],
    [3599, "~60m"],
  ])("formatEta(%j) is %j", (seconds, text) => {
    expect(formatEta(seconds)).toBe(text);
  });
});

describe("a speech job's estimate", () => {
  it("plans with the learned estimate, else the length formula", () => {
    expect(plannedDuration("kokoro", 1000, 1, 12)).toBe(12);
    expect(plannedDuration("kokoro", 1000, 1, null)).toBeCloseTo(20.2);
    expect(plannedDuration("chatterbox", 1000, 2, null)).toBeCloseTo(49.4);
    expect(plannedDuration("qwen3_tts", 10, 1, null)).toBe(4);
  });

  it.each([
    [{ progress: 0.4 }, 0.4],
    [{ progress: 0, current: 2, total: 4 }, 0.5],
    [{ current: 9, total: 4 }, 1],
    [{ progress: 1.7 }, 1],
    [{}, 0],
  ])("fraction of %j is %j", (job, fraction) => {
    expect(jobFraction(job)).toBe(fraction);
  });

  it("refines from chunks and fractions, never below the plan, and clears without progress", () => {
    expect(refineEstimate({ estimate: null, planned: 8, elapsed: 10, fraction: 0.4, message: "Generating chunk 2/5" })).toBe(30);
    expect(refineEstimate({ estimate: null, planned: 40, elapsed: 10, fraction: 0.4, message: "chunk 2/5" })).toBe(40);
    expect(refineEstimate({ estimate: 20, planned: 8, elapsed: 2, fraction: 0.02 })).toBeNull();
    expect(refineEstimate({ estimate: 20, planned: 8, elapsed: 0.5, fraction: 0.02 })).toBe(20);
    // fraction 0.5 after 10 s: projected 20, weight 0.556, blended 15.6, target 25 > 20 → 25
    expect(refineEstimate({ estimate: 20, planned: 8, elapsed: 10, fraction: 0.5 })).toBeCloseTo(25);
    // a smaller target is blended in: 0.8·40 + 0.2·25 = 37
    expect(refineEstimate({ estimate: 40, planned: 8, elapsed: 10, fraction: 0.5 })).toBeCloseTo(37);
    expect(refineEstimate({ estimate: 20, planned: 8, elapsed: 10, fraction: 1 })).toBe(20);
  });
});

describe("the pause before a speech job's next poll", () => {
  it.each([
    // polls so far, job fraction, ms since the request, pause
    [1, 0, 10, 50],
    [2, 0, 80, 100],
    [3, 0.5, 200, 200],
    [4, 0, 400, POLL_MS], // no progress yet: nothing to go by
    [4, 0.2, 400, POLL_MS], // far from done
    [6, 0.8, 1200, 300], // 300 ms to go by its pace so far
    [9, 0.98, 2000, 50], // about to end: never a busy loop
    [9, 1, 2000, 50], // every sentence spoken: finishing
    [5, Number.NaN, 700, POLL_MS],
  ])("after %i polls at %f done and %i ms: %i ms", (polls, fraction, elapsed, pause) => {
    expect(nextPollDelay(polls, fraction, elapsed)).toBe(pause);
  });
});
