import { describe, expect, it } from "vitest";
import { parseBookInBackground } from "./bookImport";
import { serializeLibrary } from "./library";

describe("parseBookInBackground", () => {
  it("keeps each chapter's ready-made JSON exact, whatever characters the text holds", async () => {
    const text = "# Première\n\nCafé — naïve \u{1F600} text.\n\n# Second\n\nPlain words \"quoted\".\n\n# 第三\n\n漢字とかな。";
    const book = await parseBookInBackground({ fileName: "mixed.md", bytes: new TextEncoder().encode(text) });
    expect(book.chapters.map((chapter) => chapter.title)).toEqual(["Première", "Second", "第三"]);
    const record = { id: "book-1", title: book.title, sourceName: "mixed.md", importedAt: 1, activeChapterId: "", chapters: book.chapters };
    expect(JSON.parse(serializeLibrary([record]))).toEqual([JSON.parse(JSON.stringify(record))]);
  });
});
