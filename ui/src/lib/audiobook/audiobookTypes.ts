// The audiobook library's records: a book is an ordered list of chapters of
// text, each rendered to speech on its own and stored with its audio item.
import type { AudioItem } from "../../engine/types";

export type ChapterStatus = "pending" | "generating" | "completed" | "failed";

export interface AudiobookChapter {
  id: string;
  title: string;
  text: string;
  status: ChapterStatus;
  /** The rendered chapter; its `output_path` is the chapter's stored file. */
  result?: AudioItem;
  error?: string;
}

export interface AudiobookRecord {
  id: string;
  title: string;
  /** The imported file's name, "Manual" for a book typed in, "Sample" for the sample book. */
  sourceName: string;
  /** Milliseconds since the Unix epoch. */
  importedAt: number;
  /** The chapter shown in the reader, or empty. */
  activeChapterId: string;
  chapters: AudiobookChapter[];
  /** Host path of the book's cover picture. */
  coverPath?: string;
  /** Host path of the file that keeps the book's chapter texts (a long book's, in the desktop app). */
  textPath?: string;
}

const ID_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";

/** The prefix, "-" and eight random characters of 0-9 and a-z. */
export function makeAudiobookId(prefix: string): string {
  let suffix = "";
  for (let index = 0; index < 8; index += 1) suffix += ID_ALPHABET[Math.floor(Math.random() * ID_ALPHABET.length)];
  return `${prefix}-${suffix}`;
}

export function newChapter(title: string, text: string): AudiobookChapter {
  return { id: makeAudiobookId("chapter"), title, text, status: "pending" };
}
