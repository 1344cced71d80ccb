import { describe, expect, it } from "vitest";
import {
  containerXml,
  packageDocument,
  paragraphOf,
  PNG_PIXEL,
  xhtmlPage,
  zipBook,
  type FixtureItem,
  type PackageOptions,
} from "../../test-support/epubFixture";
import { DRM_PROTECTED_MESSAGE, readEpub } from "./epubReader";
import { decodeEntities, htmlToText } from "./htmlText";

const page = (id: string, href = `${id}.xhtml`): FixtureItem => ({ id, href, mediaType: "application/xhtml+xml" });

/** An EPUB under OEBPS/ with the given package options and files (paths relative to OEBPS). */
function book(options: PackageOptions, files: Record<string, string | Uint8Array>, extra: Record<string, string> = {}) {
  const entries: Record<string, string | Uint8Array> = {
    "META-INF/container.xml": containerXml("OEBPS/content.opf"),
    "OEBPS/content.opf": packageDocument(options),
    ...extra,
  };
  for (const [name, content] of Object.entries(files)) entries[`OEBPS/${name}`] = content;
  return zipBook(entries);
}

const sectionsOf = (bytes: Uint8Array) => readEpub("book.epub", bytes).sections;

describe("readEpub sections", () => {
  it("follows the spine, not the manifest, and titles sections by their first line", () => {
    const bytes = book(
      { items: [page("a"), page("b"), page("c")], spine: ["c", "missing", "a"] },
      {
        "a.xhtml": xhtmlPage(`<h1>Alpha</h1>${paragraphOf(1500)}`),
        "b.xhtml": xhtmlPage(`<h1>Beta</h1>${paragraphOf(1500)}`),
        "c.xhtml": xhtmlPage(`<h1>Gamma</h1>${paragraphOf(1500)}`, "Head title is not text"),
      },
    );
    const sections = sectionsOf(bytes);
    expect(sections.map((section) => section.title)).toEqual(["Gamma", "Alpha"]);
    expect(sections[0].text.startsWith("Gamma\n\n")).toBe(true);
    expect(sections[0].text).not.toContain("Head title");
  });

  it.each([
    ["toc.xhtml", 1999, false],
    ["toc.xhtml", 2000, true],
    ["Navigation.xhtml", 500, false],
    ["cover.xhtml", 100, false],
    ["copyright.xhtml", 100, false],
    ["chapter.xhtml", 100, true],
  ])("front matter %s with %i characters kept: %s", (href, length, kept) => {
    const bytes = book({ items: [page("p", href)] }, { [href]: xhtmlPage(paragraphOf(length)) });
    expect(sectionsOf(bytes).length).toBe(kept ? 1 : 0);
  });

  it.each([
    ["900, 500, 700: the first two merge, the third stands alone", [900, 500, 700], [1402, 700]],
    ["999 then 1799 merge", [999, 1799], [2800]],
    ["999 then 1800 do not", [999, 1800], [999, 1800]],
    ["short sections keep merging until 1000", [300, 300, 300, 300, 300], [1206, 300]],
  ])("merges short sections: %s", (_name, lengths, expected) => {
    const items = lengths.map((_, index) => page(`s${index}`));
    const files = Object.fromEntries(lengths.map((length, index) => [`s${index}.xhtml`, xhtmlPage(paragraphOf(length, "abcde"[index]))]));
    const sections = sectionsOf(book({ items }, files));
    expect(sections.map((section) => section.text.length)).toEqual(expected);
    expect(sections[0].title).toBe("s0");
  });

  it("titles a section by its file name when the first line is over 120 characters", () => {
    const files = {
      "chapter_01-intro.xhtml": xhtmlPage(paragraphOf(121) + paragraphOf(1500)),
      "b.xhtml": xhtmlPage(paragraphOf(120, "b") + paragraphOf(1500)),
    };
    const sections = sectionsOf(book({ items: [page("a", "chapter_01-intro.xhtml"), page("b")] }, files));
    expect(sections.map((section) => section.title)).toEqual(["chapter 01 intro", `${"b".repeat(119)}.`]);
  });

  it("falls back to every HTML entry in natural order when the spine lists no pages", () => {
    const bytes = book(
      { items: [{ id: "img", href: "x.png", mediaType: "image/png", inSpine: true }], spine: ["img"] },
      { "ch10.xhtml": xhtmlPage(`<h1>Ten</h1>${paragraphOf(1500)}`), "ch2.xhtml": xhtmlPage(`<h1>Two</h1>${paragraphOf(1500)}`) },
    );
    expect(sectionsOf(bytes).map((section) => section.title)).toEqual(["Two", "Ten"]);
  });

  it("reads an archive whose container names a missing package from its HTML entries", () => {
    const bytes = zipBook({
      "META-INF/container.xml": containerXml("OPS/missing.opf"),
      "text/ch1.html": xhtmlPage(`<h1>Only</h1>${paragraphOf(1500)}`),
    });
    const imported = readEpub("Broken Book.EPUB", bytes);
    expect(imported.title).toBe("Broken Book");
    expect(imported.sections.map((section) => section.title)).toEqual(["Only"]);
  });

  it("finds the package by its extension when the container is missing, and resolves hrefs against its folder", () => {
    const bytes = zipBook({
      "pkg/book.opf": packageDocument({ title: "Found &amp; Read", items: [page("a", "../text/A%20one.xhtml#top")] }),
      "text/A one.xhtml": xhtmlPage(`<h1>Spaced</h1>${paragraphOf(1500)}`),
    });
    const imported = readEpub("x.epub", bytes);
    expect(imported.title).toBe("Found & Read");
    expect(imported.sections.map((section) => section.title)).toEqual(["Spaced"]);
  });
});

