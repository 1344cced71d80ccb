// Polls that calm down while nothing changes: a quiet studio should cost
// next to nothing, yet show a change soon after it happens.

/** What one look found: something to show ("changed") or the same as before ("same"). */
export type PollOutcome = "changed" | "same";

export interface BackoffPollOptions {
  /** The wait after a change, and the first wait. */
  fastMs: number;
  /** The longest wait: each unchanged look doubles the wait up to this. */
  slowMs: number;
  /** One look; a failure counts as "same". */
  tick: () => Promise<PollOutcome>;
  /** While `resting()` holds (nobody looks), each wait lasts at least `ms`. */
  rest?: { ms: number; resting: () => boolean };
}

export interface BackoffPoll {
  stop: () => void;
  /** Something is expected to change soon: the next look comes within `fastMs`. */
  wake: () => void;
  /** Someone looks again: look at once (unless a look is under way), then at the short pace. */
  lookNow: () => void;
}

/**
 * Looks at once, then again after each answer: `fastMs` after a change, twice
 * the last wait (at most `slowMs`) after none, and never sooner than the rest
 * pace while resting. One look at a time.
 */
export function startBackoffPoll({ fastMs, slowMs, tick, rest }: BackoffPollOptions): BackoffPoll {
  let stopped = false;
  let looking = false;
  let wait = fastMs;
  let dueAt = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const schedule = (ms: number) => {
    clearTimeout(timer);
    dueAt = Date.now() + ms;
    timer = setTimeout(look, ms);
  };

  function look() {
    if (stopped || looking) return;
    looking = true;
    tick()
      .catch((): PollOutcome => "same")
      .then((outcome) => {
        looking = false;
        if (stopped) return;
        wait = outcome === "changed" ? fastMs : Math.min(slowMs, wait * 2);
        schedule(rest?.resting() ? Math.max(wait, rest.ms) : wait);
      });
  }

  look();
  return {
    stop: () => {
      stopped = true;
      clearTimeout(timer);
    },
    wake: () => {
      if (stopped) return;
      wait = fastMs;
      if (!looking && dueAt - Date.now() > fastMs) schedule(fastMs);
    },
    lookNow: () => {
      if (stopped || looking) return;
      wait = fastMs;
      clearTimeout(timer);
      look();
    },
  };
}
