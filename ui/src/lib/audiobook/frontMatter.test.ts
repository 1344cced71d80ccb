import { describe, expect, it } from "vitest";
import { parseBookText } from "./bookImport";
import { readFrontMatter } from "./frontMatter";

const BODY = "# One\n\nThe first chapter.\n\n# Two\n\nThe second chapter.\n";

describe("readFrontMatter", () => {
  it.each([
    ["a plain title among other keys", "author: Ann\ntitle: The Quiet House\ndate: 2024", "The Quiet House"],
    ["a double-quoted title with YAML escapes", 'title: "A Tale: \\"Two\\" \\u00e9"', 'A Tale: "Two" é'],
    ["a single-quoted title", "title: 'It''s Here'", "It's Here"],
    ["Markdown escapes and dashes as pandoc writes them", "title: It\\'s \\*Here\\* --- 1990--1999", "It's *Here* — 1990–1999"],
    ["a title running on over indented lines", "title: A long title that\n  goes on\n  and on\nauthor: Ann", "A long title that goes on and on"],
    ["a folded block title", "title: >-\n  Folded\n  Title\nlang: en", "Folded Title"],
    ["a comment after a plain title", "title: Issue 5 # draft\n# a comment line", "Issue 5"],
    ["no title", "author: Ann", null],
    ["a title that is a list", "title:\n  - type: main\n    text: Not Text", null],
    ["an empty title", 'title: ""', null],
  ])("%s", (_name, block, title) => {
    expect(readFrontMatter(`---\n${block}\n---\n${BODY}`)).toEqual({ title, body: BODY });
  });

  it("closes on '...', with Windows line ends and a byte-order mark", () => {
    expect(readFrontMatter(`\uFEFF---\r\ntitle: Dotted\r\n...\r\n${BODY}`)).toEqual({ title: "Dotted", body: BODY });
  });

  it.each([
    ["no block", BODY],
    ["a rule, then prose", "---\nAn opening line of prose\n---\n" + BODY],
    ["a blank line after the opening rule", "---\n\ntitle: Not Metadata\n---\n" + BODY],
    ["a block that never closes", "---\ntitle: Open\n" + BODY],
  ])("leaves text without a metadata block alone: %s", (_name, text) => {
    expect(readFrontMatter(text)).toBeNull();
  });
});

describe("parseBookText with a metadata block", () => {
  const markdown = `---\ntitle: The Quiet House\nauthor: Ann\n---\n\n${BODY}`;

  it("names a Markdown book by its metadata title and keeps the block out of its chapters", () => {
    const book = parseBookText("quiet.md", markdown);
    expect(book.title).toBe("The Quiet House");
    expect(book.chapters.map((chapter) => [chapter.title, chapter.text])).toEqual([
      ["One", "The first chapter."],
      ["Two", "The second chapter."],
    ]);
  });

  it("without a metadata title, takes the title from the text after the block", () => {
    expect(parseBookText("quiet.markdown", `---\nauthor: Ann\n---\n\n${BODY}`).title).toBe("One");
  });
});
