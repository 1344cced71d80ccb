// Cutting one Select & Read selection into the pieces sent to the speech engine,
// one request each: whole sentences where they fit, a word limit per engine and a
// smaller one for the first piece, so the first audio arrives quickly.

const WHITE_SPACE = new Set([
  " ", "\t", "\n", "\r", "\v", "\f", "\u00a0", "\u1680",
  "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
  "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff",
]);
const SENTENCE_ENDS = new Set([".", "!", "?", "\u3002", "\uff01", "\uff1f", "\u0964", "\u061f"]);

const WORD_LIMITS: Readonly<Record<string, { rest: number; first: number }>> = {
  kokoro: { rest: 48, first: 22 },
  supertonic: { rest: 42, first: 22 },
  pocket_tts: { rest: 70, first: 35 },
};
const OTHER_LIMITS = { rest: 30, first: 22 };

const isWhiteSpace = (char: string | undefined) => char !== undefined && WHITE_SPACE.has(char);

function trimWhiteSpace(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && isWhiteSpace(text[start])) start += 1;
  while (end > start && isWhiteSpace(text[end - 1])) end -= 1;
  return text.slice(start, end);
}

function words(text: string): string[] {
  const found: string[] = [];
  let current = "";
  for (const char of text) {
    if (isWhiteSpace(char)) {
      if (current) found.push(current);
      current = "";
    } else {
      current += char;
    }
  }
  if (current) found.push(current);
  return found;
}

/** Sentences end after a run of end marks followed by white space or the end, and after every run of line feeds. */
function sentences(text: string): string[] {
  const found: string[] = [];
  let start = 0;
  let index = 0;
  const cut = (at: number) => {
    const sentence = trimWhiteSpace(text.slice(start, at));
    if (sentence) found.push(sentence);
    start = at;
  };
  while (index < text.length) {
    const char = text[index];
    if (char === "\n") {
      while (text[index] === "\n") index += 1;
      cut(index);
    } else if (SENTENCE_ENDS.has(char)) {
      while (index < text.length && SENTENCE_ENDS.has(text[index])) index += 1;
      if (index === text.length || isWhiteSpace(text[index])) cut(index);
    } else {
      index += 1;
    }
  }
  cut(text.length);
  return found;
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/** Where a slice of `length` code units from `start` ends, moved back one unit rather than split a surrogate pair. */
function sliceEnd(text: string, start: number, length: number): number {
  const end = Math.min(text.length, start + length);
  if (end < text.length && end - start > 1 && isHighSurrogate(text.charCodeAt(end - 1)) && isLowSurrogate(text.charCodeAt(end))) {
    return end - 1;
  }
  return end;
}

export function splitSelectionIntoChunks(text: string, engine: string): string[] {
  const normalized = trimWhiteSpace(text.replace(/\r\n?/g, "\n").replace(/[ \t]+/g, " "));
  if (!normalized) return [];
  const limits = WORD_LIMITS[engine] ?? OTHER_LIMITS;
  const output: string[] = [];
  const limit = () => (output.length === 0 ? limits.first : limits.rest);
  let buffer = "";
  const emit = () => {
    const piece = trimWhiteSpace(buffer);
    if (piece) output.push(piece);
    buffer = "";
  };

  for (const sentence of sentences(normalized)) {
    const sentenceWords = words(sentence);
    if (sentenceWords.length === 1 && sentence.length > 3 * limit()) {
      emit();
      for (let start = 0; start < sentence.length; ) {
        const end = sliceEnd(sentence, start, 3 * limit());
        output.push(sentence.slice(start, end));
        start = end;
      }
    } else if (sentenceWords.length > limit()) {
      emit();
      for (let start = 0; start < sentenceWords.length; ) {
        const end = start + limit();
        output.push(sentenceWords.slice(start, end).join(" "));
        start = end;
      }
    } else {
      if (buffer && words(buffer).length + sentenceWords.length > limit()) emit();
      buffer = buffer ? `${buffer} ${sentence}` : sentence;
    }
  }
  emit();
  return output;
}
