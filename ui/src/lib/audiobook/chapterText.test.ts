import { describe, expect, it } from "vitest";
import { bookTitleFromText, chaptersFromSections, splitTextIntoChapters } from "./chapterText";

const cut = (text: string) => splitTextIntoChapters(text).map(({ title, text: body }) => [title, body]);
const paragraphs = (count: number) => Array.from({ length: count }, (_, index) => `Paragraph ${index + 1}.`);

describe("splitTextIntoChapters", () => {
  it.each([
    ["Markdown headings; the preface is left out", "Preface.\n\n# One\nFirst text.\n\n# Two\nSecond text.", [["One", "First text."], ["Two", "Second text."]]],
    ["a fourth-level heading is text, a third-level one a heading", "### Shallow\nA\n#### Deep heading\nB", [["Shallow", "A\n#### Deep heading\nB"]]],
    ["Roman and Arabic numbers after Chapter and Part, any case", "Chapter IV. The Storm\nrain\nPART 2: Away\nroad\nchapter 12 - Home\nhearth", [["Chapter IV. The Storm", "rain"], ["PART 2: Away", "road"], ["chapter 12 - Home", "hearth"]]],
    ["words after Chapter or Part are not numbers", "Chapter One\nPartial results\nline", [["Chapter 1", "Chapter One\nPartial results\nline"]]],
    ["a sentence whose second word is made of Roman letters counts", "Intro\nPart civil war broke out\nthen peace", [["Part civil war broke out", "then peace"]]],
    ["a bare number heading takes the next line into its match", "Chapter 3\nChapter 4\nbody", [["Chapter 3", "Chapter 4\nbody"]]],
    ["a bare number heading at the very end is text", "Opening\n\nChapter 3", [["Chapter 1", "Opening\n\nChapter 3"]]],
    ["headings without text give no chapters", "# A\n# B\n## C", []],
    ["carriage returns are dropped", "# One\r\nline one\r\nline two", [["One", "line one\nline two"]]],
    ["blank text gives one empty chapter", "  \n\n ", [["Chapter 1", ""]]],
  ])("%s", (_name, text, expected) => {
    expect(cut(text)).toEqual(expected);
  });

  it("without headings, three paragraphs stay one chapter as written", () => {
    const text = paragraphs(3).join("\n \t\n\n");
    expect(cut(text)).toEqual([["Chapter 1", text]]);
  });

  it("without headings, seven paragraphs are cut in runs of three, one blank line apart", () => {
    expect(cut(paragraphs(7).join("\n \t\n\n"))).toEqual([
      ["Chapter 1", paragraphs(3).join("\n\n")],
      ["Chapter 2", paragraphs(6).slice(3).join("\n\n")],
      ["Chapter 3", "Paragraph 7."],
    ]);
  });

  it("gives each chapter a fresh pending id", () => {
    const chapters = splitTextIntoChapters("# A\nx\n# B\ny");
    expect(chapters.map((chapter) => chapter.status)).toEqual(["pending", "pending"]);
    expect(chapters[0].id).toMatch(/^chapter-[0-9a-z]{8}$/);
    expect(chapters[0].id).not.toBe(chapters[1].id);
  });
});

describe("bookTitleFromText", () => {
  it.each([
    ["the first non-empty line without its number signs", "story.md", "\n\n  ## The Title  \nText", "The Title"],
    ["a line of 80 characters is too long", "my.novel.txt", "x".repeat(80), "my.novel"],
    ["a line of 79 characters is a title", "a.txt", "y".repeat(79), "y".repeat(79)],
    ["no text: the file name without its last extension", "notes.txt", "   ", "notes"],
    ["nothing left of the name", ".txt", "", "Imported Book"],
  ])("%s", (_name, fileName, text, expected) => {
    expect(bookTitleFromText(fileName, text)).toBe(expected);
  });
});

describe("chaptersFromSections", () => {
  it("numbers untitled sections by their place and leaves out empty ones", () => {
    const chapters = chaptersFromSections([
      { title: " Opening ", text: " one " },
      { title: "Blank", text: "  " },
      { title: "", text: "three" },
    ]);
    expect(chapters.map(({ title, text }) => [title, text])).toEqual([["Opening", "one"], ["Chapter 3", "three"]]);
  });

  it("keeps one empty chapter when no section has text", () => {
    expect(chaptersFromSections([]).map(({ title, text }) => [title, text])).toEqual([["Chapter 1", ""]]);
  });
});
