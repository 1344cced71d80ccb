// The audiobook library in web storage, and the book and chapter changes the
// page makes. Every change answers a new library; nothing here touches files.
import type { AudioItem } from "../../engine/types";
import { isDesktopApp, loadAudiobookText, saveAudiobookText } from "../../host/bridge";
import { formatClock } from "../parameters";
import { safeStorage } from "../safeStorage";
import { storageKeys } from "../storageKeys";
import { makeAudiobookId, newChapter, type AudiobookChapter, type AudiobookRecord, type ChapterStatus } from "./audiobookTypes";
import { BookTextStore, type BookTextFiles } from "./bookTexts";
import { splitTextIntoChapters } from "./chapterText";

export type Library = AudiobookRecord[];

export const SAMPLE_CHAPTER_TEXT =
  "Quenari turns long-form text into private, local narration on your computer.";

export function createSampleBook(now = Date.now()): AudiobookRecord {
  const chapter = newChapter("Chapter 1", SAMPLE_CHAPTER_TEXT);
  return {
    id: makeAudiobookId("book"),
    title: "Welcome Book",
    sourceName: "Sample",
    importedAt: now,
    activeChapterId: chapter.id,
    chapters: [chapter],
  };
}

export interface LoadedLibrary {
  books: Library;
  /** False when the storage refused the read: the stored library must then not be overwritten. */
  writable: boolean;
  /** Books whose chapter texts are still to be read from their files (`readBookTexts`). */
  textsToRead: string[];
}

/**
 * The stored library; a missing, empty or unreadable value gives a library of
 * the sample book. Chapters whose text is kept in their book's file hold ""
 * until that file is read, unless this run has read it already.
 */
export function loadAudiobookLibrary(now = Date.now()): LoadedLibrary {
  const read = safeStorage.readItem(storageKeys.audiobooks);
  if (!read.readable) return { books: [createSampleBook(now)], writable: false, textsToRead: [] };
  try {
    const parsed: unknown = JSON.parse(read.value ?? "");
    if (Array.isArray(parsed) && parsed.length > 0) {
      const { books, toRead } = bookTexts.completeStored(parsed as Library);
      return { books, writable: true, textsToRead: toRead };
    }
  } catch {
    // an unreadable value is replaced by the sample book
  }
  return { books: [createSampleBook(now)], writable: true, textsToRead: [] };
}

// Records are never changed in place (every change makes new objects), so a
// chapter's JSON can be kept and reused: writing the library after an edit
// serialises only what changed, not the whole text of every book again.
const chapterJson = new WeakMap<AudiobookChapter, string>();

function serializedChapter(chapter: AudiobookChapter): string {
  let json = chapterJson.get(chapter);
  if (json === undefined) {
    json = JSON.stringify(chapter);
    chapterJson.set(chapter, json);
  }
  return json;
}

/** Remembers chapters' JSON made elsewhere (by the import worker, next to the chapters it read). */
export function rememberChapterJson(chapters: readonly AudiobookChapter[], json: readonly string[]): void {
  chapters.forEach((chapter, index) => {
    if (json[index] !== undefined) chapterJson.set(chapter, json[index]);
  });
}

/** The library as one JSON array with every text in it, as `JSON.stringify` writes it up to the order of each book's keys. */
export function serializeLibrary(books: Library): string {
  return allTextsInline.serialise(books);
}

const allTextsInline = new BookTextStore(() => null, serializedChapter);

const hostTextFiles: BookTextFiles = { load: loadAudiobookText, save: saveAudiobookText };

/** Long books' chapter texts, kept in files of their own in the desktop app. */
export const bookTexts = new BookTextStore(() => (isDesktopApp() ? hostTextFiles : null), serializedChapter);

/**
 * Writes the library whole, at once or once the book text files it needs are
 * saved; false when a write made now left the storage with its previous copy.
 */
export function storeAudiobookLibrary(books: Library): boolean {
  return bookTexts.store(books, (text) => safeStorage.setItem(storageKeys.audiobooks, text));
}

/** Reads the files of books whose chapter texts are kept there (see `withBookTexts`). */
export const readBookTexts = (bookIds: readonly string[]) => bookTexts.read(bookIds);

export const LIBRARY_NOT_SAVED =
  "The audiobook library could not be saved because web storage is full. Your changes stay open until Quenari closes; delete a book or its generated audio to free space.";

// ------------------------------------------------------------------ updates

export function updateBook(books: Library, bookId: string, change: (book: AudiobookRecord) => AudiobookRecord): Library {
  return books.map((book) => (book.id === bookId ? change(book) : book));
}

export function updateChapter(
  books: Library,
  bookId: string,
  chapterId: string,
  change: (chapter: AudiobookChapter) => AudiobookChapter,
): Library {
  return updateBook(books, bookId, (book) => ({
    ...book,
    chapters: book.chapters.map((chapter) => (chapter.id === chapterId ? change(chapter) : chapter)),
  }));
}

/**
 * The library as a new run of the page finds it: a chapter stored as
 * "generating" whose render is not running (the app ended during it) goes
 * back to "completed" when it still has its earlier audio, else to "pending".
 * Books with no such chapter stay the same objects.
 */
