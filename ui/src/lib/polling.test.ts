import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startBackoffPoll, type PollOutcome } from "./polling";

/** A poll whose looks answer from `outcomes` in turn (or stay unanswered until told); notes when each look began. */
function recordedPoll(outcomes: (PollOutcome | Error)[], slowMs = 5000) {
  const started: number[] = [];
  const begin = Date.now();
  const poll = startBackoffPoll({
    fastMs: 1000,
    slowMs,
    tick: async () => {
      started.push(Date.now() - begin);
      const next = outcomes.shift() ?? "same";
      if (next instanceof Error) throw next;
      return next;
    },
  });
  return { poll, started };
}

describe("startBackoffPoll", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("doubles its wait while nothing changes, up to the longest, and is quick again after a change", async () => {
    const { poll, started } = recordedPoll(["same", "same", "same", "same", "changed", new Error("engine gone"), "same"]);
    await vi.advanceTimersByTimeAsync(30_000);
    poll.stop();
    // Waits: 2 s, 4 s, 5 s (the longest), 5 s, then 1 s after the change; a failure counts as no change.
    expect(started.slice(0, 8)).toEqual([0, 2000, 6000, 11000, 16000, 17000, 19000, 23000]);
  });

  it("looks once at a time: a slow answer holds the next look back", async () => {
    let answer: (outcome: PollOutcome) => void = () => undefined;
    const tick = vi.fn(() => new Promise<PollOutcome>((resolve) => (answer = resolve)));
    const poll = startBackoffPoll({ fastMs: 1000, slowMs: 8000, tick });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(tick).toHaveBeenCalledTimes(1);
    answer("changed");
    await vi.advanceTimersByTimeAsync(1000);
    expect(tick).toHaveBeenCalledTimes(2);
    poll.stop();
  });

  it("comes back within the short wait when woken, and never looks again once stopped", async () => {
    const { poll, started } = recordedPoll([], 60_000);
    await vi.advanceTimersByTimeAsync(15_000); // looks at 0, 2 s and 6 s; the next is due at 14 s... then 30 s
    expect(started).toEqual([0, 2000, 6000, 14000]);
    poll.wake();
    await vi.advanceTimersByTimeAsync(1000);
    expect(started.at(-1)).toBe(16_000);

    poll.stop();
    poll.wake();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(started).toHaveLength(5);
  });

  it("waits at least the rest pace while nobody looks, and looks at once when someone does", async () => {
    let resting = false;
    const started: number[] = [];
    const poll = startBackoffPoll({
      fastMs: 1000,
      slowMs: 4000,
      rest: { ms: 15_000, resting: () => resting },
      tick: async () => {
        started.push(Date.now());
        return "changed";
      },
    });
    const begin = started[0];
    await vi.advanceTimersByTimeAsync(2500);
    expect(started.map((at) => at - begin)).toEqual([0, 1000, 2000]);

    // Every answer a change, yet one look per rest pace.
    resting = true;
    await vi.advanceTimersByTimeAsync(30_600);
    expect(started.map((at) => at - begin)).toEqual([0, 1000, 2000, 3000, 18_000, 33_000]);

    resting = false;
    poll.lookNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(started.at(-1)! - begin).toBe(33_100);
    await vi.advanceTimersByTimeAsync(1000);
    expect(started.at(-1)! - begin).toBe(34_100);
    poll.stop();
  });
});
