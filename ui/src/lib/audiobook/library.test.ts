import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../../test-support/fakeHost";
import { withLimitedStorage, type LimitedStorage } from "../../test-support/limitedStorage";
import { storageKeys } from "../storageKeys";
import type { AudiobookChapter, AudiobookRecord } from "./audiobookTypes";
import {
  bookFromText,
  chapterLengthLabel,
  loadAudiobookLibrary,
  moveChapter,
  serializeLibrary,
  storeAudiobookLibrary,
  withChapterText,
  withInterruptedRendersSettled,
  withoutChapter,
} from "./library";

const chapter = (id: string, extra: Partial<AudiobookChapter> = {}): AudiobookChapter => ({
  id,
  title: id,
  text: `${id} text`,
  status: "pending",
  ...extra,
});
const item = (duration: number) => ({
  id: "i",
  engine: "kokoro",
  voice: "v",
  output_path: "/data/a.m4a",
  audio_url: "/a",
  sample_rate: 24000,
  duration_seconds: duration,
});

describe("the stored library", () => {
  let store: LimitedStorage;
  withLimitedStorage((created) => (store = created));

  it.each([
    ["nothing stored", null],
    ["an empty value", ""],
    ["a value that does not parse", "{not json"],
    ["an empty list", "[]"],
  ])("%s gives the sample book", (_name, stored) => {
    if (stored !== null) window.localStorage.setItem(storageKeys.audiobooks, stored);
    const { books, writable } = loadAudiobookLibrary(5);
    expect(writable).toBe(true);
    expect(books).toHaveLength(1);
    expect(books[0]).toMatchObject({ title: "Welcome Book", sourceName: "Sample", importedAt: 5 });
    expect(books[0].activeChapterId).toBe(books[0].chapters[0].id);
    expect(books[0].chapters[0]).toMatchObject({ title: "Chapter 1", status: "pending" });
  });

  it("a storage that refuses reads gives the sample book and forbids overwriting", () => {
    store.failReads = true;
    expect(loadAudiobookLibrary().writable).toBe(false);
  });

  it("a full storage keeps its previous copy whole instead of a cut one", () => {
    const book: AudiobookRecord = { ...bookFromText("Novel", "x".repeat(400)), chapters: [chapter("a")] };
    expect(storeAudiobookLibrary([book])).toBe(true);
    const before = window.localStorage.getItem(storageKeys.audiobooks);
    store.capacity = (before?.length ?? 0) + 100;
    const bigger = { ...book, chapters: [...book.chapters, chapter("b", { text: "y".repeat(5000) })] };
    expect(storeAudiobookLibrary([bigger])).toBe(false);
    expect(window.localStorage.getItem(storageKeys.audiobooks)).toBe(before);
    expect(loadAudiobookLibrary().books[0].chapters.map((c) => c.text)).toEqual(["a text"]);
  });

  it("a library of many long books outgrows web storage and survives a restart whole", async () => {
    // Web storage of the web view: about 2.6 million characters for every key together.
    store.capacity = 2_600_000;
    const files = new Map<string, string>();
    installFakeHost({
      save_audiobook_text: ({ bookId, text }: { bookId: string; text: string }) => {
        files.set(bookId, text);
        return `/data/audiobooks/${bookId}/text.json`;
      },
      load_audiobook_text: ({ bookId }: { bookId: string }) => files.get(bookId) ?? null,
    });
    const novel = (index: number) =>
      Array.from({ length: 30 }, (_, part) => `# Part ${part + 1}\n${`Chapter ${part} of novel ${index}. `.repeat(415)}`).join("\n");
    vi.resetModules();
    const firstRun = await import("./library");
    let library: AudiobookRecord[] = [];
    for (let index = 0; index < 13; index += 1) {
      library = [firstRun.bookFromText(`Novel ${index}`, novel(index)), ...library];
      expect(firstRun.storeAudiobookLibrary(library)).toBe(true);
      await vi.waitFor(() => expect(JSON.parse(store.getItem(storageKeys.audiobooks) ?? "[]")).toHaveLength(index + 1));
    }
    const characters = library.reduce((sum, book) => sum + book.chapters.reduce((part, c) => part + c.text.length, 0), 0);
    expect(characters).toBeGreaterThan(3_600_000); // thirteen books of about 285,000 characters

    vi.resetModules();
    const secondRun = await import("./library");
    const { withBookTexts } = await import("./bookTexts");
    const loaded = secondRun.loadAudiobookLibrary();
    expect(loaded.textsToRead).toHaveLength(13);
    const { texts, failed } = await secondRun.readBookTexts(loaded.textsToRead);
    expect(failed).toEqual([]);
    expect(withBookTexts(loaded.books, texts)).toEqual(
      library.map((book) => ({ ...book, textPath: `/data/audiobooks/${book.id}/text.json` })),
    );
    delete window.__QUENARI_INTERNALS__;
  });
});

