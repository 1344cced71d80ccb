// The speech page's generation runs: one job per text, polled every 350 ms
// (sooner at first and when the job is about to end, `nextPollDelay`), with
// progress, the learned time estimate, cancellation on request or when the
// page goes, and every failure worded by `describeGenerationError`.
import { useCallback, useEffect, useRef, useState } from "react";
import { abortableSleep } from "../../engine/backendFetch";
import { abortError, isAbortError } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import type { AudioItem, BackendJob, TtsRequest } from "../../engine/types";
import type { SpeechSnapshot } from "../../lib/history/historyEntries";
import { describeGenerationError } from "../../lib/speech/generationError";
import {
  jobFraction,
  messageChunk,
  nextPollDelay,
  plannedDuration,
  recordGenerationTiming,
  refineEstimate,
} from "../../lib/speech/generationTiming";
import { describeJobStatus } from "../../lib/speech/speechRequest";
import { engineDisplayNames } from "../../lib/vocabulary";

const ELAPSED_TICK_MS = 250;
const LOADING_MODEL = "Loading Model";

export interface GenerationTask {
  request: TtsRequest;
  snapshot: SpeechSnapshot;
}

export interface Progress {
  completed: number;
  total: number;
  label: string | null;
}

export interface GenerationInputs {
  engine: string;
  timingKey: string;
  onStatus: (text: string) => void;
  onGenerated: (item: AudioItem, snapshot: SpeechSnapshot) => void;
}

const NO_PROGRESS: Progress = { completed: 0, total: 1, label: null };
const now = () => performance.now();