export function withInterruptedRendersSettled(books: Library, isRendering: (bookId: string, chapterId: string) => boolean): Library {
  // Stored records are not checked further: anything that is not a book with chapters stays as it is.
  const interrupted = (book: AudiobookRecord, chapter: AudiobookChapter | null) =>
    chapter?.status === "generating" && !isRendering(book.id, chapter.id);
  return books.map((book) => {
    if (!Array.isArray(book?.chapters) || !book.chapters.some((chapter) => interrupted(book, chapter))) return book;
    const chapters = book.chapters.map((chapter) => {
      if (!interrupted(book, chapter)) return chapter;
      const { error: _cleared, ...rest } = chapter;
      return { ...rest, status: chapter.result ? ("completed" as const) : ("pending" as const) };
    });
    return { ...book, chapters };
  });
}

export function findChapter(books: Library, bookId: string, chapterId: string) {
  const book = books.find((candidate) => candidate.id === bookId);
  const chapter = book?.chapters.find((candidate) => candidate.id === chapterId);
  return book && chapter ? { book, chapter } : null;
}

/** The dragged chapter taken out and put at the index the target had; unknown or equal ids change nothing. */
export function moveChapter(chapters: readonly AudiobookChapter[], draggedId: string, targetId: string): AudiobookChapter[] {
  const from = chapters.findIndex((chapter) => chapter.id === draggedId);
  const to = chapters.findIndex((chapter) => chapter.id === targetId);
  if (from < 0 || to < 0 || from === to) return [...chapters];
  const next = [...chapters];
  const [dragged] = next.splice(from, 1);
  next.splice(to, 0, dragged);
  return next;
}

/** New text: a rendered chapter goes back to pending without its result; others keep status and error. */
export function withChapterText(chapter: AudiobookChapter, text: string): AudiobookChapter {
  if (!chapter.result) return { ...chapter, text };
  const { result: _dropped, ...rest } = chapter;
  return { ...rest, text, status: "pending" };
}

/** Every chapter pending, without result or error. */
export function withoutGeneratedAudio(book: AudiobookRecord): AudiobookRecord {
  return {
    ...book,
    chapters: book.chapters.map(({ id, title, text }) => ({ id, title, text, status: "pending" as const })),
  };
}

export function resultPaths(book: AudiobookRecord): string[] {
  return book.chapters.flatMap((chapter) => (chapter.result?.output_path ? [chapter.result.output_path] : []));
}

/** The book without the chapter; its first remaining chapter becomes active when it was. A last chapter stays. */
export function withoutChapter(book: AudiobookRecord, chapterId: string): AudiobookRecord {
  if (book.chapters.length <= 1) return book;
  const chapters = book.chapters.filter((chapter) => chapter.id !== chapterId);
  const activeChapterId = book.activeChapterId === chapterId ? (chapters[0]?.id ?? "") : book.activeChapterId;
  return { ...book, chapters, activeChapterId };
}

export function withNewChapter(book: AudiobookRecord): AudiobookRecord {
  const chapter = newChapter(`Chapter ${book.chapters.length + 1}`, "");
  return { ...book, chapters: [...book.chapters, chapter], activeChapterId: chapter.id };
}

/** A book typed into the create dialog: its cut chapters, or one chapter of the whole text. */
export function bookFromText(title: string, content: string, now = Date.now()): AudiobookRecord {
  const cut = content.trim() ? splitTextIntoChapters(content) : [];
  const chapters = cut.length > 0 ? cut : [newChapter("Chapter 1", content.trim())];
  return {
    id: makeAudiobookId("book"),
    title: title.trim() || "Untitled",
    sourceName: "Manual",
    importedAt: now,
    activeChapterId: chapters[0].id,
    chapters,
  };
}

export function createdMessage(book: AudiobookRecord): string {
  const count = book.chapters.length;
  return `Created ${book.title} with ${count} ${count === 1 ? "chapter" : "chapters"}.`;
}

// ------------------------------------------------------------------ display

export function chapterStatusLabel(status: ChapterStatus | string): string {
  if (status === "completed") return "Completed";
  if (status === "failed") return "Failed";
  if (status === "generating") return "Generating";
  return "Pending";
}

/** "{n} chapters" and the completed count, or a check mark when every chapter is completed. */
export function bookProgress(book: AudiobookRecord): { complete: boolean; label: string } {
  const completed = book.chapters.filter((chapter) => chapter.status === "completed").length;
  return { complete: completed === book.chapters.length, label: `${completed}/${book.chapters.length}` };
}

/** A result's length as minutes and two-digit seconds, at least one second. */
export function resultDuration(result: AudioItem): string {
  return formatClock(Math.max(1, Number(result.duration_seconds) || 0));
}

/** The reader header's length: the result's, or "~" and an estimate from the text. */
export function chapterLengthLabel(chapter: AudiobookChapter): string {
  if (chapter.result) return resultDuration(chapter.result);
  return `~${formatClock(Math.max(8, Math.round(chapter.text.length / 13)))}`;
}

/** The picture type of a cover file by its path. */
export function coverMimeType(path: string): string {
  const lower = path.toLowerCase();
  if (lower.endsWith(".png")) return "image/png";
  if (lower.endsWith(".webp")) return "image/webp";
  return "image/jpeg";
}
