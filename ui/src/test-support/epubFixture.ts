// Small EPUB archives built in tests: a package document from a list of items,
// XHTML pages, and the zip around them (the "mimetype" entry stored first).
import { strToU8, zipSync, type Zippable } from "fflate";

export interface FixtureItem {
  id: string;
  href: string;
  mediaType: string;
  properties?: string;
  /** Listed in the spine, in item order; true for pages unless set. */
  inSpine?: boolean;
}

export interface PackageOptions {
  title?: string | null;
  items: FixtureItem[];
  /** Spine idrefs; by default every item in the spine, in item order. */
  spine?: string[];
  metadataExtra?: string;
  guide?: string;
}

export function packageDocument({ title = "Fixture Book", items, spine, metadataExtra = "", guide = "" }: PackageOptions): string {
  const order = spine ?? items.filter((item) => item.inSpine ?? item.mediaType.includes("html")).map((item) => item.id);
  const titleElement = title === null ? "" : `<dc:title>${title}</dc:title>`;
  const manifest = items
    .map(({ id, href, mediaType, properties }) =>
      `<item id="${id}" href="${href}" media-type="${mediaType}"${properties ? ` properties="${properties}"` : ""}/>`,
    )
    .join("\n    ");
  return `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">${titleElement}${metadataExtra}</metadata>
  <manifest>
    ${manifest}
  </manifest>
  <spine>${order.map((id) => `<itemref idref="${id}"/>`).join("")}</spine>
  ${guide ? `<guide>${guide}</guide>` : ""}
</package>`;
}

export function containerXml(packagePath: string): string {
  return `<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="${packagePath}" media-type="application/oebps-package+xml"/></rootfiles>
</container>`;
}

export function xhtmlPage(body: string, title = "Page"): string {
  return `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>${title}</title><style>p { margin: 0 }</style></head>
<body>${body}</body></html>`;
}

/** A paragraph of exactly `length` characters of text (a line of "a"s ending in a point). */
export function paragraphOf(length: number, letter = "a"): string {
  return `<p>${letter.repeat(length - 1)}.</p>`;
}

export function zipBook(files: Record<string, string | Uint8Array>, mimetype = true): Uint8Array {
  const entries: Zippable = {};
  if (mimetype) entries.mimetype = [strToU8("application/epub+zip"), { level: 0 }];
  for (const [name, content] of Object.entries(files)) entries[name] = typeof content === "string" ? strToU8(content) : content;
  return zipSync(entries);
}

/** A one-pixel PNG. */
export const PNG_PIXEL = Uint8Array.from(
  atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="),
  (character) => character.charCodeAt(0),
);