export function useSpeechGeneration(inputs: GenerationInputs) {
  const latest = useRef(inputs);
  latest.current = inputs;
  const [generating, setGenerating] = useState(false);
  const [result, setResult] = useState<AudioItem | null>(null);
  const [batchResults, setBatchResults] = useState<AudioItem[]>([]);
  const [batchSummary, setBatchSummary] = useState<{ generated: number; total: number } | null>(null);
  const [error, setError] = useState("");
  const [elapsed, setElapsed] = useState(0);
  const [estimate, setEstimate] = useState<number | null>(null);
  const [learning, setLearning] = useState(false);
  const [completedDuration, setCompletedDuration] = useState<number | null>(null);
  const [progress, setProgress] = useState<Progress>(NO_PROGRESS);
  const [validationInput, setValidationInput] = useState<GenerationTask | null>(null);

  const run = useRef({
    controller: null as AbortController | null,
    jobId: null as string | null,
    cancelled: false,
    runningStart: null as number | null,
    planned: 0,
    estimate: null as number | null,
  });

  useEffect(() => {
    if (!generating) return;
    const timer = setInterval(() => {
      const start = run.current.runningStart;
      if (start !== null) setElapsed((now() - start) / 1000);
    }, ELAPSED_TICK_MS);
    return () => clearInterval(timer);
  }, [generating]);

  const cancelOnEngine = () => {
    const id = run.current.jobId;
    run.current.jobId = null;
    if (id) void localBackend.cancelGenerateJob(id).catch(() => undefined);
  };

  /** Stops the running generation: its engine job, its polls and its requests; the status line says so. */
  const stopRun = () => {
    run.current.cancelled = true;
    cancelOnEngine();
    run.current.controller?.abort();
    run.current.controller = null;
    latest.current.onStatus("Generation cancelled.");
  };

  // The stable callbacks below reach the newest helpers through refs (the helpers touch only refs and setters).
  const stopRunNow = useRef(stopRun);
  stopRunNow.current = stopRun;

  // Leaving the page cancels a running job the way Cancel does.
  useEffect(
    () => () => {
      if (run.current.controller) stopRunNow.current();
    },
    [],
  );

  const updateEstimate = (value: number | null) => {
    run.current.estimate = value;
    setEstimate(value);
  };

  const onPoll = (job: BackendJob, index: number, count: number, jobStart: { running: number | null }) => {
    const fraction = jobFraction(job);
    const message = job.message ?? "";
    if (job.state === "running" && message !== LOADING_MODEL) {
      jobStart.running ??= now();
      run.current.runningStart ??= jobStart.running;
    }
    const chunk = count === 1 ? messageChunk(message) : null;
    setProgress({
      completed: count === 1 ? fraction : index + fraction,
      total: count,
      label: count > 1 ? `${Math.min(count, Math.floor(index + fraction))}/${count}` : chunk ? `${chunk.current}/${chunk.total}` : null,
    });
    if (message) latest.current.onStatus(describeJobStatus(message));
    const start = run.current.runningStart;
    if (start === null) return;
    const seconds = (now() - start) / 1000;
    updateEstimate(
      refineEstimate({
        estimate: run.current.estimate,
        planned: run.current.planned,
        elapsed: seconds,
        fraction: count === 1 ? fraction : (index + fraction) / count,
        message: count === 1 ? message : null,
      }),
    );
  };

  const runJob = async (request: TtsRequest, index: number, count: number, signal: AbortSignal): Promise<AudioItem> => {
    const requestStart = now();
    const jobStart = { running: null as number | null };
    const started = await localBackend.startGenerateJob(request, signal);
    run.current.jobId = started.job_id;
    for (let polls = 1; ; polls += 1) {
      if (signal.aborted || run.current.cancelled) {
        cancelOnEngine();
        throw abortError("Generation cancelled");
      }
      const job = await localBackend.generateJob(started.job_id, signal);
      // An answer that arrives after a cancel reports nothing.
      if (signal.aborted || run.current.cancelled) continue;
      onPoll(job, index, count, jobStart);
      if (job.state === "completed") {
        if (!job.result) throw new Error("Generation job completed without audio");
        run.current.jobId = null;
        const seconds = (now() - (jobStart.running ?? requestStart)) / 1000;
        recordGenerationTiming(latest.current.timingKey, request.text.trim().length, seconds);
        if (count === 1) {
          updateEstimate(seconds);
          setElapsed(seconds);
          setCompletedDuration(seconds);
        }
        return job.result;
      }
      if (job.state === "failed") {
        run.current.jobId = null;
        throw new Error(job.error || job.message || "Generation failed");
      }
      if (job.state === "cancelled") {
        run.current.jobId = null;
        throw abortError("Generation cancelled");
      }
      await abortableSleep(nextPollDelay(polls, jobFraction(job), now() - requestStart), signal, "Generation cancelled");
    }
  };

  const prepare = (characters: number, items: number, learned: number | null) => {
    run.current.controller?.abort();
    const controller = new AbortController();
    Object.assign(run.current, {
      controller,
      cancelled: false,
      jobId: null,
      runningStart: null,
      planned: plannedDuration(latest.current.engine, characters, items, learned),
    });
    setLearning(learned === null);
    updateEstimate(null);
    setElapsed(0);
    setCompletedDuration(null);
    setProgress(NO_PROGRESS);
    setGenerating(true);
    setResult(null);
    setBatchResults([]);
    setBatchSummary(null);
    setError("");
    latest.current.onStatus("Preparing audio...");
    return controller;
  };

  const fail = (failure: unknown, controller: AbortController) => {
    if (controller.signal.aborted || run.current.cancelled || isAbortError(failure)) return;
    const sentence = describeGenerationError(failure);
    setError(sentence);
    latest.current.onStatus(sentence);
  };

  const finish = (controller: AbortController, shown: boolean) => {
    if (run.current.cancelled || run.current.controller !== controller) return;
    run.current.controller = null;
    run.current.jobId = null;
    setGenerating(false);
    if (!shown) updateEstimate(null);
    setProgress(NO_PROGRESS);
  };

  const steps = useRef({ prepare, runJob, fail, finish });
  steps.current = { prepare, runJob, fail, finish };

  const generateSingle = useCallback(async (task: GenerationTask, learned: number | null) => {
    const { prepare, runJob, fail, finish } = steps.current;
    const controller = prepare(task.request.text.trim().length, 1, learned);
    let shown = false;
    try {
      const item = await runJob(task.request, 0, 1, controller.signal);
      if (run.current.cancelled) return;
      shown = true;
      setResult(item);
      setValidationInput(task);
      setError("");
      setBatchSummary(null);
      latest.current.onGenerated(item, task.snapshot);
      latest.current.onStatus(item.message || `Generated with ${engineDisplayNames[item.engine] ?? item.engine}.`);
    } catch (failure) {
      fail(failure, controller);
    } finally {
      finish(controller, shown);
    }
  }, []);

  const generateBatch = useCallback(async (tasks: GenerationTask[], learned: number | null) => {
    const { prepare, runJob, fail, finish } = steps.current;
    const characters = tasks.reduce((sum, task) => sum + task.request.text.length, 0);
    const controller = prepare(characters, tasks.length, learned);
    const results: AudioItem[] = [];
    let shown = false;
    try {
      for (const [index, task] of tasks.entries()) {
        if (run.current.cancelled) return;
        latest.current.onStatus("Preparing audio...");
        const item = await runJob(task.request, index, tasks.length, controller.signal);
        if (run.current.cancelled) return;
        results.push(item);
        setProgress({ completed: results.length, total: tasks.length, label: `${results.length}/${tasks.length}` });
        latest.current.onGenerated(item, task.snapshot);
      }
      shown = results.length > 0;
      setBatchResults(results);
      setResult(results.at(-1) ?? null);
      setBatchSummary({ generated: results.length, total: tasks.length });
      latest.current.onStatus(`Batch complete: ${results.length} clips generated`);
    } catch (failure) {
      fail(failure, controller);
    } finally {
      finish(controller, shown);
    }
  }, []);

  const cancel = useCallback(() => {
    stopRunNow.current();
    setGenerating(false);
    updateEstimate(null);
    setProgress(NO_PROGRESS);
  }, []);

  const dismiss = useCallback(() => {
    setResult(null);
    setBatchResults([]);
    setError("");
  }, []);

  const clearOutcome = useCallback(() => {
    setResult(null);
    setBatchResults([]);
    setBatchSummary(null);
    setError("");
  }, []);

  return {
    generating,
    result,
    setResult,
    batchResults,
    batchSummary,
    error,
    setError,
    elapsed,
    estimate,
    learning,
    completedDuration,
    progress,
    validationInput,
    generateSingle,
    generateBatch,
    cancel,
    dismiss,
    clearOutcome,
  };
}
