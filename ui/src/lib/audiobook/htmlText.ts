// The readable text of an EPUB's (X)HTML page: block ends become blank lines,
// other tags spaces, entities their characters, and the blanks are tidied.

const NAMED_ENTITIES: Readonly<Record<string, string>> = {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  apos: "'",
  nbsp: " ",
  rsquo: "\u2019",
  lsquo: "\u2018",
  rdquo: "\u201d",
  ldquo: "\u201c",
  mdash: "\u2014",
  ndash: "\u2013",
  hellip: "\u2026",
};

const ENTITY = /&(#x[0-9a-f]+|#\d+|[a-z][a-z0-9]*);/gi;
const REPLACEMENT_CHARACTER = "\ufffd";

function characterOf(codePoint: number): string {
  // A reference to a surrogate half, to nothing or past Unicode's end would put
  // text into the book that the engine refuses.
  const valid = codePoint > 0 && codePoint <= 0x10ffff && !(codePoint >= 0xd800 && codePoint <= 0xdfff);
  return valid ? String.fromCodePoint(codePoint) : REPLACEMENT_CHARACTER;
}

/** Character references and the named entities of book pages; any other named entity stays as written. */
export function decodeEntities(text: string): string {
  return text.replace(ENTITY, (whole, name: string) => {
    if (name[0] === "#") {
      const hex = name[1] === "x" || name[1] === "X";
      return characterOf(Number.parseInt(name.slice(hex ? 2 : 1), hex ? 16 : 10));
    }
    return NAMED_ENTITIES[name.toLowerCase()] ?? whole;
  });
}

/** No-break spaces as spaces, no blanks before line breaks, at most one blank line, single spaces, trimmed. */
export function normalizeBookText(text: string): string {
  return text
    .replace(/\u00a0/g, " ")
    .replace(/[ \t]+\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .replace(/[ \t]{2,}/g, " ")
    .trim();
}

export function htmlToText(html: string): string {
  const text = html
    .replace(/\r/g, "")
    .replace(/<\?[\s\S]*?\?>/g, "\n")
    .replace(/<(script|style|head)\b[\s\S]*?<\/\1\s*>/gi, "\n")
    .replace(/<br\b[^>]*>/gi, "\n")
    .replace(/<\/(p|div|h[1-6]|li|section|article|chapter|blockquote)\s*>/gi, "\n\n")
    .replace(/<[^>]+>/g, " ");
  return normalizeBookText(decodeEntities(text));
}

/** The content of an element's text: inner tags as spaces, entities decoded, blanks tidied. */
export function elementText(inner: string): string {
  return normalizeBookText(decodeEntities(inner.replace(/<[^>]+>/g, " ")));
}
