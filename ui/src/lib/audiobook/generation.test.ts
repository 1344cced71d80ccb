import { describe, expect, it, vi } from "vitest";
import { abortError } from "../../engine/errors";
import type { AudioItem, BackendJob } from "../../engine/types";
import type { AudiobookChapter } from "./audiobookTypes";
import {
  audiobookExportName,
  exportPlan,
  OMNIVOICE_STOPPED,
  pendingChapters,
  runAudiobookTtsJob,
  runChapterBatch,
  secondsLeft,
  type JobClient,
  type PendingChapter,
} from "./generation";

const item = (id: string, duration?: number): AudioItem =>
  ({ id, engine: "kokoro", voice: "v", output_path: `/books/${id}.m4a`, audio_url: "/a", sample_rate: 24000, duration_seconds: duration }) as AudioItem;
const chapter = (id: string, result?: AudioItem): AudiobookChapter => ({ id, title: `Title ${id}`, text: "t", status: result ? "completed" : "pending", result });

describe("runAudiobookTtsJob", () => {
  function client(states: Partial<BackendJob>[]): JobClient & { calls: string[] } {
    const calls: string[] = [];
    let poll = 0;
    return {
      calls,
      startGenerateJob: vi.fn(async () => {
        calls.push("start");
        return { job_id: "j1" };
      }),
      generateJob: vi.fn(async () => {
        calls.push("status");
        return { job_id: "j1", progress: 0, ...states[Math.min(poll++, states.length - 1)] } as BackendJob;
      }),
      cancelGenerateJob: vi.fn(async () => {
        calls.push("cancel");
        throw new Error("engine gone"); // ignored
      }),
    };
  }
  const run = (fake: JobClient, extra: { cancelled?: () => boolean; sleep?: () => Promise<void> } = {}) => {
    const percents: number[] = [];
    const ids: (string | null)[] = [];
    const promise = runAudiobookTtsJob({ engine: "kokoro", text: "t" }, {
      client: fake,
      controller: new AbortController(),
      isCancelled: extra.cancelled ?? (() => false),
      onJobId: (id) => ids.push(id),
      onPercent: (percent) => percents.push(percent),
      sleep: extra.sleep ?? (async () => undefined),
    });
    return { promise, percents, ids };
  };

  it("polls until completed and answers the result, with the job percent", async () => {
    const fake = client([{ state: "running", progress: 0.4 }, { state: "completed", progress: 1.2, result: item("r") }]);
    const { promise, percents, ids } = run(fake);
    await expect(promise).resolves.toEqual(item("r"));
    expect(percents).toEqual([40, 100, 100]);
    expect(ids).toEqual(["j1", null]);
  });

  it.each<[string, Partial<BackendJob>, RegExp | string]>([
    ["a failure without its stack trace", { state: "failed", error: "Voice broke\r\nTraceback (most recent call last):\n  File x" }, "Voice broke"],
    ["the message when there is no error", { state: "failed", message: "Model crashed" }, "Model crashed"],
    ["a fixed text when there is neither", { state: "failed" }, "Audiobook chapter generation failed."],
    ["no audio from a completed job", { state: "completed" }, "Audiobook chapter completed without audio."],
  ])("fails with %s", async (_name, state, expected) => {
    await expect(run(client([state])).promise).rejects.toThrow(expected);
  });

  it("a cancel during the pause cancels the job at the engine before the next status read", async () => {
    let cancelled = false;
    const fake = client([{ state: "running" }]);
    const { promise } = run(fake, { cancelled: () => cancelled, sleep: async () => void (cancelled = true) });
    await expect(promise).rejects.toMatchObject({ name: "AbortError" });
    expect(fake.calls).toEqual(["start", "status", "cancel"]);
  });

  it("a cancel while the start is under way ends at once, and the job is cancelled once the engine names it", async () => {
    let answer: (started: { job_id: string }) => void = () => undefined;
    const calls: string[] = [];
    const fake: JobClient = {
      startGenerateJob: vi.fn((_request: unknown, signal?: AbortSignal) => {
        calls.push(signal ? "start with signal" : "start");
        return new Promise<{ job_id: string }>((resolve) => (answer = resolve));
      }),
      generateJob: vi.fn(async () => ({ job_id: "j1", state: "running" }) as BackendJob),
      cancelGenerateJob: vi.fn(async (id: string) => void calls.push(`cancel ${id}`)),
    };
    const controller = new AbortController();
    const running = runAudiobookTtsJob({ engine: "kokoro", text: "t" }, {
      client: fake, controller, isCancelled: () => false, onJobId: () => undefined, onPercent: () => undefined,
    });
    controller.abort();
    await expect(running).rejects.toMatchObject({ name: "AbortError" });
    expect(calls).toEqual(["start"]);
    answer({ job_id: "late" });
    await vi.waitFor(() => expect(calls).toEqual(["start", "cancel late"]));
    expect(fake.generateJob).not.toHaveBeenCalled();
  });

  it("an abort during a status read cancels the job at the engine", async () => {
    const controller = new AbortController();
    const fake = client([{ state: "running" }]);
    fake.generateJob = vi.fn(async () => {
      controller.abort();
      throw abortError("read cut off");
    });
    const running = runAudiobookTtsJob({ engine: "kokoro", text: "t" }, {
      client: fake, controller, isCancelled: () => false, onJobId: () => undefined, onPercent: () => undefined,
    });
    await expect(running).rejects.toMatchObject({ name: "AbortError" });
    expect(fake.calls).toEqual(["start", "cancel"]);
  });

  it("an engine-side cancel ends as a cancellation", async () => {
    await expect(run(client([{ state: "cancelled" }])).promise).rejects.toMatchObject({ name: "AbortError" });
  });
});

