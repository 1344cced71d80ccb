// Reading an EPUB: the zip archive is unpacked whole; the container names the
// package document, whose manifest and spine give the pages in reading order.
// Each page becomes text; short front-matter pages are skipped and short
// sections merged; the title and the cover picture come from the package.
import { strFromU8, unzipSync, type Unzipped } from "fflate";
import type { BookSection } from "./chapterText";
import { elementText, htmlToText, normalizeBookText } from "./htmlText";

export type CoverExtension = "png" | "webp" | "jpg";

export interface EpubCover {
  bytes: Uint8Array;
  extension: CoverExtension;
}

export interface EpubImport {
  title: string;
  sections: BookSection[];
  cover: EpubCover | null;
}

interface ManifestItem {
  href: string;
  mediaType: string;
  properties?: string;
}

type Manifest = Map<string, ManifestItem>;

/** A failure of the EPUB itself, with a sentence for the user. */
export class EpubReadError extends Error {
  constructor(message: string, options?: ErrorOptions) {
    super(message, options);
    this.name = "EpubReadError";
  }
}

export const DRM_PROTECTED_MESSAGE =
  "This EPUB is protected with DRM, so its text cannot be read. Import a DRM-free copy of the book.";
export const EPUB_TOO_LARGE_MESSAGE = "This EPUB is too large to import.";

const SECTION_MEDIA_TYPES = new Set(["application/xhtml+xml", "text/html"]);
const PAGE_EXTENSION = /\.(xhtml|html|htm)$/i;
const FRONT_MATTER = ["cover", "toc", "nav", "copyright"];
const FRONT_MATTER_KEEP_LENGTH = 2000;
const SECTION_TITLE_LIMIT = 120;
const MERGE_INTO_BELOW = 1000;
const MERGE_SECTION_BELOW = 1800;
const FALLBACK_TITLE = "Imported Book";
// Font obfuscation scrambles only embedded fonts; any other algorithm in the
// encryption list means the book's own files are encrypted.
const FONT_OBFUSCATION = new Set(["http://www.idpf.org/2008/embedding", "http://ns.adobe.com/pdf/enc#RC"]);
/** Unpacked size refused before anything is inflated. */
const MAX_UNPACKED_BYTES = 1024 * 1024 * 1024;

// ------------------------------------------------------------------ paths

