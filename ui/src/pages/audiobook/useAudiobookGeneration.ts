// Rendering chapters and exporting the book, with the progress the overlay
// shows: one chapter ("Generate") or every chapter without audio ("Generate
// All"), cancel, the time estimate, and the merge into one book file. A run
// lives in the page's job store: it goes on while the user is on another page
// and stops only on Cancel or a failure; the page shows it again on return.
import { useCallback, useEffect } from "react";
import { abortError, errorMessage, isAbortError } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import type { AudioItem } from "../../engine/types";
import {
  chooseAudioSavePath,
  deleteAudioFiles,
  isDesktopApp,
  mergeAudioFiles,
  persistAudiobookChapterAudio,
} from "../../host/bridge";
import { useJobRef, useJobState } from "../../hooks/useJobState";
import type { AudiobookChapter } from "../../lib/audiobook/audiobookTypes";
import {
  AudiobookGenerationError,
  audiobookExportName,
  batchFinishedMessage,
  CANCELLED_BATCH,
  CANCELLED_SINGLE,
  chapterFailureText,
  chapterRequest,
  estimateChapterSeconds,
  exportPlan,
  lateStoreOutcome,
  modelNotReadyMessage,
  NO_VOICE,
  pendingChapters,
  persistChapterResult,
  RENDERING_CHAPTER_KEY,
  runAudiobookTtsJob,
  runChapterBatch,
  secondsLeft,
  unlessAborted,
  type BookFormat,
  type RenderingChapter,
} from "../../lib/audiobook/generation";
import { findChapter } from "../../lib/audiobook/library";
import type { JobStore } from "../../lib/jobs/jobStore";
import { notifyExportComplete } from "../../lib/export/exportAudio";
import type { SpeechSettings } from "../../lib/speech/speechRequest";
import { preprocessText, type TextOptions } from "../../lib/text/preprocess";
import type { AudiobookLibrary } from "./useAudiobookLibrary";

export interface StepProgress {
  active: boolean;
  current: number;
  total: number;
  message: string;
}

const IDLE: StepProgress = { active: false, current: 0, total: 0, message: "" };
const TICK_MS = 250;

export interface GenerationInputs {
  library: AudiobookLibrary;
  settings: SpeechSettings;
  textOptions: TextOptions;
  voiceId: string | null;
  ready: boolean;
  modelName: string;
  onStatus: (text: string) => void;
  onPlay: (item: AudioItem) => void;
}

function withoutError(chapter: AudiobookChapter): AudiobookChapter {
  const { error: _cleared, ...rest } = chapter;
  return rest;
}