describe("chapter changes", () => {
  const ids = (chapters: AudiobookChapter[]) => chapters.map((c) => c.id).join("");
  const abcd = ["A", "B", "C", "D"].map((id) => chapter(id));

  it.each([
    ["A", "C", "BCAD"],
    ["D", "B", "ADBC"],
    ["B", "B", "ABCD"],
    ["B", "gone", "ABCD"],
  ])("dragging %s onto %s gives %s", (dragged, target, expected) => {
    expect(ids(moveChapter(abcd, dragged, target))).toBe(expected);
  });

  it("editing a rendered chapter drops its result; a failed one keeps its status and error", () => {
    expect(withChapterText(chapter("a", { status: "completed", result: item(3) }), "new")).toEqual({
      id: "a", title: "a", text: "new", status: "pending",
    });
    expect(withChapterText(chapter("a", { status: "failed", error: "boom" }), "new")).toMatchObject({ status: "failed", error: "boom" });
  });

  it("a last chapter stays; deleting the active one activates the first remaining", () => {
    const book = { ...bookFromText("T", ""), chapters: abcd, activeChapterId: "A" };
    expect(withoutChapter({ ...book, chapters: [chapter("A")] }, "A").chapters).toHaveLength(1);
    const next = withoutChapter(book, "A");
    expect([ids(next.chapters), next.activeChapterId]).toEqual(["BCD", "B"]);
    expect(withoutChapter({ ...book, activeChapterId: "C" }, "A").activeChapterId).toBe("C");
  });
});

describe("chapters a render left generating", () => {
  const book = (id: string, chapters: AudiobookChapter[]): AudiobookRecord => ({
    id, title: id, sourceName: "Manual", importedAt: 0, activeChapterId: "", chapters,
  });

  it("go back to what they can show, except the one this run renders; other books stay the same objects", () => {
    const untouched = book("calm", [chapter("c1", { status: "completed", result: item(2) }), chapter("c2", { status: "failed", error: "boom" })]);
    const library = [
      book("b", [
        chapter("never", { status: "generating" }),
        chapter("again", { status: "generating", result: item(3) }),
        chapter("now", { status: "generating" }),
        chapter("done", { status: "completed", result: item(4) }),
      ]),
      untouched,
    ];
    const settled = withInterruptedRendersSettled(library, (bookId, chapterId) => bookId === "b" && chapterId === "now");
    expect(settled[0].chapters.map((c) => [c.id, c.status, c.result?.duration_seconds])).toEqual([
      ["never", "pending", undefined],
      ["again", "completed", 3],
      ["now", "generating", undefined],
      ["done", "completed", 4],
    ]);
    expect(settled[1]).toBe(untouched);
    // Records the page did not write are left as they are.
    const odd = [{ id: "x" }, null] as unknown as AudiobookRecord[];
    expect(withInterruptedRendersSettled(odd, () => false)).toEqual(odd);
  });
});

describe("bookFromText", () => {
  it.each([
    ["a title and blank content: one empty chapter", " Story ", "  ", "Story", [["Chapter 1", ""]]],
    ["no title: Untitled", "", "some words", "Untitled", [["Chapter 1", "some words"]]],
    ["headings cut chapters", "Book", "# One\nfirst\n# Two\nsecond", "Book", [["One", "first"], ["Two", "second"]]],
    ["headings alone: one chapter of the whole text", "Book", "# One\n# Two", "Book", [["Chapter 1", "# One\n# Two"]]],
  ])("%s", (_name, title, content, expectedTitle, expected) => {
    const book = bookFromText(title, content, 1);
    expect(book.title).toBe(expectedTitle);
    expect(book.chapters.map((c) => [c.title, c.text])).toEqual(expected);
    expect(book.activeChapterId).toBe(book.chapters[0].id);
  });
});

describe("chapterLengthLabel", () => {
  it.each([
    [chapter("a", { result: item(75.4) }), "1:15"],
    [chapter("a", { result: item(0.2) }), "0:01"],
    [chapter("a", { text: "x".repeat(1300) }), "~1:40"],
    [chapter("a", { text: "short" }), "~0:08"],
  ])("%#", (value, expected) => {
    expect(chapterLengthLabel(value)).toBe(expected);
  });
});

describe("serializeLibrary", () => {
  it("writes what JSON.stringify writes, also after a chapter changes", () => {
    const first = { ...bookFromText("A", "# One\nx\n# Two\ny", 1), coverPath: "/c.png" };
    const empty = { ...bookFromText("", "", 2), chapters: [] };
    const books = [first, empty];
    expect(JSON.parse(serializeLibrary(books))).toEqual(JSON.parse(JSON.stringify(books)));
    const edited = [{ ...first, chapters: [withChapterText(first.chapters[0], "changed \"text\""), first.chapters[1]] }, empty];
    expect(JSON.parse(serializeLibrary(edited))).toEqual(JSON.parse(JSON.stringify(edited)));
  });
});
