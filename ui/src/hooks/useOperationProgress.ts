// The progress of one long engine operation a page runs at a time: its message,
// a fraction that never goes back during the operation, the elapsed time
// (refreshed every 250 ms), the estimate, and its abort controller. The
// operation is held in the page's job store under `key`: it goes on while the
// user is on another page, and the page shows it again on return.
import { useCallback, useEffect, useState } from "react";
import { errorMessage, isAbortError } from "../engine/errors";
import type { JobStore } from "../lib/jobs/jobStore";
import { JobEstimate } from "../lib/transcript/dubbing";
import { useJobRef, useJobState } from "./useJobState";

/** How the end of an operation that did not complete is told. */
export interface OperationOutcome {
  /** The status line after a cancel. */
  cancelled: string;
  onStatus: (message: string) => void;
  onError: (message: string) => void;
}

interface Running {
  message: string;
  fraction: number;
  started: number;
}

export function useOperationProgress(jobs: JobStore, key: string) {
  const [running, setRunning] = useJobState<Running | null>(jobs, `${key}.running`, null);
  const [elapsed, setElapsed] = useState(0);
  const controller = useJobRef<AbortController | null>(jobs, `${key}.controller`, () => null);
  const estimate = useJobRef(jobs, `${key}.estimate`, () => new JobEstimate());
  const started = running?.started;

  useEffect(() => {
    if (started === undefined) return;
    const tick = () => setElapsed((Date.now() - started) / 1000);
    tick();
    const timer = window.setInterval(tick, 250);
    return () => window.clearInterval(timer);
  }, [started]);

  /** Starts an operation with its first message and answers its abort signal. */
  const begin = useCallback((message: string): AbortSignal => {
    controller.current?.abort();
    controller.current = new AbortController();
    estimate.current = new JobEstimate();
    setElapsed(0);
    setRunning({ message, fraction: 0, started: Date.now() });
    return controller.current.signal;
  }, [controller, estimate, setRunning]);

  const report = useCallback((message: string | null | undefined, progress: number | null | undefined) => {
    setRunning((current) => {
      if (!current) return current;
      const fraction = Math.max(current.fraction, Math.min(1, Math.max(0, Number(progress) || 0)));
      estimate.current.update(fraction, (Date.now() - current.started) / 1000);
      return { ...current, message: message || current.message, fraction };
    });
  }, [estimate, setRunning]);

  /** Reports an engine job's message and progress. */
  const reportJob = useCallback(
    (job: { message?: string | null; progress?: number | null }) => report(job.message, job.progress),
    [report],
  );

  const finish = useCallback(() => {
    controller.current = null;
    setRunning(null);
  }, [controller, setRunning]);

  /** Runs `work` as the operation from `begin` to `finish`; a cancel or a failure is told through `outcome`. */
  const run = useCallback(
    async (message: string, work: (signal: AbortSignal) => Promise<void>, outcome: OperationOutcome) => {
      const signal = begin(message);
      try {
        await work(signal);
      } catch (failure) {
        if (isAbortError(failure) || signal.aborted) outcome.onStatus(outcome.cancelled);
        else outcome.onError(errorMessage(failure));
      } finally {
        finish();
      }
    },
    [begin, finish],
  );

  const cancel = useCallback(() => controller.current?.abort(), [controller]);

  return {
    active: running !== null,
    message: running?.message ?? "",
    fraction: running?.fraction ?? 0,
    elapsed,
    eta: running ? estimate.current.remaining(elapsed) : null,
    begin,
    report,
    reportJob,
    finish,
    run,
    cancel,
  };
}

export type OperationProgress = ReturnType<typeof useOperationProgress>;
