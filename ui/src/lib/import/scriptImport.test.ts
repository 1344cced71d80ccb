import { describe, expect, it } from "vitest";
import { importPdfText, pageText } from "./scriptImport";

// The PDF path runs on real pdf.js in both web views (ui/e2e and tests/e2e).
describe("script import", () => {
  it("reads a file that is not a PDF as text, unchanged", async () => {
    expect(await importPdfText(new File(["  plain\ntext  "], "notes.txt"))).toBe("  plain\ntext  ");
  });

  it("puts line breaks where items end lines and tidies blanks", () => {
    const items = [
      { str: "a  ", hasEOL: false },
      { str: "b", hasEOL: true },
      { str: "", hasEOL: true },
      { str: "", hasEOL: true },
      { str: "", hasEOL: true },
      { str: "c\t", hasEOL: true },
    ];
    expect(pageText(items)).toBe("a b\n\nc");
  });
});
