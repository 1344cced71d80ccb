import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { localBackend } from "../../engine/localBackend";
import type { AudioItem, BackendJob, JobStarted, TtsRequest } from "../../engine/types";
import type { SpeechSnapshot } from "../../lib/history/historyEntries";
import { useSpeechGeneration, type GenerationTask } from "./useSpeechGeneration";

const loading = (id: string): BackendJob => ({ job_id: id, state: "running", progress: 0, message: "Loading Model" });
const audio = (id: string) => ({ id, engine: "kokoro", message: `Generated ${id}` }) as unknown as AudioItem;

function task(text: string, seed = 1): GenerationTask {
  return { request: { engine: "kokoro", text, voice: "af_heart", seed } as TtsRequest, snapshot: { text } as SpeechSnapshot };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((yes) => (resolve = yes));
  return { promise, resolve };
}

let start: MockInstance<typeof localBackend.startGenerateJob>;
let poll: MockInstance<typeof localBackend.generateJob>;
let cancelJob: MockInstance<typeof localBackend.cancelGenerateJob>;

function mountGeneration() {
  const onStatus = vi.fn<(text: string) => void>();
  const onGenerated = vi.fn<(item: AudioItem, snapshot: SpeechSnapshot) => void>();
  const hook = renderHook(() => useSpeechGeneration({ engine: "kokoro", timingKey: "kokoro", onStatus, onGenerated }));
  return { hook, onStatus, onGenerated, current: () => hook.result.current };
}

const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
  start = vi.spyOn(localBackend, "startGenerateJob").mockImplementation(async (request) => ({ job_id: `job-${request.text}` }) as JobStarted);
  poll = vi.spyOn(localBackend, "generateJob").mockImplementation(async (id) => loading(id));
  cancelJob = vi.spyOn(localBackend, "cancelGenerateJob").mockResolvedValue(undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  localStorage.clear();
});

describe("stopping a generation", () => {
  it("Cancel while the model loads cancels the engine job and polls no more", async () => {
    const { current, onStatus, onGenerated } = mountGeneration();
    act(() => void current().generateSingle(task("a"), null));
    await wait(1500);
    expect(current().generating).toBe(true);
    const polls = poll.mock.calls.length;
    expect(polls).toBeGreaterThan(0);

    act(() => current().cancel());
    expect(cancelJob).toHaveBeenCalledWith("job-a");
    expect(current().generating).toBe(false);
    await wait(5000);
    expect(poll.mock.calls.length).toBe(polls);
    expect(cancelJob).toHaveBeenCalledTimes(1);
    expect(onStatus).toHaveBeenLastCalledWith("Generation cancelled.");
    expect(current().error).toBe("");
    expect(onGenerated).not.toHaveBeenCalled();
  });

  it.each([
    ["Cancel", (generation: ReturnType<typeof mountGeneration>) => act(() => generation.current().cancel())],
    ["leaving the page", (generation: ReturnType<typeof mountGeneration>) => generation.hook.unmount()],
  ])("%s before the engine answered the start still cancels the job it then names", async (_name, stop) => {
    const answer = deferred<JobStarted>();
    start.mockImplementation(() => answer.promise);
    const generation = mountGeneration();
    act(() => void generation.current().generateSingle(task("b"), null));
    await wait(10);
    stop(generation);
    await act(async () => answer.resolve({ job_id: "job-late" } as JobStarted));
    await wait(2000);
    expect(cancelJob).toHaveBeenCalledWith("job-late");
    expect(poll).not.toHaveBeenCalled();
    expect(generation.onStatus).toHaveBeenLastCalledWith("Generation cancelled.");
  });

  it("leaving the page ends on the cancelled status, also when a status answer comes in after it", async () => {
    const late = deferred<BackendJob>();
    const generation = mountGeneration();
    act(() => void generation.current().generateSingle(task("long"), null));
    await wait(1500);
    poll.mockImplementation(() => late.promise);
    await wait(1000);
    generation.hook.unmount();
    await act(async () => late.resolve({ job_id: "job-long", state: "running", progress: 0.2, message: "Generating chunk 1/40" }));
    await wait(2000);
    expect(cancelJob).toHaveBeenCalledWith("job-long");
    expect(generation.onStatus).toHaveBeenLastCalledWith("Generation cancelled.");
  });

  it("leaving the page during a batch cancels the running job and starts no further item", async () => {
    const generation = mountGeneration();
    act(() => void generation.current().generateBatch([task("one"), task("two")], null));
    await wait(1500);
    generation.hook.unmount();
    expect(cancelJob).toHaveBeenCalledWith("job-one");
    const polls = poll.mock.calls.length;
    await wait(5000);
    expect(poll.mock.calls.length).toBe(polls);
    expect(start).toHaveBeenCalledTimes(1);
  });
});

describe("batch", () => {
  it("a failing second item keeps the first result in the history, shows the error and no summary", async () => {
    poll.mockImplementation(async (id) =>
      id === "job-two"
        ? { job_id: id, state: "failed", progress: 0, error: "Voice af_heart is not installed" }
        : { job_id: id, state: "completed", progress: 1, result: audio(id) },
    );
    const { current, onGenerated, onStatus } = mountGeneration();
    act(() => void current().generateBatch([task("one", 5), task("two", 6), task("three", 7)], null));
    await wait(3000);
    expect(onGenerated).toHaveBeenCalledTimes(1);
    expect(onGenerated).toHaveBeenCalledWith(audio("job-one"), { text: "one" });
    expect(start.mock.calls.map(([request]) => request.seed)).toEqual([5, 6]);
    expect(current().error).not.toBe("");
    expect(onStatus).toHaveBeenLastCalledWith(current().error);
    expect(current().batchSummary).toBeNull();
    expect(current().generating).toBe(false);
  });

  it("a full batch keeps every result and reports the count", async () => {
    poll.mockImplementation(async (id) => ({ job_id: id, state: "completed", progress: 1, result: audio(id) }));
    const { current, onGenerated, onStatus } = mountGeneration();
    act(() => void current().generateBatch([task("one", 5), task("two", 6)], null));
    await wait(3000);
    expect(onGenerated.mock.calls.map(([item]) => item)).toEqual([audio("job-one"), audio("job-two")]);
    expect(current().batchResults).toEqual([audio("job-one"), audio("job-two")]);
    expect(current().result).toEqual(audio("job-two"));
    expect(current().batchSummary).toEqual({ generated: 2, total: 2 });
    expect(onStatus).toHaveBeenLastCalledWith("Batch complete: 2 clips generated");
  });
});