describe("readEpub failures", () => {
  it("rejects data that is not a zip archive", () => {
    expect(() => readEpub("bad.epub", new TextEncoder().encode("not a zip at all"))).toThrow(/could not be opened/);
  });

  it("rejects a book whose pages are encrypted, but not one with obfuscated fonts only", () => {
    const encryption = (algorithm: string, uri: string) => `<?xml version="1.0"?>
<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">
  <enc:EncryptedData><enc:EncryptionMethod Algorithm="${algorithm}"/>
  <enc:CipherData><enc:CipherReference URI="${uri}"/></enc:CipherData></enc:EncryptedData>
</encryption>`;
    const files = { "a.xhtml": xhtmlPage(paragraphOf(1500)) };
    const locked = book({ items: [page("a")] }, files, {
      "META-INF/encryption.xml": encryption("http://www.w3.org/2001/04/xmlenc#aes128-cbc", "OEBPS/a.xhtml"),
    });
    expect(() => readEpub("locked.epub", locked)).toThrow(DRM_PROTECTED_MESSAGE);
    const fonts = book({ items: [page("a")] }, files, {
      "META-INF/encryption.xml": encryption("http://www.idpf.org/2008/embedding", "OEBPS/font.otf"),
    });
    expect(sectionsOf(fonts)).toHaveLength(1);
  });

  it("rejects a malformed percent-escape in a reference", () => {
    expect(() => readEpub("x.epub", book({ items: [page("a", "a%zz.xhtml")] }, {}))).toThrow(URIError);
  });
});

describe("readEpub title", () => {
  it.each([
    ["the dc:title with inner tags and entities", { title: "The <i>Long</i>&#x2014;Way" }, "The Long \u2014Way"],
    ["an empty title element falls back to the file name", { title: "" }, "My Novel"],
    ["a title of blanks stays empty", { title: "<b> </b>" }, ""],
    ["no title element: the file name", { title: null }, "My Novel"],
  ])("%s", (_name, options, expected) => {
    const bytes = book({ items: [page("a")], ...options }, { "a.xhtml": xhtmlPage(paragraphOf(1500)) });
    expect(readEpub("My Novel.epub3", bytes).title).toBe(expected);
  });
});

