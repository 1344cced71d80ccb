// The audiobook page's library: read from web storage when the page is shown,
// written back whole after every change, with the selected book. Async work
// (generation, import) reads the newest library through `current`.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AudiobookChapter, AudiobookRecord } from "../../lib/audiobook/audiobookTypes";
import {
  LIBRARY_NOT_SAVED,
  loadAudiobookLibrary,
  storeAudiobookLibrary,
  updateBook,
  updateChapter,
  type Library,
} from "../../lib/audiobook/library";

export function useAudiobookLibrary(onStatus: (text: string) => void) {
  const [loaded] = useState(loadAudiobookLibrary);
  const [books, setBooks] = useState<Library>(loaded.books);
  const [selectedBookId, setSelectedBookId] = useState("");
  const latest = useRef(books);
  const warned = useRef(false);
  const statusRef = useRef(onStatus);
  statusRef.current = onStatus;

  useEffect(() => {
    if (!loaded.writable) return;
    const stored = storeAudiobookLibrary(books);
    if (!stored && !warned.current) statusRef.current(LIBRARY_NOT_SAVED);
    warned.current = !stored;
  }, [books, loaded.writable]);

  const change = useCallback((next: (books: Library) => Library) => {
    latest.current = next(latest.current);
    setBooks(latest.current);
  }, []);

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
  }, [books, selectedBookId]);

  return {
    books,
    current: () => latest.current,
    change,
    changeBook,
    changeChapter,
    selectedBook,
    selectedBookId,
    setSelectedBookId,
  };
}

export type AudiobookLibrary = ReturnType<typeof useAudiobookLibrary>;
