// Books written by another program (pandoc) read by the book importer: EPUB 2
// and 3, and Markdown that opens with a metadata block.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { parseBookText } from "../src/lib/audiobook/bookImport";
import { readEpub } from "../src/lib/audiobook/epubReader";
import { PNG_PIXEL } from "../src/test-support/epubFixture";

describe.skipIf(!hasPandoc())("readEpub on books written by pandoc", () => {
  const markdown = ["# The First", "", "Alpha ".repeat(300), "", "# The Second", "", "Beta ".repeat(300), "", "# The Third", "", "Gamma ".repeat(300)].join("\n");

  it.each(["epub2", "epub3"])("%s: the title page, three chapters, the title and the cover", (format) => {
    const folder = mkdtempSync(join(tmpdir(), "quenari-pandoc-"));
    try {
      writeFileSync(join(folder, "book.md"), markdown);
      writeFileSync(join(folder, "cover.png"), PNG_PIXEL);
      execFileSync("pandoc", [
        "book.md", "-o", "book.epub", "-t", format, "--metadata", "title=Pandoc Tale", "--epub-cover-image=cover.png",
      ], { cwd: folder });
      const imported = readEpub("book.epub", new Uint8Array(readFileSync(join(folder, "book.epub"))));
      expect(imported.title).toBe("Pandoc Tale");
      expect(imported.sections.map((section) => section.title)).toEqual(["Pandoc Tale", "The First", "The Second", "The Third"]);
      expect(imported.cover).toEqual({ bytes: PNG_PIXEL, extension: "png" });
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  }, 60_000);
});

describe.skipIf(!hasPandoc())("Markdown books written by pandoc with a metadata block", () => {
  const markdown = "# The First\n\nAlpha words.\n\n# The Second\n\nBeta words.\n";

  it.each([
    "Pandoc Tale",
    "It's a Tale: Part One",
    "Café — naïve *stars* and [brackets] & #hash",
    "A very long title that goes on and on and on, well past the width pandoc wraps its lines at",
  ])("%s", (title) => {
    const written = execFileSync("pandoc", ["-f", "markdown", "-t", "markdown", "-s", "--metadata", `title=${title}`,
      "--metadata", "author=Ann Writer"], { input: markdown }).toString();
    expect(written.startsWith("---\n")).toBe(true);
    const book = parseBookText("tale.md", written);
    expect(book.title).toBe(title);
    expect(book.chapters.map((chapter) => [chapter.title, chapter.text])).toEqual([
      ["The First", "Alpha words."],
      ["The Second", "Beta words."],
    ]);
  }, 60_000);
});

function hasPandoc(): boolean {
  try {
    execFileSync("pandoc", ["--version"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}