describe("readEpub cover", () => {
  const jpeg = Uint8Array.of(0xff, 0xd8, 0xff, 0xd9);
  const text = { "a.xhtml": xhtmlPage(paragraphOf(1500)) };
  const image = (id: string, href: string, mediaType = "image/jpeg", properties?: string): FixtureItem => ({
    id,
    href,
    mediaType,
    properties,
  });
  const coverOf = (options: PackageOptions, files: Record<string, string | Uint8Array>) =>
    readEpub("c.epub", book(options, { ...text, ...files })).cover;

  it.each<[string, PackageOptions, Record<string, string | Uint8Array>, Uint8Array, string]>([
    [
      "the item named by the cover meta",
      { items: [page("a"), image("pic", "images/pic.png", "image/png"), image("other", "cover.jpg")], metadataExtra: '<meta name="cover" content="pic"/>' },
      { "images/pic.png": PNG_PIXEL, "cover.jpg": jpeg },
      PNG_PIXEL,
      "png",
    ],
    [
      "the cover-image property",
      { items: [page("a"), image("x", "x.webp", "image/webp", "cover-image")] },
      { "x.webp": jpeg },
      jpeg,
      "webp",
    ],
    [
      "the guide's cover page with an svg image through xlink:href",
      {
        items: [page("a"), page("front", "front.xhtml"), image("art", "img/art.jpg")],
        spine: ["a"],
        guide: '<reference type="cover" title="Cover" href="front.xhtml"/>',
      },
      {
        "front.xhtml": xhtmlPage('<svg xmlns:xlink="http://www.w3.org/1999/xlink"><image xlink:href="img/art.jpg"/></svg>'),
        "img/art.jpg": jpeg,
      },
      jpeg,
      "jpg",
    ],
    [
      "a spine page named cover showing an img",
      { items: [page("titlepage", "cover.xhtml"), page("a"), image("p", "p.png", "image/png")] },
      { "cover.xhtml": xhtmlPage('<img src="p.png"/>'), "p.png": PNG_PIXEL },
      PNG_PIXEL,
      "png",
    ],
    [
      "an image whose href says cover, after a meta naming a missing file",
      { items: [page("a"), image("gone", "gone.jpg"), image("c", "Art/COVER.JPG")], metadataExtra: '<meta name="cover" content="gone"/>' },
      { "Art/COVER.JPG": jpeg },
      jpeg,
      "jpg",
    ],
  ])("%s", (_name, options, files, bytes, extension) => {
    expect(coverOf(options, files)).toEqual({ bytes, extension });
  });

  it("finds no cover when nothing points at a picture", () => {
    expect(coverOf({ items: [page("a"), image("i", "plate.jpg")] }, { "plate.jpg": jpeg })).toBeNull();
  });
});

describe("htmlToText", () => {
  it.each([
    ["block ends become blank lines, br a line break; an opening tag is a space", "<p>One<br/>two</p><div>three</div>", "One\ntwo\n\n three"],
    ["script, style and processing instructions vanish", "<?xml x?><style>p{}</style><p>a<script>x()</script>b</p>", "a\nb"],
    ["entities, any case; unknown ones stay", "&AMP; &#x2014; &#8212; &copy; &nbsp;x&hellip;", "& \u2014 \u2014 &copy; x\u2026"],
    ["a reference to a lone surrogate is a replacement character", "a&#xD800;b", "a\ufffdb"],
    ["blanks tidied", "<p>  a \t  b  </p>\n\n\n\nc", "a b\n\nc"],
  ])("%s", (_name, html, expected) => {
    expect(htmlToText(html)).toBe(expected);
  });

  it("decodes astral character references whole", () => {
    expect(decodeEntities("&#x1F600;&#128512;")).toBe("\u{1F600}\u{1F600}");
  });
});
