// Rendering chapters as engine speech jobs and exporting the book: the job
// loop, the batch's rules, the time estimate and the export's file name. The
// page's hook drives these with its state; they take their services as
// arguments so they can run against fakes.
import { abortError, errorMessage, isAbortError } from "../../engine/errors";
import type { AudioItem, BackendJob, JobStarted, TtsRequest } from "../../engine/types";
import { describeGenerationError } from "../speech/generationError";
import { buildTtsRequest, type SpeechSettings } from "../speech/speechRequest";
import type { AudiobookChapter } from "./audiobookTypes";

export const POLL_MS = 350;
export const CANCELLED_SINGLE = "Audiobook generation cancelled.";
export const CANCELLED_BATCH = "Audiobook batch cancelled.";
export const NO_AUDIO = "Audiobook chapter completed without audio.";
export const JOB_FAILED = "Audiobook chapter generation failed.";
export const NO_VOICE = "Select a voice before generating this audiobook.";
export const OMNIVOICE_STOPPED =
  "OmniVoice returned no audio for three chapters in a row. The batch stopped; completed chapters are saved. Try the failed chapters again after checking the native runtime log.";

/** A failure worded by the page itself; shown as it is. */
export class AudiobookGenerationError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "AudiobookGenerationError";
  }
}

export const modelNotReadyMessage = (model: string) =>
  `Download ${model} in Manage Models before generating this audiobook.`;

/** The sentence a chapter failure is shown with. */
export function chapterFailureText(error: unknown): string {
  return error instanceof AudiobookGenerationError ? error.message : describeGenerationError(error);
}

/** Planned seconds of a chapter, from its raw text's length. */
export function estimateChapterSeconds(chapter: Pick<AudiobookChapter, "text">): number {
  return Math.max(8, Math.round(chapter.text.length / 180));
}

/** Seconds left: by the chapters done so far, else by the plan; null while neither is known. */
export function secondsLeft(elapsed: number, current: number, total: number, planned: number | null): number | null {
  if (current > 0 && total > 0) return Math.max(0, (elapsed / current) * (total - current));
  return planned === null ? null : Math.max(0, planned - elapsed);
}

/** The engine's failure text without the stack trace that may follow it. */
export function withoutTraceback(text: string): string {
  const cut = /\r?\nTraceback \(most recent call last\):/.exec(text);
  return (cut ? text.slice(0, cut.index) : text).trim();
}

/** OmniVoice's way of saying a chapter gave no audio. */
export function isEmptyAudioFailure(message: string): boolean {
  const lower = message.toLowerCase();
  return ["without producing audio", "produced no audio", "empty audio response"].some((part) => lower.includes(part));
}

/** The suggested export name: the title's runs of other than ASCII letters and digits as "-", lower case. */
export function audiobookExportName(title: string, format: string): string {
  const slug = title.replace(/[^A-Za-z0-9]+/g, "-").toLowerCase();
  return `${slug || "audiobook"}.${format}`;
}

/** The chapter's speech request; the seed moves by the chapter's offset. */
export function chapterRequest(settings: SpeechSettings, text: string, voiceId: string, seedOffset: number): TtsRequest {
  const request = buildTtsRequest(settings, text, voiceId, settings.parameters.seed + seedOffset);
  delete request.ming_control_mode;
  delete request.ming_emotion;
  delete request.ming_direction;
  return request;
}

// ------------------------------------------------------------------ one job

export interface JobClient {
  startGenerateJob(request: TtsRequest, signal?: AbortSignal): Promise<JobStarted>;
  generateJob(id: string, signal?: AbortSignal): Promise<BackendJob>;
  cancelGenerateJob(id: string): Promise<void>;
}

export interface JobRun {
  client: JobClient;
  controller: AbortController;
  isCancelled: () => boolean;
  /** The running job's id, or null once it ended. */
  onJobId: (id: string | null) => void;
  /** The job's progress, 0 to 100. */
  onPercent: (percent: number) => void;
  sleep?: (ms: number) => Promise<void>;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const cancelled = () => abortError("Audiobook generation cancelled");

/**
 * `work`'s answer, or a cancellation as soon as `signal` fires. Work still
 * under way then is not dropped: `settle` gets it, to undo what it does once
 * it ends (it must not fail).
 */
export function unlessAborted<T>(work: Promise<T>, signal: AbortSignal, settle: (late: Promise<T>) => void): Promise<T> {
  if (signal.aborted) {
    settle(work);
    return Promise.reject(cancelled());
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => {
      settle(work);
      reject(cancelled());
    };
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", onAbort);
        reject(error);
      },
    );
  });
}

