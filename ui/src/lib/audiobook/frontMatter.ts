// The YAML metadata block a Markdown book may open with (as pandoc, static
// site generators and note apps write it): it is the book's data, not its
// text, and its `title` names the book. Only what the import needs is read:
// the block's extent and the top-level `title` as a single line.

export interface FrontMatter {
  /** The top-level `title`, on one line; null when the block has none (or not as text). */
  title: string | null;
  /** The text after the block. */
  body: string;
}

const OPENING = /^---[ \t]*$/;
const CLOSING = /^(---|\.\.\.)[ \t]*$/;
/** A top-level mapping key, as the first line of a metadata block must hold. */
const TOP_LEVEL_KEY = /^[A-Za-z0-9_][^:]*:(\s|$)/;
const TITLE_KEY = /^title:(?:[ \t]+(.*))?$/;
const INDENTED = /^[ \t]+\S/;
/** Markdown's backslash escapes and its dashes ("---" an em dash, "--" an en dash), in one pass. */
const MARKDOWN_INLINE = /\\([!-/:-@[-`{-~])|---|--/g;

/**
 * The metadata block at the very start of `text` and the text after it, or
 * null when the text does not open with one: a "---" line, no blank line
 * right after it, "key:" lines, and a closing "---" or "..." line.
 */
export function readFrontMatter(text: string): FrontMatter | null {
  const lines = text.replace(/^\uFEFF/, "").replace(/\r\n?/g, "\n").split("\n");
  if (!OPENING.test(lines[0] ?? "")) return null;
  const first = lines.slice(1).find((line) => !line.startsWith("#"));
  if (first === undefined || !TOP_LEVEL_KEY.test(first)) return null;
  const end = lines.findIndex((line, index) => index > 0 && CLOSING.test(line));
  if (end < 0) return null;
  return { title: titleOf(lines.slice(1, end)), body: lines.slice(end + 1).join("\n") };
}

function titleOf(block: string[]): string | null {
  const at = block.findIndex((line) => TITLE_KEY.test(line));
  if (at < 0) return null;
  const inline = (TITLE_KEY.exec(block[at])?.[1] ?? "").trim();
  const continued: string[] = [];
  for (const line of block.slice(at + 1)) {
    if (!INDENTED.test(line) && line.trim() !== "") break;
    continued.push(line.trim());
  }
  const value = scalarValue(inline, continued);
  if (value === null) return null;
  // Metadata values are Markdown: pandoc writes "It's" as "It\'s" and an em dash as "---".
  const title = value
    .replace(MARKDOWN_INLINE, (match, escaped: string | undefined) => escaped ?? (match === "---" ? "\u2014" : "\u2013"))
    .replace(/\s+/g, " ")
    .trim();
  return title || null;
}

/** The YAML scalar that starts with `inline` and runs on over the `continued` lines; null for a list or a mapping. */
function scalarValue(inline: string, continued: string[]): string | null {
  const rest = continued.filter((line) => line !== "");
  if (/^[|>][+-]?\d*$/.test(inline)) return rest.join(" ");
  const whole = [inline, ...rest].filter((part) => part !== "").join(" ");
  if (inline === "" && (whole.startsWith("- ") || /^[^"'][^:]*:(\s|$)/.test(whole))) return null;
  if (whole.startsWith('"')) return doubleQuoted(whole);
  if (whole.startsWith("'")) return singleQuoted(whole);
  // A plain scalar ends where a comment begins.
  return whole.replace(/\s#.*$/, "");
}

const DOUBLE_QUOTED_ESCAPES: Readonly<Record<string, string>> = { n: "\n", t: "\t", "0": "", "/": "/", '"': '"', "\\": "\\", " ": " " };

function doubleQuoted(text: string): string {
  let out = "";
  for (let i = 1; i < text.length; i += 1) {
    const c = text[i];
    if (c === '"') break;
    if (c !== "\\") {
      out += c;
      continue;
    }
    const next = text[(i += 1)] ?? "";
    const unicode = next === "u" ? /^[0-9a-fA-F]{4}/.exec(text.slice(i + 1)) : null;
    if (unicode) {
      out += String.fromCharCode(parseInt(unicode[0], 16));
      i += 4;
    } else {
      out += DOUBLE_QUOTED_ESCAPES[next] ?? next;
    }
  }
  return out;
}

function singleQuoted(text: string): string {
  let out = "";
  for (let i = 1; i < text.length; i += 1) {
    if (text[i] !== "'") out += text[i];
    else if (text[i + 1] === "'") out += text[(i += 1)];
    else break;
  }
  return out;
}