export function useAudiobookGeneration(inputs: GenerationInputs, jobs: JobStore) {
  // The newest inputs, also for a run started during an earlier visit to the page.
  const latest = useJobRef(jobs, "audiobook.inputs", () => inputs);
  latest.current = inputs;
  const [progress, setProgressState] = useJobState<StepProgress>(jobs, "audiobook.progress", IDLE);
  const [exportProgress, setExportProgress] = useJobState<StepProgress>(jobs, "audiobook.exportProgress", IDLE);
  const [jobPercent, setJobPercent] = useJobState(jobs, "audiobook.jobPercent", 0);
  const [banner, setBanner] = useJobState(jobs, "audiobook.banner", "");
  const [elapsed, setElapsed] = useJobState(jobs, "audiobook.elapsed", 0);
  const [estimate, setEstimate] = useJobState<number | null>(jobs, "audiobook.estimate", null);
  const run = useJobRef(jobs, "audiobook.run", () => ({
    cancelled: false,
    jobId: null as string | null,
    controller: null as AbortController | null,
    start: 0,
    planned: null as number | null,
    progress: IDLE,
    /** Ends once the stores that outlived their cancelled renders are settled. */
    settling: Promise.resolve() as Promise<unknown>,
  }));
  const rendering = useJobRef<RenderingChapter | null>(jobs, RENDERING_CHAPTER_KEY, () => null);

  const setProgress = useCallback(
    (next: StepProgress) => {
      run.current.progress = next;
      setProgressState(next);
    },
    [run, setProgressState],
  );

  // Elapsed time and the estimate left, every 250 ms while a generation runs.
  const { active: running, current: chaptersDone, total: chaptersPlanned } = progress;
  useEffect(() => {
    if (!running) return;
    const tick = () => {
      const seconds = Math.max(0, (Date.now() - run.current.start) / 1000);
      setElapsed(seconds);
      setEstimate(secondsLeft(seconds, chaptersDone, chaptersPlanned, run.current.planned));
    };
    tick();
    const timer = window.setInterval(tick, TICK_MS);
    return () => window.clearInterval(timer);
  }, [running, chaptersDone, chaptersPlanned, run, setElapsed, setEstimate]);

  // The library the page shows now: a chapter's outcome lands there even when
  // the page was left and opened again while the chapter rendered.
  const changeChapter = useCallback(
    (bookId: string, chapterId: string, next: (chapter: AudiobookChapter) => AudiobookChapter) =>
      latest.current.library.changeChapter(bookId, chapterId, next),
    [latest],
  );

  // A chapter's store that ended after its render was cancelled: its file is
  // taken as the chapter's audio only where the chapter already names that
  // file (the store replaced its earlier audio), else removed. The next store
  // waits until this is done, so it never meets a file being settled.
  const settleLateStore = useCallback(
    (late: Promise<AudioItem>, bookId: string, chapterId: string) => {
      const settled = late.then(
        (stored) => {
          const now = findChapter(latest.current.library.current(), bookId, chapterId)?.chapter ?? null;
          if (lateStoreOutcome(now, stored) === "adopt") {
            changeChapter(bookId, chapterId, (chapter) => ({ ...chapter, result: stored }));
            return;
          }
          return deleteAudioFiles([stored.output_path]).catch(() => undefined);
        },
        () => undefined, // nothing was stored
      );
      run.current.settling = run.current.settling.then(() => settled).catch(() => undefined);
    },
    [changeChapter, latest, run],
  );

  const generateChapter = useCallback(async (bookId: string, chapterId: string, seedOffset: number): Promise<AudioItem | null> => {
    const found = findChapter(latest.current.library.current(), bookId, chapterId);
    if (!found) return null;
    const title = found.chapter.title;
    rendering.current = { bookId, chapterId };
    changeChapter(bookId, chapterId, (chapter) => ({ ...withoutError(chapter), status: "generating" }));
    try {
      const { ready, voiceId, modelName, settings, textOptions } = latest.current;
      if (!ready) throw new AudiobookGenerationError(modelNotReadyMessage(modelName));
      if (!voiceId) throw new AudiobookGenerationError(NO_VOICE);
      const request = chapterRequest(settings, preprocessText(found.chapter.text, textOptions), voiceId, seedOffset);
      const controller = new AbortController();
      run.current.controller = controller;
      const item = await runAudiobookTtsJob(request, {
        client: localBackend,
        controller,
        isCancelled: () => run.current.cancelled,
        onJobId: (id) => (run.current.jobId = id),
        onPercent: setJobPercent,
      });
      if (run.current.progress.active) setProgress({ ...run.current.progress, message: "Finalizing audio..." });
      await run.current.settling;
      if (controller.signal.aborted || run.current.cancelled) {
        // Cancelled as the job ended: its audio is not the chapter's.
        void deleteAudioFiles([item.output_path]).catch(() => undefined);
        throw abortError("Audiobook generation cancelled");
      }
      const storing = persistChapterResult(item, bookId, chapterId, {
        desktop: isDesktopApp(),
        persist: persistAudiobookChapterAudio,
      });
      // The host's store cannot be stopped: a cancel ends the wait, and what it stores is settled afterwards.
      const stored = await unlessAborted(storing, controller.signal, (late) => settleLateStore(late, bookId, chapterId));
      changeChapter(bookId, chapterId, (chapter) => ({ ...withoutError(chapter), status: "completed", result: stored }));
      return stored;
    } catch (error) {
      if (isAbortError(error)) {
        changeChapter(bookId, chapterId, (chapter) => ({ ...withoutError(chapter), status: "pending" }));
      } else {
        const text = chapterFailureText(error);
        changeChapter(bookId, chapterId, (chapter) => ({ ...chapter, status: "failed", error: text }));
        setBanner(`${title}: ${text}`);
      }
      throw error;
    } finally {
      run.current.controller = null;
      run.current.jobId = null;
      rendering.current = null;
    }
  }, [changeChapter, latest, rendering, run, setBanner, setJobPercent, setProgress, settleLateStore]);

  const begin = useCallback(
    (planned: number, initial: StepProgress) => {
      Object.assign(run.current, { cancelled: false, start: Date.now(), planned });
      setBanner("");
      setElapsed(0);
      setEstimate(planned);
      setJobPercent(0);
      setProgress(initial);
    },
    [run, setBanner, setElapsed, setEstimate, setJobPercent, setProgress],
  );

  const end = useCallback(() => {
    Object.assign(run.current, { cancelled: false, start: 0, planned: null });
    setElapsed(0);
    setEstimate(null);
    setJobPercent(0);
    setProgress(IDLE);
  }, [run, setElapsed, setEstimate, setJobPercent, setProgress]);

  const generateActiveChapter = useCallback(async () => {
    const { library, onStatus, onPlay } = latest.current;
    const book = library.selectedBook;
    const chapter = book?.chapters.find((candidate) => candidate.id === book.activeChapterId);
    if (!book || !chapter || run.current.progress.active) return;
    onStatus(`Generating ${chapter.title}...`);
    begin(estimateChapterSeconds(chapter), { active: true, current: 0, total: 1, message: `Generating Chapter: ${chapter.title}` });
    try {
      const item = await generateChapter(book.id, chapter.id, 0);
      if (item) {
        setProgress({ active: true, current: 1, total: 1, message: "Finalizing audio..." });
        onPlay(item);
        latest.current.onStatus(`${chapter.title} generated.`);
      }
    } catch (error) {
      latest.current.onStatus(isAbortError(error) ? CANCELLED_SINGLE : chapterFailureText(error));
    } finally {
      end();
    }
  }, [begin, end, generateChapter, latest, run, setProgress]);

  const generateAllChapters = useCallback(async () => {
    const { library, onStatus } = latest.current;
    const book = library.selectedBook;
    if (!book || run.current.progress.active) return;
    const pending = pendingChapters(book.chapters);
    if (pending.length === 0) {
      onStatus("All audiobook chapters are already generated.");
      return;
    }
    const count = book.chapters.length;
    const done = count - pending.length;
    const planned = pending.reduce((sum, item) => sum + estimateChapterSeconds(item.chapter), 0);
    begin(planned, { active: true, current: done, total: count, message: "Preparing chapters..." });
    try {
      const outcome = await runChapterBatch(pending, {
        engine: latest.current.settings.engine,
        isCancelled: () => run.current.cancelled,
        onChapter: ({ chapter }, position) => {
          setJobPercent(0);
          setProgress({ active: true, current: done + position + 1, total: count, message: `Generating Chapter: ${chapter.title}` });
        },
        generate: ({ chapter, index }) => generateChapter(book.id, chapter.id, index),
      });
      const status = latest.current.onStatus;
      if (outcome.kind === "cancelled") status(CANCELLED_BATCH);
      else if (outcome.kind === "stopped") status(outcome.message);
      else if (outcome.kind === "finished") {
        setProgress({ active: true, current: count, total: count, message: "Finalizing audiobook..." });
        status(batchFinishedMessage(outcome.failed, book.title));
      }
    } finally {
      end();
    }
  }, [begin, end, generateChapter, latest, run, setJobPercent, setProgress]);

  const cancelAudiobookGeneration = useCallback(() => {
    run.current.cancelled = true;
    const id = run.current.jobId;
    run.current.jobId = null;
    if (id) void localBackend.cancelGenerateJob(id).catch(() => undefined);
    run.current.controller?.abort();
    latest.current.onStatus(CANCELLED_SINGLE);
  }, [latest, run]);

  const exportAudiobook = useCallback(async (format: BookFormat) => {
    const { library, onStatus } = latest.current;
    const book = library.selectedBook;
    if (!book) return;
    const plan = exportPlan(book.chapters);
    if (plan.sourcePaths.length === 0) {
      onStatus("Generate at least one chapter before exporting the book.");
      return;
    }
    const upper = format.toUpperCase();
    try {
      const path = await chooseAudioSavePath(audiobookExportName(book.title, format));
      if (!path) {
        onStatus("Audiobook export cancelled.");
        return;
      }
      setExportProgress({ active: true, current: 1, total: 3, message: `Preparing ${upper} export...` });
      setExportProgress({ active: true, current: 2, total: 3, message: `Writing ${upper} audiobook...` });
      await mergeAudioFiles(plan.sourcePaths, path, format, {
        title: book.title,
        chapters: plan.chapters,
        coverPath: book.coverPath ?? null,
      });
      setExportProgress({ active: true, current: 3, total: 3, message: "Finalizing export..." });
      notifyExportComplete(path);
      latest.current.onStatus(`Exported merged audiobook for ${book.title}.`);
    } catch (error) {
      latest.current.onStatus(errorMessage(error));
    } finally {
      setExportProgress(IDLE);
    }
  }, [latest, setExportProgress]);

  return {
    progress,
    exportProgress,
    jobPercent,
    elapsed,
    estimate,
    banner,
    dismissBanner: () => setBanner(""),
    generating: progress.active,
    generateActiveChapter,
    generateAllChapters,
    cancelAudiobookGeneration,
    exportAudiobook,
  };
}
