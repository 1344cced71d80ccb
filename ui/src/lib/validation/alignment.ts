// Output validation's comparison of a script with the timed transcript of its
// audio: tokens with offsets into the script, a token edit distance that
// forgives split and joined words, and the walk that attaches each transcript
// segment to its stretch of the script and flags the ones that differ.

export interface AlignmentToken {
  value: string;
  start: number;
  end: number;
}

export interface TimedSegment {
  id: string | number;
  start: number;
  end: number;
  text: string;
}

export interface ValidationFinding {
  id: string;
  start: number;
  end: number;
  expectedText: string;
  transcribedText: string;
  similarity: number;
  selected: boolean;
}

export interface ValidationReport {
  findings: ValidationFinding[];
  matchedCount: number;
  totalCount: number;
}

const MATCH_THRESHOLD = 0.94;
const PAUSE_TAG = /<\s*\d+(?:\.\d+)?\s*(?:ms|s)\s*>/gi;
const APOSTROPHES = /['’‘ʼ]/g;
const WORD_PART = /[\p{L}\p{N}\p{M}'’‘]/u;

function isIdeograph(code: number): boolean {
  return (
    (code >= 0x3040 && code <= 0x30ff) || // Hiragana, Katakana
    (code >= 0x3400 && code <= 0x9fff) || // CJK ideographs
    (code >= 0xac00 && code <= 0xd7a3) // Hangul syllables
  );
}

export function normalizeToken(text: string): string {
  return text.normalize("NFKD").replace(/\p{M}/gu, "").replace(APOSTROPHES, "").toLocaleLowerCase();
}

export function stripPauseTags(text: string): string {
  return text.replace(PAUSE_TAG, " ");
}

export function tokenizeForAlignment(text: string): AlignmentToken[] {
  const tokens: AlignmentToken[] = [];
  let wordStart = -1;
  const endWord = (end: number) => {
    if (wordStart < 0) return;
    const value = normalizeToken(text.slice(wordStart, end));
    if (value) tokens.push({ value, start: wordStart, end });
    wordStart = -1;
  };
  let offset = 0;
  for (const char of text) {
    const code = char.codePointAt(0)!;
    if (isIdeograph(code)) {
      endWord(offset);
      const value = normalizeToken(char);
      if (value) tokens.push({ value, start: offset, end: offset + char.length });
    } else if (WORD_PART.test(char)) {
      if (wordStart < 0) wordStart = offset;
    } else {
      endWord(offset);
    }
    offset += char.length;
  }
  endWord(offset);
  return tokens;
}

/** Edit distance over tokens; a word split in two or two words joined cost nothing. */
export function tokenEditDistance(a: readonly string[], b: readonly string[]): number {
  if (a.length === 0) return b.length;
  if (b.length === 0) return a.length;
  const rows = a.length + 1;
  const cols = b.length + 1;
  const d = new Uint32Array(rows * cols);
  for (let i = 0; i < rows; i += 1) d[i * cols] = i;
  for (let j = 0; j < cols; j += 1) d[j] = j;
  for (let i = 1; i < rows; i += 1) {
    for (let j = 1; j < cols; j += 1) {
      let best = Math.min(
        d[(i - 1) * cols + j] + 1,
        d[i * cols + j - 1] + 1,
        d[(i - 1) * cols + j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1),
      );
      if (i >= 2 && a[i - 2] + a[i - 1] === b[j - 1]) best = Math.min(best, d[(i - 2) * cols + j - 1]);
      if (j >= 2 && a[i - 1] === b[j - 2] + b[j - 1]) best = Math.min(best, d[(i - 1) * cols + j - 2]);
      d[i * cols + j] = best;
    }
  }
  return d[rows * cols - 1];
}

export function tokenSimilarity(a: readonly string[], b: readonly string[]): number {
  if (a.length === 0 && b.length === 0) return 1;
  return Math.max(0, 1 - tokenEditDistance(a, b) / Math.max(a.length, b.length, 1));
}

/** How many expected tokens the first `n` transcript tokens account for, along a plain edit-distance path. */
export function alignedSourceCount(expected: readonly string[], transcript: readonly string[], n: number): number {
  if (n <= 0 || expected.length === 0) return 0;
  const rows = expected.length + 1;
  const cols = transcript.length + 1;
  const d = new Uint32Array(rows * cols);
  for (let i = 0; i < rows; i += 1) d[i * cols] = i;
  for (let j = 0; j < cols; j += 1) d[j] = j;
  for (let i = 1; i < rows; i += 1) {
    for (let j = 1; j < cols; j += 1) {
      d[i * cols + j] = Math.min(
        d[(i - 1) * cols + j] + 1,
        d[i * cols + j - 1] + 1,
        d[(i - 1) * cols + j - 1] + (expected[i - 1] === transcript[j - 1] ? 0 : 1),
      );
    }
  }
  const steps: ("pair" | "expected" | "transcript")[] = [];
  let i = expected.length;
  let j = transcript.length;
  while (i > 0 || j > 0) {
    const here = d[i * cols + j];
    if (i > 0 && j > 0 && here === d[(i - 1) * cols + j - 1] + (expected[i - 1] === transcript[j - 1] ? 0 : 1)) {
      steps.push("pair");
      i -= 1;
      j -= 1;
    } else if (i > 0 && here === d[(i - 1) * cols + j] + 1) {
      steps.push("expected");
      i -= 1;
    } else {
      steps.push("transcript");
      j -= 1;
    }
  }
  let expectedCount = 0;
  let transcriptCount = 0;
  for (const step of steps.reverse()) {
    if (step !== "transcript") expectedCount += 1;
    if (step !== "expected") transcriptCount += 1;
    if (transcriptCount >= n) break;
  }
  return expectedCount;
}

interface Window {
  start: number;
  length: number;
}

function bestWindow(values: readonly string[], wanted: readonly string[], cursor: number): Window | null {
  const slack = Math.max(4, Math.min(16, Math.floor(wanted.length / 3)));
  let best: Window | null = null;
  let bestScore = -Infinity;
  const lastStart = Math.min(values.length - 1, cursor + 8);
  for (let start = Math.max(0, cursor - 4); start <= lastStart; start += 1) {
    const longest = Math.min(wanted.length + slack, values.length - start);
    for (let length = Math.max(1, wanted.length - slack); length <= longest; length += 1) {
      const score = tokenSimilarity(values.slice(start, start + length), wanted) - 0.006 * Math.abs(start - cursor);
      if (score > bestScore) {
        bestScore = score;
        best = { start, length };
      }
    }
  }
  return best;
}

export function findValidationIssues(expectedText: string, segments: readonly TimedSegment[]): ValidationReport {
  const text = stripPauseTags(expectedText);
  const tokens = tokenizeForAlignment(text);
  const values = tokens.map((token) => token.value);
  const findings: ValidationFinding[] = [];
  let cursor = 0;
  let lastEnd = 0;
  let matched = 0;
  segments.forEach((segment, index) => {
    const heard = tokenizeForAlignment(segment.text).map((token) => token.value);
    if (heard.length === 0 || cursor >= values.length) return;
    const next = segments[index + 1] ? tokenizeForAlignment(segments[index + 1].text).map((token) => token.value) : [];
    const wanted = [...heard, ...next];
    const window = bestWindow(values, wanted, cursor) ?? { start: cursor, length: Math.max(heard.length, 1) };
    const windowEnd = window.start + window.length;
    const count = next.length > 0 ? alignedSourceCount(values.slice(window.start, windowEnd), wanted, heard.length) : window.length;
    const skipped = window.start > cursor;
    const rangeStart = skipped ? cursor : window.start;
    const rangeEnd = Math.min(windowEnd, window.start + Math.max(1, count));
    if (rangeEnd <= rangeStart) return;
    const expected = text.slice(tokens[rangeStart].start, tokens[rangeEnd - 1].end).trim();
    const similarity = tokenSimilarity(values.slice(rangeStart, rangeEnd), heard);
    const start = skipped ? Math.min(lastEnd, segment.start) : segment.start;
    cursor = Math.max(cursor, rangeEnd);
    lastEnd = Math.max(lastEnd, segment.end);
    if (similarity < MATCH_THRESHOLD) {
      findings.push({
        id: `${segment.id}-${segment.start}-${segment.end}`,
        start,
        end: segment.end,
        expectedText: expected,
        transcribedText: segment.text,
        similarity,
        selected: true,
      });
    } else {
      matched += 1;
    }
  });
  if (cursor < values.length) {
    const rest = text.slice(tokens[cursor].start, tokens[values.length - 1].end).trim();
    if (rest) {
      findings.push({
        id: `missing-${cursor}`,
        start: lastEnd,
        end: lastEnd,
        expectedText: rest,
        transcribedText: "No matching speech detected",
        similarity: 0,
        selected: true,
      });
    }
  }
  return { findings, matchedCount: matched, totalCount: matched + findings.length };
}