/** Runs one speech job to its end, polling every 350 ms; answers its audio item. */
export async function runAudiobookTtsJob(request: TtsRequest, run: JobRun): Promise<AudioItem> {
  const { client, controller } = run;
  // The start goes out without the abort signal: a request cut off after it
  // left would start a job that nobody cancels. A cancel meanwhile ends the
  // wait at once, and the job as soon as the engine names it.
  const started = await unlessAborted(client.startGenerateJob(request), controller.signal, (late) => {
    void late.then((job) => client.cancelGenerateJob(job.job_id)).catch(() => undefined);
  });
  const id = started.job_id;
  run.onJobId(id);
  let live = true;
  try {
    for (;;) {
      if (controller.signal.aborted || run.isCancelled()) throw cancelled();
      const job = await client.generateJob(id, controller.signal);
      run.onPercent(Math.min(100, Math.max(0, (Number(job.progress) || 0) * 100)));
      if (job.state === "completed") {
        live = false;
        run.onJobId(null);
        run.onPercent(100);
        if (!job.result) throw new AudiobookGenerationError(NO_AUDIO);
        return job.result;
      }
      if (job.state === "failed") {
        live = false;
        run.onJobId(null);
        throw new Error(withoutTraceback(job.error || job.message || JOB_FAILED));
      }
      if (job.state === "cancelled") {
        live = false;
        run.onJobId(null);
        throw cancelled();
      }
      await (run.sleep ?? wait)(POLL_MS);
    }
  } catch (error) {
    // Cancelled here, or while a status read was under way: the engine stops the job too.
    if (live && isAbortError(error)) {
      run.onJobId(null);
      await client.cancelGenerateJob(id).catch(() => undefined);
    }
    throw error;
  }
}

/** Where the studio's job store keeps the chapter this session is rendering (`RenderingChapter`, or null). */
export const RENDERING_CHAPTER_KEY = "audiobook.renderingChapter";

export interface RenderingChapter {
  bookId: string;
  chapterId: string;
}

/**
 * A chapter's audio that was stored after its render had been cancelled: the
 * chapter's file holds it now, so a chapter whose result names that file takes
 * it ("adopt": its earlier audio is gone); else nothing refers to it ("remove").
 */
export function lateStoreOutcome(chapter: AudiobookChapter | null, stored: AudioItem): "adopt" | "remove" {
  return chapter?.result?.output_path === stored.output_path ? "adopt" : "remove";
}

// ------------------------------------------------------------------ batch

export interface PendingChapter {
  chapter: AudiobookChapter;
  /** The chapter's place in the book, from 0: its seed offset. */
  index: number;
}

/** The chapters without a result, in book order. */
export function pendingChapters(chapters: readonly AudiobookChapter[]): PendingChapter[] {
  return chapters.flatMap((chapter, index) => (chapter.result ? [] : [{ chapter, index }]));
}

export type BatchOutcome =
  | { kind: "finished"; failed: number }
  | { kind: "vanished" }
  | { kind: "cancelled" }
  | { kind: "stopped"; message: string };

export interface BatchRun {
  engine: string;
  isCancelled: () => boolean;
  /** Before each chapter: its place among the pending ones, from 0. */
  onChapter: (pending: PendingChapter, position: number) => void;
  /** Renders one chapter; null when its book or the chapter is gone. */
  generate: (pending: PendingChapter) => Promise<AudioItem | null>;
}

const EMPTY_AUDIO_LIMIT = 3;

/** Renders the pending chapters one after another, by the batch's failure rules. */
export async function runChapterBatch(pending: readonly PendingChapter[], run: BatchRun): Promise<BatchOutcome> {
  let failed = 0;
  let inARow = 0;
  for (const [position, item] of pending.entries()) {
    if (run.isCancelled()) return { kind: "cancelled" };
    run.onChapter(item, position);
    try {
      const result = await run.generate(item);
      if (result === null) return { kind: "vanished" };
      inARow = 0;
    } catch (error) {
      const tolerated = run.engine === "omnivoice" && !run.isCancelled() && isEmptyAudioFailure(errorMessage(error));
      if (!tolerated) {
        if (isAbortError(error) || run.isCancelled()) return { kind: "cancelled" };
        return { kind: "stopped", message: chapterFailureText(error) };
      }
      failed += 1;
      inARow += 1;
      if (inARow >= EMPTY_AUDIO_LIMIT) return { kind: "stopped", message: OMNIVOICE_STOPPED };
    }
  }
  return run.isCancelled() ? { kind: "cancelled" } : { kind: "finished", failed };
}

export function batchFinishedMessage(failed: number, bookTitle: string): string {
  if (failed === 0) return `Audiobook render finished for ${bookTitle}.`;
  return `Audiobook render finished with ${failed} failed ${failed === 1 ? "chapter" : "chapters"}. Completed chapters are saved; use Generate All to retry the failed ones.`;
}

// ------------------------------------------------------------------ export

export type BookFormat = "m4b" | "m4a" | "mp3";
export const BOOK_FORMATS: readonly BookFormat[] = ["m4b", "m4a", "mp3"];

/** The merge's sources and chapter marks: the rendered chapters, in book order. */
export function exportPlan(chapters: readonly AudiobookChapter[]) {
  const rendered = chapters.filter((chapter): chapter is AudiobookChapter & { result: AudioItem } => Boolean(chapter.result));
  return {
    sourcePaths: rendered.map((chapter) => chapter.result.output_path),
    chapters: rendered.map((chapter) => ({
      title: chapter.title,
      durationSeconds: Number(chapter.result.duration_seconds) > 0 ? Number(chapter.result.duration_seconds) : 0.001,
    })),
  };
}

/** A stored chapter item: its file moved into the book's folder and served by the engine from there. */
export async function persistChapterResult(
  item: AudioItem,
  bookId: string,
  chapterId: string,
  services: { desktop: boolean; persist: (sourcePath: string, bookId: string, chapterId: string) => Promise<string> },
): Promise<AudioItem> {
  if (!services.desktop) return item;
  const path = await services.persist(item.output_path, bookId, chapterId);
  return { ...item, output_path: path, audio_url: `/v1/source-audio-preview?path=${encodeURIComponent(path)}` };
}
