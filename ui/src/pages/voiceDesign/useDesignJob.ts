import { useEffect } from "react";
import { abortableSleep } from "../../engine/backendFetch";
import { localBackend } from "../../engine/localBackend";
import type { AudioItem, TtsRequest } from "../../engine/types";
import { useJobRef, useJobState } from "../../hooks/useJobState";
import type { JobStore } from "../../lib/jobs/jobStore";
import { messageChunk, recordGenerationTiming } from "../../lib/speech/generationTiming";
import { designStatusLabel, jobFractionOf, nextPlan } from "../../lib/voiceDesign/designProgress";

const POLL_MS = 350;
const CANCELLED = "Generation cancelled";

/** A design job that stopped because it was cancelled (by the user or on the engine). */
export class DesignCancelled extends Error {
  constructor() {
    super(CANCELLED);
    this.name = "DesignCancelled";
  }
}

export interface DesignProgress {
  completed: number;
  total: number;
  label: string | null;
}

export interface JobPlace {
  index: number;
  count: number;
  planMinimum: number;
}

const idle: DesignProgress = { completed: 0, total: 1, label: null };

/**
 * The one voice design run of the page: its jobs on the engine, their progress,
 * the elapsed time and the planned total, and cancelling. The run lives in the
 * job store: it goes on while the user is on another page, and the page shows
 * it again on return.
 */
export function useDesignJob(onStatus: (text: string) => void, timingKey: string, jobs: JobStore) {
  const [busy, setBusy] = useJobState(jobs, "voice-design.busy", false);
  const [elapsed, setElapsed] = useJobState(jobs, "voice-design.elapsed", 0);
  const [plan, setPlanState] = useJobState<number | null>(jobs, "voice-design.plan", null);
  const [learning, setLearning] = useJobState(jobs, "voice-design.learning", false);
  const [progress, setProgress] = useJobState<DesignProgress>(jobs, "voice-design.progress", idle);
  const controller = useJobRef<AbortController | null>(jobs, "voice-design.controller", () => null);
  const job = useJobRef<string | null>(jobs, "voice-design.job", () => null);
  const started = useJobRef<number | null>(jobs, "voice-design.started", () => null);
  const planRef = useJobRef<number | null>(jobs, "voice-design.planValue", () => null);

  const setPlan = (value: number | null) => {
    planRef.current = value;
    setPlanState(value);
  };

  useEffect(() => {
    if (!busy) return;
    const timer = setInterval(() => started.current !== null && setElapsed((Date.now() - started.current) / 1000), 200);
    return () => clearInterval(timer);
  }, [busy, started, setElapsed]);

  const stop = () => {
    if (job.current) void localBackend.cancelGenerateJob(job.current).catch(() => undefined);
    controller.current?.abort();
  };

  /**
   * Starts a run and answers its signal, which is aborted when the run is
   * cancelled or a newer run starts; `startNow` counts the time from now rather
   * than from the first running poll.
   */
  const begin = (options: { learning: boolean; plan: number; startNow: boolean }): AbortSignal => {
    controller.current?.abort();
    const abort = new AbortController();
    controller.current = abort;
    started.current = options.startNow ? Date.now() : null;
    setElapsed(0);
    setLearning(options.learning);
    setPlan(options.plan);
    setProgress(idle);
    setBusy(true);
    return abort.signal;
  };

  /** Renders one text on the engine and answers its audio. */
  const runJob = async (request: TtsRequest, signal: AbortSignal, { index, count, planMinimum }: JobPlace): Promise<AudioItem> => {
    const submitted = Date.now();
    const { job_id } = await localBackend.startGenerateJob(request, signal);
    job.current = job_id;
    let firstRunning: number | null = null;
    try {
      for (;;) {
        if (signal.aborted) {
          await localBackend.cancelGenerateJob(job_id).catch(() => undefined);
          throw new DesignCancelled();
        }
        const status = await localBackend.generateJob(job_id, signal);
        const fraction = jobFractionOf(status);
        if (status.state === "running" && status.message !== "Loading Model" && firstRunning === null) {
          firstRunning = Date.now();
          if (count === 1 || started.current === null) started.current = firstRunning;
        }
        const chunk = messageChunk(status.message);
        const label = count > 1 ? `${index + 1}/${count}` : chunk ? `${chunk.current}/${chunk.total}` : null;
        setProgress({ completed: index + fraction, total: count, label });
        const shown = designStatusLabel(status.message);
        if (shown) onStatus(shown);
        if (started.current !== null) {
          const seconds = (Date.now() - started.current) / 1000;
          setElapsed(seconds);
          setPlan(nextPlan({ plan: planRef.current, planMinimum, elapsed: seconds, fraction, index, count, message: status.message }));
        }
        if (status.state === "completed") {
          if (!status.result) throw new Error("Voice design job completed without audio");
          const took = (Date.now() - (firstRunning ?? submitted)) / 1000;
          recordGenerationTiming(timingKey, (request.text ?? "").trim().length, took);
          if (count === 1) {
            setElapsed(took);
            setPlan(took);
          }
          return status.result;
        }
        if (status.state === "failed") throw new Error(status.error || status.message || "Voice design failed");
        if (status.state === "cancelled") throw new DesignCancelled();
        await abortableSleep(POLL_MS, signal, CANCELLED);
      }
    } finally {
      if (job.current === job_id) job.current = null;
    }
  };

  /** Cancels the run: the engine job, the controller, busy, the plan and the progress. */
  const cancel = () => {
    stop();
    setBusy(false);
    setPlan(null);
    setProgress(idle);
  };

  return {
    busy,
    setBusy,
    elapsed,
    plan,
    setPlan,
    learning,
    progress,
    resetProgress: () => setProgress(idle),
    setProgress,
    runJob,
    begin,
    cancel,
    /** Seconds since the run's start time, or null before its first running poll. */
    secondsSinceStart: () => (started.current === null ? null : (Date.now() - started.current) / 1000),
  };
}
