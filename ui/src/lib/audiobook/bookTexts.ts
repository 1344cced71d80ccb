// Where the audiobook library is kept. Web storage holds the library under
// its one key, as ever; but its size is bounded, so in the desktop app a long
// book's chapter texts live in a file of the book's own under the data root,
// and its chapters are stored without their text.
//
// A text leaves web storage only once its file holds it: a changed text is
// saved to the file first, and the library is written to web storage after
// that save (or in its place, with the text inline, when the save fails). On
// reading, a chapter that has its text in web storage keeps it; the others
// take theirs from the book's file, read once per run and then kept here.
import type { AudiobookChapter, AudiobookRecord } from "./audiobookTypes";

export interface BookTextFiles {
  /** The text last saved for the book, or null when none was. */
  load(bookId: string): Promise<string | null>;
  /** Saves the book's text; answers the file's path. */
  save(bookId: string, text: string): Promise<string>;
}

/** A book whose chapter texts together are longer than this keeps them in its file. */
export const FILE_TEXT_THRESHOLD = 20_000;

type Library = readonly AudiobookRecord[];
type Texts = ReadonlyMap<string, string>;

export interface LoadedTexts {
  /** By book id, each book's chapter texts by chapter id. */
  texts: Map<string, Texts>;
  /** Books whose file could not be read, with the reason. */
  failed: { bookId: string; message: string }[];
}

const textLength = (book: AudiobookRecord) => book.chapters.reduce((total, chapter) => total + chapter.text.length, 0);

function textsOf(book: AudiobookRecord): Map<string, string> {
  return new Map(book.chapters.map((chapter) => [chapter.id, chapter.text]));
}

function sameTexts(book: AudiobookRecord, saved: Texts | undefined): boolean {
  return !!saved && saved.size === book.chapters.length && book.chapters.every((chapter) => saved.get(chapter.id) === chapter.text);
}

/** The file's content: the chapter texts by chapter id, in book order. */
export function bookTextFile(book: AudiobookRecord): string {
  return JSON.stringify({ bookId: book.id, chapters: Object.fromEntries(textsOf(book)) });
}

/** The chapter texts a book's file holds; throws when it is not such a file. */
export function parseBookTextFile(text: string): Map<string, string> {
  const parsed: unknown = JSON.parse(text);
  const chapters = (parsed as { chapters?: unknown } | null)?.chapters;
  if (!chapters || typeof chapters !== "object" || Array.isArray(chapters)) throw new Error("The file holds no chapter texts.");
  const texts = new Map<string, string>();
  for (const [id, value] of Object.entries(chapters)) {
    if (typeof value === "string") texts.set(id, value);
  }
  return texts;
}

// Records never change in place, so a chapter's stored JSON (without its text) is made once.
const textlessJson = new WeakMap<AudiobookChapter, string>();

function chapterWithoutText(chapter: AudiobookChapter): string {
  let json = textlessJson.get(chapter);
  if (json === undefined) {
    const { text: _inFile, ...rest } = chapter;
    json = JSON.stringify(rest);
    textlessJson.set(chapter, json);
  }
  return json;
}

interface SaveSlot {
  running: boolean;
  next: AudiobookRecord | null;
}

export class BookTextStore {
  /** By book id, what each book's file holds, as last read or saved. */
  private readonly inFile = new Map<string, Texts>();
  private readonly paths = new Map<string, string>();
  /** Books whose texts are in their file but not here (not read yet, or unreadable): their chapters hold "". */
  private readonly unread = new Set<string>();
  private readonly saves = new Map<string, SaveSlot>();
  private latest: { books: Library; write: (books: Library) => boolean } | null = null;
  private writeWaits = false;
  private laterWriteListener: (written: boolean) => void = () => undefined;

  /**
   * `files` answers the host's text files, or null outside the desktop app;
   * `chapterJson` answers a chapter's JSON with its text.
   */
  constructor(
    private readonly files: () => BookTextFiles | null,
    private readonly chapterJson: (chapter: AudiobookChapter) => string = (chapter) => JSON.stringify(chapter),
  ) {}

  /** Told whether a library write that waited for file saves went through. */
  onLaterWrite(listener: (written: boolean) => void): void {
    this.laterWriteListener = listener;
  }

  /** The path of the book's text file, when it has one. */
  textPath(bookId: string): string | undefined {
    return this.paths.get(bookId);
  }

  /** Whether some of the book's texts are still only in its file. */
  isUnread(bookId: string): boolean {
    return this.unread.has(bookId);
  }

