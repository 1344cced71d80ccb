// The audiobook page's library: read from web storage when the page is shown,
// written back whole after every change, with the selected book. Async work
// (generation, import) reads the newest library through `current`.
//
// A long book makes the stored value megabytes long, and writing it blocks the
// window for tens of milliseconds. So the write waits until the change has been
// drawn and the window is idle; changes made meanwhile are written together.
// Closing the page or the window writes what is still waiting at once; a
// generation still running after the page has gone writes its changes at
// once, so the page finds them when it opens again. The selected book is kept
// with the page's jobs and stays selected across visits. A chapter stored as
// "generating" whose render no longer runs (the app ended during it) is put
// back when the library is read.
//
// A long book's chapter texts are kept in a file of its own (see bookTexts):
// the first time the page is shown in a run, those files are read after the
// library itself, and the chapters take their texts when they arrive.
import { useCallback, useEffect, useRef, useState } from "react";
import { useJobRef, useKeptState } from "../../hooks/useJobState";
import type { AudiobookChapter, AudiobookRecord } from "../../lib/audiobook/audiobookTypes";
import { withBookTexts } from "../../lib/audiobook/bookTexts";
import { RENDERING_CHAPTER_KEY, type RenderingChapter } from "../../lib/audiobook/generation";
import {
  bookTexts,
  LIBRARY_NOT_SAVED,
  loadAudiobookLibrary,
  readBookTexts,
  storeAudiobookLibrary,
  updateBook,
  updateChapter,
  withInterruptedRendersSettled,
  type Library,
} from "../../lib/audiobook/library";
import type { JobStore } from "../../lib/jobs/jobStore";

export function useAudiobookLibrary(onStatus: (text: string) => void, jobs: JobStore) {
  const rendering = useJobRef<RenderingChapter | null>(jobs, RENDERING_CHAPTER_KEY, () => null);
  const [loaded] = useState(() => {
    // A chapter left "generating" by a render that no longer runs is put back; the one rendering now stays.
    const stored = loadAudiobookLibrary();
    const isRendering = (bookId: string, chapterId: string) =>
      rendering.current?.bookId === bookId && rendering.current.chapterId === chapterId;
    return { ...stored, books: withInterruptedRendersSettled(stored.books, isRendering) };
  });
  const [books, setBooks] = useState<Library>(loaded.books);
  const [selectedBookId, setSelectedBookId] = useKeptState(jobs, "audiobook.selectedBookId", "");
  const [textsPending, setTextsPending] = useState(loaded.textsToRead.length > 0);
  const latest = useRef(books);
  const mounted = useRef(false);
  const warned = useRef(false);
  const statusRef = useRef(onStatus);
  statusRef.current = onStatus;

  const writer = useRef<ReturnType<typeof idleWriter> | null>(null);
  if (writer.current === null) {
    const written = (stored: boolean) => {
      if (!stored && !warned.current) statusRef.current(LIBRARY_NOT_SAVED);
      warned.current = !stored;
    };
    bookTexts.onLaterWrite(written);
    writer.current = idleWriter((library: Library) => written(storeAudiobookLibrary(library)));
  }

  useEffect(() => {
    if (loaded.writable) writer.current?.schedule(books);
  }, [books, loaded.writable]);

  useEffect(() => {
    mounted.current = true;
    const flush = () => writer.current?.flush();
    window.addEventListener("pagehide", flush);
    return () => {
      mounted.current = false;
      window.removeEventListener("pagehide", flush);
      flush();
    };
  }, []);

  const change = useCallback(
    (next: (books: Library) => Library) => {
      latest.current = next(latest.current);
      setBooks(latest.current);
      if (!mounted.current && loaded.writable) {
        writer.current?.schedule(latest.current);
        writer.current?.flush();
      }
    },
    [loaded.writable],
  );

  useEffect(() => {
    if (loaded.textsToRead.length === 0) return;
    void readBookTexts(loaded.textsToRead).then(({ texts, failed }) => {
      change((all) => withBookTexts(all, texts));
      for (const { bookId, message } of failed) {
        const title = latest.current.find((book) => book.id === bookId)?.title ?? "a book";
        statusRef.current(`Could not read the chapter texts of ${title}: ${message}`);
      }
      setTextsPending(false);
    });
  }, [loaded, change]);

  const changeBook = useCallback(
    (bookId: string, next: (book: AudiobookRecord) => AudiobookRecord) => change((all) => updateBook(all, bookId, next)),
    [change],
  );

  const changeChapter = useCallback(
    (bookId: string, chapterId: string, next: (chapter: AudiobookChapter) => AudiobookChapter) =>
      change((all) => updateChapter(all, bookId, chapterId, next)),
    [change],
  );

  const selectedBook = books.find((book) => book.id === selectedBookId) ?? null;
  useEffect(() => {
    if (selectedBookId && !books.some((book) => book.id === selectedBookId)) setSelectedBookId("");
  }, [books, selectedBookId, setSelectedBookId]);

  return {
    books,
    /** The chapter texts of some books are still being read from their files. */
    textsPending,
    current: () => latest.current,
    change,
    changeBook,
    changeChapter,
    selectedBook,
    selectedBookId,
    setSelectedBookId,
  };
}

/** Runs `write` with the newest value once the window has drawn and is idle, or at once on `flush`. */
function idleWriter<T>(write: (value: T) => void) {
  let waiting: { value: T } | null = null;
  let timeout: number | null = null;
  let idle: number | null = null;
  const run = () => {
    timeout = idle = null;
    if (!waiting) return;
    const { value } = waiting;
    waiting = null;
    write(value);
  };
  return {
    schedule(value: T) {
      waiting = { value };
      if (timeout !== null || idle !== null) return;
      // The timeout lets the change be drawn first; the idle callback then waits for a quiet moment.
      timeout = window.setTimeout(() => {
        timeout = null;
        if (typeof window.requestIdleCallback === "function") {
          idle = window.requestIdleCallback(run, { timeout: IDLE_WRITE_LIMIT_MS });
        } else {
          run();
        }
      }, 0);
    },
    flush() {
      if (timeout !== null) window.clearTimeout(timeout);
      if (idle !== null) window.cancelIdleCallback(idle);
      run();
    },
  };
}

/** The longest a waiting library write is put off while the window stays busy. */
const IDLE_WRITE_LIMIT_MS = 1000;

export type AudiobookLibrary = ReturnType<typeof useAudiobookLibrary>;
