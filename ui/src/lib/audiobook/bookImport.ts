// Turning a file into a new book: EPUBs through the EPUB reader, PDFs through
// the script importer's text extraction, anything else as UTF-8 text. The
// reading and cutting of a large book runs in a worker so the window stays
// responsive; the cover picture is stored through the host.
import { readBlob } from "../../host/bridge";
import { makeAudiobookId, type AudiobookChapter, type AudiobookRecord } from "./audiobookTypes";
import { bookTitleFromText, chaptersFromSections, splitTextIntoChapters } from "./chapterText";
import { readEpub, type EpubCover } from "./epubReader";
import { readFrontMatter } from "./frontMatter";
import { rememberChapterJson } from "./library";

/** A file read into a book, before it has an id or a stored cover. */
export interface ParsedBook {
  title: string;
  chapters: AudiobookChapter[];
  cover: EpubCover | null;
  /**
   * Every chapter's JSON one after another as UTF-8, with each one's length in
   * characters: made beside the chapters so the window need not serialise a
   * long book again, and moved from the worker as one buffer instead of copied.
   */
  chapterJson?: { bytes: Uint8Array; lengths: number[] };
}

export const EPUB_EXTENSIONS = ["epub", "epub3"];
/** What the import button and the drop target accept. */
export const IMPORT_ACCEPT = ".txt,.md,.text,.epub,.epub3,application/epub+zip,.pdf,application/pdf";
export const DROP_EXTENSIONS = ["txt", "text", "md", "markdown", "epub", "epub3", "pdf"];

/** The lower-cased text after the name's last point, or the whole name when it has none. */
export function importExtension(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return (dot < 0 ? fileName : fileName.slice(dot + 1)).toLowerCase();
}

export const isEpubName = (fileName: string) => EPUB_EXTENSIONS.includes(importExtension(fileName));
export const isPdfName = (fileName: string) => importExtension(fileName) === "pdf";

export const MARKDOWN_EXTENSIONS = ["md", "markdown"];
export const isMarkdownName = (fileName: string) => MARKDOWN_EXTENSIONS.includes(importExtension(fileName));

/**
 * A text book: chapters at its headings, the title from its first line or
 * the file name. A Markdown book's metadata block is left out of its text,
 * and the block's title, when it has one, is the book's.
 */
export function parseBookText(fileName: string, text: string): ParsedBook {
  const front = isMarkdownName(fileName) ? readFrontMatter(text) : null;
  const body = front ? front.body : text;
  return { title: front?.title || bookTitleFromText(fileName, body), chapters: splitTextIntoChapters(body), cover: null };
}

/**
 * A file's bytes as a book: an EPUB by its name, else UTF-8 text (a leading
 * byte-order mark dropped); rejects with the EPUB reader's error.
 */
export function parseBookBytes(fileName: string, bytes: Uint8Array, asText = !isEpubName(fileName)): ParsedBook {
  if (asText) return parseBookText(fileName, new TextDecoder("utf-8").decode(bytes));
  const epub = readEpub(fileName, bytes);
  const fullText = epub.sections.map((section) => `${section.title}\n\n${section.text}`).join("\n\n");
  return {
    title: epub.title || bookTitleFromText(fileName, fullText),
    chapters: chaptersFromSections(epub.sections),
    cover: epub.cover,
  };
}

// ------------------------------------------------------------ off the window

export type WorkerRequest = { fileName: string; bytes: Uint8Array; asText?: boolean };
export type WorkerAnswer = { ok: true; book: ParsedBook } | { ok: false; message: string };

/** The message a failure is shown with: its own message, or the thrown value as text. */
export function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function answerFor({ fileName, bytes, asText }: WorkerRequest): WorkerAnswer {
  try {
    const book = parseBookBytes(fileName, bytes, asText);
    const json = book.chapters.map((chapter) => JSON.stringify(chapter));
    const chapterJson = { bytes: new TextEncoder().encode(json.join("")), lengths: json.map((text) => text.length) };
    return { ok: true, book: { ...book, chapterJson } };
  } catch (error) {
    return { ok: false, message: failureText(error) };
  }
}

type WorkerFactory = () => Worker;
let workerFactory: WorkerFactory | null = null;

/** Installed by the page's entry where workers exist; without one the book is read in the window. */
export function setBookWorkerFactory(factory: WorkerFactory | null): void {
  workerFactory = factory;
}

function readInWorker(factory: WorkerFactory, request: WorkerRequest): Promise<WorkerAnswer> {
  return new Promise((resolve) => {
    const worker = factory();
    const finish = (answer: WorkerAnswer) => {
      worker.terminate();
      resolve(answer);
    };
    worker.onmessage = (event: MessageEvent<WorkerAnswer>) => finish(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      // The worker itself failed to start or crashed: read the book here instead.
      worker.terminate();
      resolve(answerFor(request));
    };
    worker.postMessage(request, [request.bytes.buffer]);
  });
}

function splitChapterJson({ bytes, lengths }: NonNullable<ParsedBook["chapterJson"]>): string[] {
  const all = new TextDecoder("utf-8").decode(bytes);
  let start = 0;
  return lengths.map((length) => all.slice(start, (start += length)));
}

/** Reads a file's bytes into a book, in a worker when one can be started. */
export async function parseBookInBackground(request: WorkerRequest): Promise<ParsedBook> {
  let answer: WorkerAnswer;
  if (workerFactory) {
    // The bytes move to the worker; keep a copy for the fallback in the window.
    const moved = { ...request, bytes: request.bytes.slice() };
    answer = await readInWorker(workerFactory, moved).catch(() => answerFor(request));
  } else {
    answer = answerFor(request);
  }
  if (!answer.ok) throw new Error(answer.message);
  const { chapterJson, ...book } = answer.book;
  if (chapterJson) rememberChapterJson(book.chapters, splitChapterJson(chapterJson));
  return book;
}

// ------------------------------------------------------------------ import

export interface ImportServices {
  /** Stores a cover picture for the book; null outside the desktop app. */
  saveCover: (bookId: string, image: Blob, extension: string) => Promise<string | null>;
  /** The text of a PDF, page by page, with progress texts. */
  readPdfText: (file: File, onMessage: (message: string) => void) => Promise<string>;
  onMessage: (message: string) => void;
  now?: () => number;
}

const COVER_TYPES: Readonly<Record<string, string>> = { png: "image/png", webp: "image/webp", jpg: "image/jpeg" };

async function readBytes(file: Blob): Promise<Uint8Array> {
  return new Uint8Array(await readBlob(file));
}

/** A file as a new library record, with its cover stored; rejects without side effects on the library. */
export async function importBookFile(file: File, services: ImportServices): Promise<AudiobookRecord> {
  services.onMessage(`Importing ${file.name}...`);
  const parsed = isPdfName(file.name)
    ? await parseBookInBackground({
        fileName: file.name,
        bytes: new TextEncoder().encode(await services.readPdfText(file, services.onMessage)),
        asText: true,
      })
    : await parseBookInBackground({ fileName: file.name, bytes: await readBytes(file) });
  const id = makeAudiobookId("book");
  let coverPath: string | null = null;
  if (parsed.cover) {
    const { bytes, extension } = parsed.cover;
    const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: COVER_TYPES[extension] });
    coverPath = await services.saveCover(id, blob, extension);
  }
  return {
    id,
    title: parsed.title,
    sourceName: file.name,
    importedAt: (services.now ?? Date.now)(),
    activeChapterId: "",
    chapters: parsed.chapters,
    ...(coverPath ? { coverPath } : {}),
  };
}