export function normalizeEpubPath(path: string): string {
  const parts: string[] = [];
  for (const part of path.replace(/\\/g, "/").replace(/^\/+/, "").split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return parts.join("/");
}

export function folderOf(path: string): string {
  const normalized = normalizeEpubPath(path);
  const slash = normalized.lastIndexOf("/");
  return slash < 0 ? "" : normalized.slice(0, slash);
}

/** A reference inside the book resolved against a folder; a malformed percent-escape throws. */
export function resolveReference(folder: string, reference: string): string {
  const hash = reference.indexOf("#");
  const decoded = decodeURIComponent(hash < 0 ? reference : reference.slice(0, hash));
  return normalizeEpubPath(folder ? `${folder}/${decoded}` : decoded);
}

function lastComponent(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** Digit runs compared as numbers, everything else by code unit ("ch2" before "ch10"). */
export function compareNatural(a: string, b: string): number {
  const tokens = (text: string) => text.match(/\d+|\D+/g) ?? [];
  const left = tokens(a);
  const right = tokens(b);
  for (let index = 0; index < Math.min(left.length, right.length); index += 1) {
    const [x, y] = [left[index], right[index]];
    if (x === y) continue;
    const numeric = /^\d/.test(x) && /^\d/.test(y);
    if (numeric && Number(x) !== Number(y)) return Number(x) - Number(y);
    return x < y ? -1 : 1;
  }
  return left.length - right.length;
}

// ------------------------------------------------------------------ archive

class EpubArchive {
  private lowerCase: Map<string, string> | null = null;

  constructor(readonly entries: Unzipped) {}

  /** The entry's path as stored: exactly, else the first one equal ignoring case. */
  find(path: string): string | undefined {
    if (Object.hasOwn(this.entries, path)) return path;
    if (!this.lowerCase) {
      this.lowerCase = new Map();
      for (const name of Object.keys(this.entries)) {
        const key = name.toLowerCase();
        if (!this.lowerCase.has(key)) this.lowerCase.set(key, name);
      }
    }
    return this.lowerCase.get(path.toLowerCase());
  }

  bytes(path: string): Uint8Array | undefined {
    const found = this.find(normalizeEpubPath(path));
    return found === undefined ? undefined : this.entries[found];
  }

  /** The entry's text (UTF-8), or empty when it is missing. */
  text(path: string): string {
    const bytes = this.bytes(path);
    return bytes ? strFromU8(bytes) : "";
  }

  /** The text of an entry named exactly as stored. */
  storedText(name: string): string {
    return Object.hasOwn(this.entries, name) ? strFromU8(this.entries[name]) : "";
  }

  paths(): string[] {
    return Object.keys(this.entries);
  }
}

function unpack(bytes: Uint8Array): EpubArchive {
  let declared = 0;
  try {
    return new EpubArchive(
      unzipSync(bytes, {
        filter: (file) => {
          declared += file.originalSize;
          if (declared > MAX_UNPACKED_BYTES) throw new EpubReadError(EPUB_TOO_LARGE_MESSAGE);
          return true;
        },
      }),
    );
  } catch (error) {
    if (error instanceof EpubReadError) throw error;
    const reason = error instanceof Error ? error.message : String(error);
    throw new EpubReadError(`The EPUB could not be opened: ${reason}.`, { cause: error });
  }
}

// ------------------------------------------------------------------ markup

const ATTRIBUTE = /([\w:.-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;

function attributesOf(tag: string): Map<string, string> {
  const attributes = new Map<string, string>();
  for (const match of tag.matchAll(ATTRIBUTE)) {
    const name = match[1].toLowerCase();
    if (!attributes.has(name)) attributes.set(name, match[2] ?? match[3] ?? "");
  }
  return attributes;
}

/** Every opening tag of that name (an XML namespace prefix allowed), in document order. */
function tagsNamed(markup: string, name: string): Map<string, string>[] {
  const pattern = new RegExp(`<(?:[\\w-]+:)?${name}\\b[^>]*>`, "gi");
  return Array.from(markup.matchAll(pattern), (match) => attributesOf(match[0]));
}

/** The quoted value that `pattern` captures as its groups 1 (the quote) and 2. */
function firstAttribute(markup: string, pattern: RegExp): string | undefined {
  return pattern.exec(markup)?.[2];
}

// ------------------------------------------------------------------ package

/** The package document's path and text: the container's first full-path, else the first ".opf" entry. */
function packageDocument(archive: EpubArchive): { path: string; text: string } | null {
  const container = archive.text("META-INF/container.xml");
  const fullPath = firstAttribute(container, /full-path\s*=\s*(["'])(.*?)\1/i);
  if (fullPath !== undefined) {
    const path = normalizeEpubPath(fullPath);
    return { path, text: archive.text(path) };
  }
  const stored = archive.paths().find((path) => path.toLowerCase().endsWith(".opf"));
  return stored === undefined ? null : { path: stored, text: archive.storedText(stored) };
}

function readManifest(packageText: string): Manifest {
  const manifest: Manifest = new Map();
  for (const attributes of tagsNamed(packageText, "item")) {
    const id = attributes.get("id") ?? "";
    const href = attributes.get("href") ?? "";
    const mediaType = (attributes.get("media-type") ?? "").toLowerCase();
    if (!id || !href || !mediaType) continue;
    manifest.set(id, { href, mediaType, properties: attributes.get("properties") });
  }
  return manifest;
}

function readSpine(packageText: string): string[] {
  return tagsNamed(packageText, "itemref")
    .map((attributes) => attributes.get("idref") ?? "")
    .filter((idref) => idref !== "");
}

function sectionPaths(archive: EpubArchive, manifest: Manifest, spine: string[], base: string): string[] {
  const listed = spine
    .map((id) => manifest.get(id))
    .filter((item): item is ManifestItem => item !== undefined && SECTION_MEDIA_TYPES.has(item.mediaType))
    .map((item) => resolveReference(base, item.href));
  if (listed.length > 0) return listed;
  return archive
    .paths()
    .filter((path) => PAGE_EXTENSION.test(path))
    .sort(compareNatural);
}

function bookTitle(packageText: string, fileName: string): string {
  const element =
    /<dc:title\b[^>]*>([\s\S]*?)<\/dc:title\s*>/i.exec(packageText) ?? /<title\b[^>]*>([\s\S]*?)<\/title\s*>/i.exec(packageText);
  if (element && element[1] !== "") return elementText(element[1]);
  return fileName.replace(/\.(epub3?|zip)$/i, "") || FALLBACK_TITLE;
}

/** Refuses a book whose pages are encrypted; obfuscated fonts alone are fine. */
function refuseEncryptedPages(archive: EpubArchive, pages: string[]): void {
  const encryption = archive.text("META-INF/encryption.xml");
  if (!encryption) return;
  const wanted = new Set(pages.map((path) => path.toLowerCase()));
  const blocks = encryption.match(/<(?:[\w-]+:)?EncryptedData\b[\s\S]*?<\/(?:[\w-]+:)?EncryptedData\s*>/gi) ?? [];
  for (const block of blocks) {
    const algorithm = tagsNamed(block, "EncryptionMethod")[0]?.get("algorithm") ?? "";
    if (FONT_OBFUSCATION.has(algorithm)) continue;
    for (const reference of tagsNamed(block, "CipherReference")) {
      let path: string;
      try {
        path = resolveReference("", reference.get("uri") ?? "");
      } catch {
        path = reference.get("uri") ?? "";
      }
      if (wanted.has(path.toLowerCase())) throw new EpubReadError(DRM_PROTECTED_MESSAGE);
    }
  }
}

// ------------------------------------------------------------------ sections

function sectionTitle(text: string, path: string): string {
  const firstLine = text
    .split("\n")
    .map((line) => line.trim())
    .find((line) => line !== "");
  if (firstLine !== undefined && firstLine.length <= SECTION_TITLE_LIMIT) return firstLine;
  const name = lastComponent(path);
  const dot = name.lastIndexOf(".");
  const stem = (dot < 0 ? name : name.slice(0, dot)).replace(/[_-]+/g, " ").trim();
  return stem || "Chapter";
}

function isSkippedPage(path: string, text: string): boolean {
  if (!text) return true;
  const lower = path.toLowerCase();
  return FRONT_MATTER.some((word) => lower.includes(word)) && text.length < FRONT_MATTER_KEEP_LENGTH;
}

/** Short sections joined to the one before while that one is still short. */
export function mergeShortSections(sections: readonly BookSection[]): BookSection[] {
  const merged: BookSection[] = [];
  for (const section of sections) {
    const last = merged.at(-1);
    if (last && last.text.length < MERGE_INTO_BELOW && section.text.length < MERGE_SECTION_BELOW) {
      last.text = normalizeBookText(`${last.text}\n\n${section.text}`);
    } else {
      merged.push({ ...section });
    }
  }
  return merged;
}

function readSections(archive: EpubArchive, paths: string[]): BookSection[] {
  const sections: BookSection[] = [];
  for (const path of paths) {
    const text = htmlToText(archive.text(path));
    if (!isSkippedPage(path, text)) sections.push({ title: sectionTitle(text, path), text });
  }
  return mergeShortSections(sections);
}

// ------------------------------------------------------------------ cover

class CoverFinder {
  private readonly resolved: { id: string; item: ManifestItem; path: string }[];

  constructor(
    private readonly archive: EpubArchive,
    private readonly manifest: Manifest,
    private readonly base: string,
  ) {
    this.resolved = [...manifest].map(([id, item]) => ({ id, item, path: resolveReference(base, item.href) }));
  }

  /** The manifest item at a resolved path: the same path, else the same ignoring case. */
  itemAt(path: string): ManifestItem | undefined {
    const lower = path.toLowerCase();
    return (
      this.resolved.find((entry) => entry.path === path)?.item ??
      this.resolved.find((entry) => entry.path.toLowerCase() === lower)?.item
    );
  }

  private image(item: ManifestItem): EpubCover | null {
    const bytes = this.archive.bytes(resolveReference(this.base, item.href));
    if (!bytes) return null;
    const extension: CoverExtension = item.mediaType.includes("png")
      ? "png"
      : item.mediaType.includes("webp")
        ? "webp"
        : "jpg";
    return { bytes, extension };
  }

  /** The picture an item stands for: an image, or the first picture a cover page shows. */
  tryItem(item: ManifestItem | undefined): EpubCover | null {
    if (!item) return null;
    if (item.mediaType.startsWith("image/")) return this.image(item);
    if (!item.mediaType.includes("html")) return null;
    const pagePath = resolveReference(this.base, item.href);
    const page = this.archive.text(pagePath);
    const source =
      firstAttribute(page, /<img\b[^>]*?\bsrc\s*=\s*(["'])(.*?)\1/i) ??
      firstAttribute(page, /<image\b[^>]*?\b(?:xlink:)?href\s*=\s*(["'])(.*?)\1/i);
    if (source === undefined) return null;
    const picture = this.itemAt(resolveReference(folderOf(pagePath), source));
    return picture?.mediaType.startsWith("image/") ? this.image(picture) : null;
  }

  find(packageText: string, spine: string[]): EpubCover | null {
    const metaCover = firstAttribute(
      packageText,
      /<meta\b[^>]*?\bname\s*=\s*["']cover["'][^>]*?\bcontent\s*=\s*(["'])(.*?)\1/i,
    );
    const referenceHref = firstAttribute(
      packageText,
      /<reference\b[^>]*?\btype\s*=\s*["']cover["'][^>]*?\bhref\s*=\s*(["'])(.*?)\1/i,
    );
    const candidates: (() => ManifestItem | undefined)[] = [
      () => (metaCover === undefined ? undefined : this.manifest.get(metaCover)),
      () =>
        [...this.manifest].find(
          ([id, item]) => id === metaCover || (item.properties ?? "").split(/\s+/).includes("cover-image"),
        )?.[1],
      () => (referenceHref === undefined ? undefined : this.itemAt(resolveReference(this.base, referenceHref))),
    ];
    for (const id of spine) {
      const item = this.manifest.get(id);
      if (item && (/cover/i.test(item.href) || /cover/i.test(id))) candidates.push(() => item);
    }
    candidates.push(
      () => [...this.manifest.values()].find((item) => item.mediaType.startsWith("image/") && /cover/i.test(item.href)),
    );
    for (const candidate of candidates) {
      const cover = this.tryItem(candidate());
      if (cover) return cover;
    }
    return null;
  }
}

// ------------------------------------------------------------------ reader

export function readEpub(fileName: string, bytes: Uint8Array): EpubImport {
  const archive = unpack(bytes);
  const packageDoc = packageDocument(archive);
  const packageText = packageDoc?.text ?? "";
  const base = packageDoc ? folderOf(packageDoc.path) : "";
  const manifest = readManifest(packageText);
  const spine = readSpine(packageText);
  const pages = sectionPaths(archive, manifest, spine, base);
  refuseEncryptedPages(archive, pages);
  return {
    title: bookTitle(packageText, fileName),
    sections: readSections(archive, pages),
    cover: new CoverFinder(archive, manifest, base).find(packageText, spine),
  };
}
