import { describe, expect, it, vi } from "vitest";
import type { AudiobookChapter, AudiobookRecord } from "./audiobookTypes";
import { BookTextStore, FILE_TEXT_THRESHOLD, withBookTexts, type BookTextFiles } from "./bookTexts";

const chapter = (id: string, text: string, extra: Partial<AudiobookChapter> = {}): AudiobookChapter => ({
  id,
  title: id,
  text,
  status: "pending",
  ...extra,
});
const book = (id: string, chapters: AudiobookChapter[]): AudiobookRecord => ({
  id,
  title: `Title ${id}`,
  sourceName: "Manual",
  importedAt: 1,
  activeChapterId: "",
  chapters,
});
const long = (id: string) => book(id, [chapter(`${id}-1`, "a".repeat(FILE_TEXT_THRESHOLD)), chapter(`${id}-2`, "b".repeat(50))]);

/** The host's text files in memory; saves can be held open or refused. */
class FakeFiles implements BookTextFiles {
  files = new Map<string, string>();
  saves: string[] = [];
  hold = false;
  refuse = false;
  refuseLoads = false;
  private held: (() => void)[] = [];

  load = async (bookId: string) => {
    if (this.refuseLoads) throw new Error("Permission denied (os error 13)");
    return this.files.get(bookId) ?? null;
  };

  save = async (bookId: string, text: string) => {
    this.saves.push(bookId);
    if (this.hold) await new Promise<void>((resolve) => this.held.push(resolve));
    if (this.refuse) throw new Error("No space left on device (os error 28)");
    this.files.set(bookId, text);
    return `/data/audiobooks/${bookId}/text.json`;
  };

  async release() {
    while (this.held.length) this.held.shift()!();
    for (let turn = 0; turn < 5; turn += 1) await Promise.resolve();
  }
}

/** Web storage of one value, and a store as one run of the app sees them. */
function run(files: FakeFiles | null, stored: { value: string | null }) {
  const texts = new BookTextStore(() => files);
  const writes: string[] = [];
  const store = (books: AudiobookRecord[]) =>
    texts.store(books, (text) => {
      writes.push(text);
      stored.value = text;
      return true;
    });
  const load = async () => {
    const { books, toRead } = texts.completeStored(JSON.parse(stored.value!));
    const { texts: read, failed } = await texts.read(toRead);
    return { books: withBookTexts(books, read), toRead, failed };
  };
  return { texts, writes, store, load };
}

const textOf = (books: AudiobookRecord[]) => books.map((entry) => entry.chapters.map((part) => part.text));
const inlineTexts = (value: string | null) =>
  (JSON.parse(value!) as AudiobookRecord[]).map((entry) => entry.chapters.map((part) => part.text ?? null));

describe("book texts", () => {
  it("a long book's texts leave web storage only once its file holds them, and come back after a restart", async () => {
    const files = new FakeFiles();
    files.hold = true;
    const stored = { value: null as string | null };
    const first = run(files, stored);
    const library = [long("big"), book("small", [chapter("s-1", "short text")])];
    expect(first.store(library)).toBe(true);
    expect(first.writes).toEqual([]); // waiting for the file
    await files.release();
    expect(files.saves).toEqual(["big"]);
    expect(inlineTexts(stored.value)).toEqual([[null, null], ["short text"]]);
    expect(JSON.parse(stored.value!)[0].textPath).toBe("/data/audiobooks/big/text.json");

    // A status change writes web storage at once and saves no file; a text edit saves the file again.
    const rendered = [{ ...library[0], chapters: [{ ...library[0].chapters[0], status: "completed" as const }, library[0].chapters[1]] }, library[1]];
    first.store(rendered);
    expect(first.writes).toHaveLength(2);
    expect(files.saves).toHaveLength(1);

    const restart = run(files, stored);
    const { books, toRead } = await restart.load();
    expect(toRead).toEqual(["big"]);
    expect(textOf(books)).toEqual(textOf(library));
    expect(books[0].chapters[0].status).toBe("completed");
    expect(restart.texts.textPath("big")).toBe("/data/audiobooks/big/text.json");
  });

  it("an earlier library with every text in web storage moves the long ones to files and loses nothing", async () => {
    const files = new FakeFiles();
    const library = [long("a"), long("b"), book("c", [chapter("c-1", "kept inline")])];
    const stored = { value: JSON.stringify(library) as string | null };
    const upgraded = run(files, stored);
    const { books, toRead } = await upgraded.load();
    expect(toRead).toEqual([]);
    upgraded.store(books);
    await files.release();
    expect(inlineTexts(stored.value)).toEqual([[null, null], [null, null], ["kept inline"]]);
    expect(textOf((await run(files, stored).load()).books)).toEqual(textOf(library));
  });

  it("edits while a save runs lead to one more save of the latest text", async () => {
    const files = new FakeFiles();
    files.hold = true;
    const stored = { value: null as string | null };
    const { store } = run(files, stored);
    const edit = (text: string) => [book("big", [chapter("c", "x".repeat(FILE_TEXT_THRESHOLD) + text)])];
    store(edit("1"));
    store(edit("2"));
    store(edit("3"));
    await files.release();
    await files.release();
    expect(files.saves).toEqual(["big", "big"]);
    expect(JSON.parse(files.files.get("big")!).chapters.c.endsWith("3")).toBe(true);
    expect(inlineTexts(stored.value)).toEqual([[null]]);
  });

  it("a refused save keeps the text in web storage; an unreadable file keeps its chapters pointing at it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const files = new FakeFiles();
    files.refuse = true;
    const stored = { value: null as string | null };
    const library = [long("big")];
    run(files, stored).store(library);
    await files.release();
    expect(textOf(JSON.parse(stored.value!))).toEqual(textOf(library));

    files.refuse = false;
    const saved = run(files, stored);
    saved.store(library);
    await files.release();
    expect(inlineTexts(stored.value)).toEqual([[null, null]]);

    files.refuseLoads = true;
    const unreadable = run(files, stored);
    const { books, failed } = await unreadable.load();
    expect(failed).toEqual([{ bookId: "big", message: "Permission denied (os error 13)" }]);
    expect(textOf(books)).toEqual([["", ""]]);
    // Its other changes are kept, its text stays in the file, and nothing overwrites the file.
    const renamed = [{ ...books[0], title: "Renamed" }];
    unreadable.store(renamed);
    expect(inlineTexts(stored.value)).toEqual([[null, null]]);
    expect(JSON.parse(stored.value!)[0].title).toBe("Renamed");
    expect(files.saves).toEqual(["big", "big"]);
  });

  it("outside the desktop app every text stays in web storage", () => {
    const stored = { value: null as string | null };
    const library = [long("big")];
    run(null, stored).store(library);
    expect(JSON.parse(stored.value!)).toEqual(library);
  });
});