describe("runChapterBatch", () => {
  const book = ["1", "2", "3", "4", "5"].map((id) => chapter(id, id === "2" || id === "4" ? item(id) : undefined));

  it("renders only the chapters without a result, each with its place in the book as seed offset", async () => {
    const offsets: number[] = [];
    const steps: number[] = [];
    const pending = pendingChapters(book);
    const outcome = await runChapterBatch(pending, {
      engine: "kokoro",
      isCancelled: () => false,
      onChapter: (_item, position) => steps.push(book.length - pending.length + position + 1),
      generate: async ({ index }) => (offsets.push(index), item("x")),
    });
    expect(outcome).toEqual({ kind: "finished", failed: 0 });
    expect(offsets).toEqual([0, 2, 4]);
    expect(steps).toEqual([3, 4, 5]);
  });

  const empty = () => new Error("RuntimeError: OmniVoice finished without producing audio");
  const scripted = (script: ("ok" | "empty" | "other" | "gone" | "abort")[]) => async () => {
    const next = script.shift();
    if (next === "ok") return item("x");
    if (next === "gone") return null;
    if (next === "abort") throw abortError("stop");
    throw next === "empty" ? empty() : new Error("disk full");
  };
  const five: PendingChapter[] = ["a", "b", "c", "d", "e"].map((id, index) => ({ chapter: chapter(id), index }));

  it.each<[string, string, Parameters<typeof scripted>[0], unknown]>([
    ["omnivoice tolerates empty audio that does not come three in a row", "omnivoice", ["empty", "empty", "ok", "empty", "empty"], { kind: "finished", failed: 4 }],
    ["omnivoice stops at three in a row", "omnivoice", ["empty", "empty", "empty", "ok", "ok"], { kind: "stopped", message: OMNIVOICE_STOPPED }],
    ["another engine stops at the first empty audio", "kokoro", ["ok", "empty", "ok", "ok", "ok"], { kind: "stopped", message: "OmniVoice finished without producing audio" }],
    ["omnivoice stops at any other failure", "omnivoice", ["ok", "other"], { kind: "stopped", message: "disk full" }],
    ["a cancellation ends the batch", "kokoro", ["ok", "abort"], { kind: "cancelled" }],
    ["a chapter that is gone ends the batch silently", "kokoro", ["ok", "gone", "ok"], { kind: "vanished" }],
  ])("%s", async (_name, engine, script, expected) => {
    const generate = vi.fn(scripted([...script]));
    await expect(runChapterBatch(five, { engine, isCancelled: () => false, onChapter: () => undefined, generate })).resolves.toEqual(expected);
  });

  it("stops before the next chapter once cancelled", async () => {
    let cancelled = false;
    const generate = vi.fn(async () => ((cancelled = true), item("x")));
    await expect(runChapterBatch(five, { engine: "kokoro", isCancelled: () => cancelled, onChapter: () => undefined, generate })).resolves.toEqual({ kind: "cancelled" });
    expect(generate).toHaveBeenCalledTimes(1);
  });
});

describe("estimates and export", () => {
  it.each([
    [30, 2, 4, 100, 30],
    [10, 0, 1, 100, 90],
    [150, 0, 1, 100, 0],
    [10, 0, 1, null, null],
  ])("elapsed %d at %d of %d, planned %s: %s left", (elapsed, current, total, planned, expected) => {
    expect(secondsLeft(elapsed, current, total, planned)).toBe(expected);
  });

  it.each([
    ["My Book: Part 1!", "m4b", "my-book-part-1-.m4b"],
    ["  Été  ", "mp3", "-t-.mp3"],
    ["!!!", "m4a", "-.m4a"],
    ["", "m4b", "audiobook.m4b"],
  ])("%s exports as %s", (title, format, expected) => {
    expect(audiobookExportName(title, format)).toBe(expected);
  });

  it("merges the rendered chapters only, with their titles and measured lengths", () => {
    const plan = exportPlan([chapter("1", item("one", 12.5)), chapter("2"), chapter("3", item("three", 0))]);
    expect(plan).toEqual({
      sourcePaths: ["/books/one.m4a", "/books/three.m4a"],
      chapters: [{ title: "Title 1", durationSeconds: 12.5 }, { title: "Title 3", durationSeconds: 0.001 }],
    });
  });
});
