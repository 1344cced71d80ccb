// Cutting a book's text into chapters, and the titles found in it: headings
// (Markdown "#" to "###", "Chapter 4", "Part IV.") start chapters; text
// without headings is cut into runs of three paragraphs. Lengths count UTF-16
// code units, as everywhere in the interface.
import { newChapter, type AudiobookChapter } from "./audiobookTypes";

export interface BookSection {
  title: string;
  text: string;
}

const HEADING =
  /^(#{1,3}\s+.+|chapter\s+[\divxlc]+[:.\-\s].*|chapter\s+\d+[:.\-\s].*|part\s+[\divxlc]+[:.\-\s].*|part\s+\d+[:.\-\s].*)$/gim;
const PARAGRAPH_BREAK = /\n\s*\n/;
const PARAGRAPHS_PER_CHAPTER = 3;
const TITLE_LINE_LIMIT = 80;
const LEADING_NUMBER_SIGNS = /^#+\s*/;

export const FALLBACK_BOOK_TITLE = "Imported Book";

/** A heading line without its leading number signs and the white space after them. */
export function headingTitle(line: string): string {
  return line.replace(LEADING_NUMBER_SIGNS, "").trim();
}

function chaptersAtHeadings(text: string, starts: number[]): AudiobookChapter[] {
  const chapters: AudiobookChapter[] = [];
  starts.forEach((start, index) => {
    const slice = text.slice(start, starts[index + 1] ?? text.length).trim();
    const lineEnd = slice.indexOf("\n");
    const firstLine = lineEnd < 0 ? slice : slice.slice(0, lineEnd);
    const body = lineEnd < 0 ? "" : slice.slice(lineEnd + 1).trim();
    if (body) chapters.push(newChapter(headingTitle(firstLine), body));
  });
  return chapters;
}

function chaptersOfParagraphs(text: string): AudiobookChapter[] {
  const paragraphs = text
    .split(PARAGRAPH_BREAK)
    .map((paragraph) => paragraph.trim())
    .filter((paragraph) => paragraph !== "");
  if (paragraphs.length <= PARAGRAPHS_PER_CHAPTER) return [newChapter("Chapter 1", text)];
  const chapters: AudiobookChapter[] = [];
  for (let first = 0; first < paragraphs.length; first += PARAGRAPHS_PER_CHAPTER) {
    const run = paragraphs.slice(first, first + PARAGRAPHS_PER_CHAPTER);
    chapters.push(newChapter(`Chapter ${chapters.length + 1}`, run.join("\n\n")));
  }
  return chapters;
}

/**
 * The chapters of a plain-text or Markdown book. With headings, text before
 * the first heading and headings without text under them are left out, so
 * the list can be empty.
 */
export function splitTextIntoChapters(input: string): AudiobookChapter[] {
  const text = input.replace(/\r/g, "").trim();
  if (!text) return [newChapter("Chapter 1", "")];
  const starts = Array.from(text.matchAll(HEADING), (match) => match.index);
  return starts.length > 0 ? chaptersAtHeadings(text, starts) : chaptersOfParagraphs(text);
}

/** The file name without its last extension ("" when nothing is left). */
export function fileStem(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return dot < 0 ? fileName : fileName.slice(0, dot);
}

/** The first non-empty line when it is short enough to be a title, else the file's name. */
export function bookTitleFromText(fileName: string, text: string): string {
  const firstLine = text
    .split("\n")
    .map((line) => line.trim())
    .find((line) => line !== "");
  if (firstLine !== undefined && firstLine.length < TITLE_LINE_LIMIT) return firstLine.replace(LEADING_NUMBER_SIGNS, "");
  return fileStem(fileName) || FALLBACK_BOOK_TITLE;
}

/** An EPUB's sections as chapters; sections without text are left out, but a book always has a chapter. */
export function chaptersFromSections(sections: readonly BookSection[]): AudiobookChapter[] {
  const chapters: AudiobookChapter[] = [];
  sections.forEach((section, index) => {
    const text = section.text.trim();
    if (text) chapters.push(newChapter(section.title.trim() || `Chapter ${index + 1}`, text));
  });
  return chapters.length > 0 ? chapters : [newChapter("Chapter 1", "")];
}
