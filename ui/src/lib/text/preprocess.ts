// The text pipeline every generation page runs on a script before it goes to
// the engine: pause tags are protected, then replacement rules, whitespace,
// lower case, dotted initials, reference numbers and sentence pauses apply in
// that order, each switched by its own option.

export interface TextOptions {
  normalizeWhitespaceEnabled: boolean;
  lowerCaseEnabled: boolean;
  fixDotLettersEnabled: boolean;
  removeReferenceNumbersEnabled: boolean;
  sentencePauseEnabled: boolean;
  sentencePauseSeconds: number;
  replacementRules: string;
}

export const defaultTextOptions: Readonly<TextOptions> = {
  normalizeWhitespaceEnabled: true,
  lowerCaseEnabled: false,
  fixDotLettersEnabled: true,
  removeReferenceNumbersEnabled: true,
  sentencePauseEnabled: false,
  sentencePauseSeconds: 0.7,
  replacementRules: "",
};

const PAUSE_TAG = /<\s*\d+(?:\.\d+)?\s*(?:ms|s)\s*>/gi;
const PARAGRAPH_TOKEN = "QUENARIPARAGRAPHBREAKTOKEN";
const pauseToken = (index: number) => `QUENARIPAUSETAG_${index}_TOKEN`;
const PAUSE_TOKEN_START = /^\s*QUENARIPAUSETAG_\d+_TOKEN/i;
const PAUSE_TOKEN = /QUENARIPAUSETAG_(\d+)_TOKEN/gi;

const SENTENCE_END = `[.!?。！？]["'”’»」』）\\]]*`;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

export function applyReplacementRules(text: string, rules: string): string {
  let result = text;
  for (const line of rules.split(/\r?\n/)) {
    const trimmed = line.trim();
    if (!trimmed.includes("=>")) continue;
    const [phrase, replacement = ""] = trimmed.split("=>").map((piece) => piece.trim());
    if (!phrase) continue;
    result = result.replace(new RegExp(`\\b${escapeRegExp(phrase)}\\b`, "gi"), () => replacement);
  }
  return result;
}

export function normalizeWhitespace(text: string): string {
  return text
    .replace(/\r\n?/g, "\n")
    .replace(/[ \t]*\n[ \t]*/g, "\n")
    .replace(/\n{2,}/g, PARAGRAPH_TOKEN)
    .replace(/\n/g, " ")
    .replaceAll(PARAGRAPH_TOKEN, "\n")
    .replace(/[ \t]{2,}/g, " ")
    .trim();
}

export function fixDotLetters(text: string): string {
  return text.replace(/\b(?:[A-Za-z]\.){2,}/g, (run) => run.replace(/\./g, " ").replace(/\s+/g, " ").trim());
}

export function removeReferenceNumbers(text: string): string {
  return text
    .replace(/\[\d+\]/g, "")
    .replace(/\(\d+\)/g, "")
    .replace(/([.!?])\d+/g, "$1")
    .replace(/\s{2,}/g, " ");
}

/** The pause tag for the given seconds: clamped to 0.1–3, two decimals without trailing zeros. */
export function sentencePauseTag(seconds: number): string {
  const value = Number.isFinite(seconds) ? seconds : 0.7;
  const clamped = Math.min(3, Math.max(0.1, value));
  const written = clamped.toFixed(2).replace(/0+$/, "").replace(/\.$/, "");
  return `<${written}s>`;
}

type Segmenter = { segment(text: string): Iterable<{ segment: string }> };

function sentenceSegmenter(): Segmenter | null {
  const intl = Intl as unknown as { Segmenter?: new (locale?: string, options?: object) => Segmenter };
  if (typeof intl.Segmenter !== "function") return null;
  try {
    return new intl.Segmenter(undefined, { granularity: "sentence" });
  } catch {
    return null;
  }
}

export function insertSentencePauses(
  text: string,
  seconds: number,
  segmenter: Segmenter | null = sentenceSegmenter(),
): string {
  const tag = sentencePauseTag(seconds);
  if (!segmenter) {
    return text.replace(new RegExp(`(${SENTENCE_END})(\\s+)(?!\\s|QUENARIPAUSETAG_\\d+_TOKEN)`, "gi"), `$1${tag}$2`);
  }
  const sentences = Array.from(segmenter.segment(text), (part) => part.segment);
  // For each sentence, the next one with text (found from the end, so a long script stays linear).
  const nextWithText: (string | undefined)[] = new Array(sentences.length);
  let following: string | undefined;
  for (let index = sentences.length - 1; index >= 0; index -= 1) {
    nextWithText[index] = following;
    if (sentences[index].trim() !== "") following = sentences[index];
  }
  const endsWithSentenceEnd = new RegExp(`${SENTENCE_END}$`);
  return sentences
    .map((sentence, index) => {
      const next = nextWithText[index];
      if (next === undefined || PAUSE_TOKEN_START.test(next)) return sentence;
      const body = sentence.trimEnd();
      if (!endsWithSentenceEnd.test(body)) return sentence;
      const trailing = sentence.slice(body.length);
      return `${body}${tag}${trailing || " "}`;
    })
    .join("");
}

/** The whole pipeline; pause tags written in the script come back exactly as written. */
export function preprocessText(text: string, options: TextOptions): string {
  const tags: string[] = [];
  let result = text.replace(/\r\n/g, "\n").replace(PAUSE_TAG, (tag) => pauseToken(tags.push(tag) - 1));
  if (options.replacementRules.trim()) result = applyReplacementRules(result, options.replacementRules);
  if (options.normalizeWhitespaceEnabled) result = normalizeWhitespace(result);
  if (options.lowerCaseEnabled) result = result.toLowerCase();
  if (options.fixDotLettersEnabled) result = fixDotLetters(result);
  if (options.removeReferenceNumbersEnabled) result = removeReferenceNumbers(result);
  if (options.sentencePauseEnabled) result = insertSentencePauses(result, options.sentencePauseSeconds);
  return restorePauseTags(result, tags).trim();
}

/**
 * Puts each remembered tag back in place of the first placeholder with its
 * number (in any case), in one pass over the text; a placeholder met again,
 * or one whose number was never given out, stays as it stands.
 */
function restorePauseTags(text: string, tags: readonly string[]): string {
  if (tags.length === 0) return text;
  const restored = new Uint8Array(tags.length);
  return text.replace(PAUSE_TOKEN, (token, digits: string) => {
    const index = Number(digits);
    if (index >= tags.length || String(index) !== digits || restored[index]) return token;
    restored[index] = 1;
    return tags[index];
  });
}