  /**
   * Completes stored records: chapters stored without text take it from what
   * this run already read of the book's file; otherwise they hold "" and the
   * book is answered among the ones to read.
   */
  completeStored(records: AudiobookRecord[]): { books: AudiobookRecord[]; toRead: string[] } {
    const toRead: string[] = [];
    const books = records.map((record) => {
      if (typeof record !== "object" || record === null) return record;
      if (typeof record.textPath === "string") this.paths.set(record.id, record.textPath);
      const chapters = Array.isArray(record.chapters) ? record.chapters : [];
      if (chapters.every((chapter) => typeof chapter?.text === "string")) return record;
      const saved = this.inFile.get(record.id);
      if (!saved) {
        this.unread.add(record.id);
        toRead.push(record.id);
      }
      return {
        ...record,
        chapters: chapters.map((chapter) =>
          typeof chapter?.text === "string" ? chapter : { ...chapter, text: saved?.get(chapter?.id) ?? "" },
        ),
      };
    });
    return { books, toRead };
  }

  /** Reads the books' files; a book whose file cannot be read stays unread this run. */
  async read(bookIds: readonly string[]): Promise<LoadedTexts> {
    const loaded: LoadedTexts = { texts: new Map(), failed: [] };
    const files = this.files();
    await Promise.all(
      bookIds.map(async (bookId) => {
        try {
          if (!files) throw new Error("Audiobook text files are only available in the desktop app.");
          const text = await files.load(bookId);
          if (text === null) throw new Error("Its text file is missing.");
          const texts = parseBookTextFile(text);
          this.inFile.set(bookId, texts);
          this.unread.delete(bookId);
          loaded.texts.set(bookId, texts);
        } catch (error) {
          loaded.failed.push({ bookId, message: error instanceof Error ? error.message : String(error) });
        }
      }),
    );
    return loaded;
  }

  /**
   * Writes the library with `write` (the web-storage write of the serialised
   * text): at once, or once the file saves it needs first have ended. Answers
   * false only when a write made now was refused.
   */
  store(books: Library, write: (serialised: string) => boolean): boolean {
    const writeLibrary = (current: Library) => write(this.serialise(current));
    this.latest = { books, write: writeLibrary };
    if (this.files()) {
      for (const book of books) {
        if (this.keepsTextInFile(book) && !sameTexts(book, this.inFile.get(book.id))) this.queueSave(book);
      }
    }
    if (this.saves.size > 0) {
      this.writeWaits = true;
      return true;
    }
    return writeLibrary(books);
  }

  /** Forgets a deleted book. */
  forget(bookId: string): void {
    this.inFile.delete(bookId);
    this.paths.delete(bookId);
    this.unread.delete(bookId);
  }

  /** The library as web storage keeps it: chapters whose file holds their text are stored without it. */
  serialise(books: Library): string {
    const parts = books.map((book) => {
      const saved = this.inFile.get(book.id);
      const unread = this.unread.has(book.id);
      const path = this.paths.get(book.id);
      const { chapters, ...fields } = path ? { ...book, textPath: path } : book;
      const head = JSON.stringify(fields).slice(0, -1);
      const stored = chapters.map((chapter) =>
        (saved && saved.get(chapter.id) === chapter.text) || (unread && chapter.text === "")
          ? chapterWithoutText(chapter)
          : this.chapterJson(chapter),
      );
      return `${head}${head.length > 1 ? "," : ""}"chapters":[${stored.join(",")}]}`;
    });
    return `[${parts.join(",")}]`;
  }

  private keepsTextInFile(book: AudiobookRecord): boolean {
    if (this.unread.has(book.id)) return false;
    return this.paths.has(book.id) || this.inFile.has(book.id) || textLength(book) > FILE_TEXT_THRESHOLD;
  }

  private queueSave(book: AudiobookRecord): void {
    const slot = this.saves.get(book.id) ?? { running: false, next: null };
    slot.next = book;
    this.saves.set(book.id, slot);
    if (!slot.running) this.runSave(book.id, slot);
  }

  private runSave(bookId: string, slot: SaveSlot): void {
    const book = slot.next;
    const files = this.files();
    if (!book || !files) return;
    slot.next = null;
    slot.running = true;
    files
      .save(bookId, bookTextFile(book))
      .then(
        (path) => {
          this.inFile.set(bookId, textsOf(book));
          if (path) this.paths.set(bookId, path);
        },
        (error: unknown) => console.error(`[audiobooks] Could not keep the text of "${book.title}" in its file:`, error),
      )
      .finally(() => {
        slot.running = false;
        if (slot.next) {
          this.runSave(bookId, slot);
          return;
        }
        this.saves.delete(bookId);
        if (this.saves.size === 0 && this.writeWaits && this.latest) {
          this.writeWaits = false;
          this.laterWriteListener(this.latest.write(this.latest.books));
        }
      });
  }
}

/** The book texts fill the chapters that still hold "" for want of them. */
export function withBookTexts(books: Library, texts: ReadonlyMap<string, Texts>): AudiobookRecord[] {
  return books.map((book) => {
    const saved = texts.get(book.id);
    if (!saved) return book;
    return {
      ...book,
      chapters: book.chapters.map((chapter) =>
        chapter.text === "" && saved.get(chapter.id) ? { ...chapter, text: saved.get(chapter.id)! } : chapter,
      ),
    };
  });
}
