// SubRip (SRT) text in and out: timestamps, the plain and caption forms, the
// merge of a translated SRT back into the timed script, and the prompt that
// asks an outside chat AI for that translation.
import { formatCsvRow } from "../text/csv";
import { countOf } from "../text/counts";

/** One timed line of a transcript or dub script. */
export interface TranscriptSegment {
  id: number;
  start: number;
  end: number;
  /** The words as first heard or imported. */
  sourceText: string;
  /** The words to use: edited, translated or the same. */
  text: string;
  included: boolean;
  speaker?: string;
}

export interface CaptionPiece {
  start: number;
  end: number;
  text: string;
  speaker?: string;
}

export const CAPTION_MAX_SECONDS = 7;
export const CAPTION_MAX_CHARACTERS = 84;
export const CAPTION_LINE_CHARACTERS = 42;
const DEFAULT_SPEAKER = "Speaker 1";
const TIMESTAMP = /^(\d{1,2}):(\d{2}):(\d{2})[,.](\d{3})$/;
const SENTENCE_END = /[.!?…]["')\]]?$/;

// ---------------------------------------------------------------- timestamps

export function parseSrtTimestamp(text: string): number | null {
  const match = TIMESTAMP.exec(String(text ?? "").trim());
  if (!match) return null;
  const [, h, m, s, ms] = match;
  return Number(h) * 3600 + Number(m) * 60 + Number(s) + Number(ms) / 1000;
}

export function formatSrtTimestamp(seconds: number): string {
  const total = Math.round(Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 1000);
  const ms = total % 1000;
  const s = Math.floor(total / 1000) % 60;
  const m = Math.floor(total / 60000) % 60;
  const h = Math.floor(total / 3600000);
  const two = (value: number) => String(value).padStart(2, "0");
  return `${two(h)}:${two(m)}:${two(s)},${String(ms).padStart(3, "0")}`;
}

// ------------------------------------------------------------------ parsing

interface SrtBlock {
  lines: string[];
  /** 1-based line number of the block's first line in the original text. */
  firstLine: number;
}

function cleanSrtText(text: string): string {
  return String(text ?? "").replace(/^\uFEFF/, "").replace(/\r/g, "");
}

/** Blocks separated by runs of blank lines, each with the line number where it starts. */
function srtBlocks(text: string): SrtBlock[] {
  const blocks: SrtBlock[] = [];
  let current: SrtBlock | null = null;
  cleanSrtText(text)
    .split("\n")
    .forEach((line, index) => {
      if (line.trim() === "") {
        current = null;
        return;
      }
      if (!current) {
        current = { lines: [], firstLine: index + 1 };
        blocks.push(current);
      }
      current.lines.push(line);
    });
  return blocks;
}

type BlockReading =
  | { ok: true; start: number; end: number; text: string }
  | { ok: false; line: number; problem: string };

function readBlock(block: SrtBlock): BlockReading {
  const timingIndex = block.lines.findIndex((line) => line.includes("-->"));
  if (timingIndex < 0) {
    return {
      ok: false,
      line: block.firstLine,
      problem: 'this subtitle has no timing line such as "00:00:01,000 --> 00:00:03,500".',
    };
  }
  const timingLine = block.lines[timingIndex];
  const line = block.firstLine + timingIndex;
  const arrow = timingLine.indexOf("-->");
  const start = parseSrtTimestamp(timingLine.slice(0, arrow));
  const end = parseSrtTimestamp(timingLine.slice(arrow + 3));
  if (start === null || end === null) {
    return {
      ok: false,
      line,
      problem: `"${timingLine.trim()}" is not a valid timing; write it as 00:00:01,000 --> 00:00:03,500.`,
    };
  }
  if (end <= start) return { ok: false, line, problem: "this subtitle ends before it starts." };
  const text = block.lines.slice(timingIndex + 1).join("\n").trim();
  if (!text) return { ok: false, line, problem: "this subtitle has no text." };
  return { ok: true, start, end, text };
}

function speakerAndText(text: string): { speaker: string; text: string } {
  const voice = /^<v\s+([^>]+)>([\s\S]*?)(?:<\/v>)?$/.exec(text);
  if (voice && voice[1].trim()) return { speaker: voice[1].trim(), text: voice[2].trim() };
  const bracket = /^\[([^\]]+)\]:?\s*([\s\S]*)$/.exec(text);
  if (bracket && bracket[1].trim()) return { speaker: bracket[1].trim(), text: bracket[2].trim() };
  return { speaker: DEFAULT_SPEAKER, text };
}

/** The timed segments of an SRT text; malformed blocks are skipped but still count for the ids. */
export function parseSrt(text: string): TranscriptSegment[] {
  const segments: TranscriptSegment[] = [];
  srtBlocks(text).forEach((block, id) => {
    const reading = readBlock(block);
    if (!reading.ok) return;
    const { speaker, text: words } = speakerAndText(reading.text);
    segments.push({ id, start: reading.start, end: reading.end, sourceText: words, text: words, included: true, speaker });
  });
  return segments;
}

/** A user-facing sentence about the first malformed block, naming its line; null when every block reads. */
export function srtProblem(text: string): string | null {
  for (const block of srtBlocks(text)) {
    const reading = readBlock(block);
    if (!reading.ok) return `Line ${reading.line} of the SRT cannot be read: ${reading.problem}`;
  }
  return null;
}

/**
 * The segments of an SRT file the user imports as a timed script. A file with a
 * malformed block is refused whole, with the line named, so nothing is half-imported.
 */
export function parseSrtImport(text: string): TranscriptSegment[] {
  const problem = srtProblem(text);
  if (problem) throw new Error(problem);
  const segments = parseSrt(text);
  if (segments.length === 0) throw new Error("The SRT does not contain valid timed subtitles.");
  return segments;
}

// ----------------------------------------------------------------- building

function hasAnySpeaker(segments: readonly TranscriptSegment[]): boolean {
  return segments.some((segment) => (segment.speaker ?? "").trim() !== "");
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** The text with "[speaker] " in front, unless it already begins with the speaker's name. */
export function withSpeakerPrefix(text: string, speaker: string | undefined, listHasSpeakers: boolean): string {
  const trimmed = text.trim();
  const name = (speaker ?? "").trim();
  if (!listHasSpeakers || !name) return trimmed;
  const named = escapeRegExp(name);
  if (new RegExp(`^\\[${named}\\]:?`, "i").test(trimmed) || new RegExp(`^${named}:`, "i").test(trimmed)) return trimmed;
  return `[${name}] ${trimmed}`;
}

function srtBlock(index: number, start: number, end: number, text: string): string {
  return `${index + 1}\n${formatSrtTimestamp(start)} --> ${formatSrtTimestamp(end)}\n${text}`;
}

export function buildSrt(segments: readonly TranscriptSegment[], useText = true): string {
  const speakers = hasAnySpeaker(segments);
  return segments
    .map((segment, index) =>
      srtBlock(index, segment.start, segment.end, withSpeakerPrefix(useText ? segment.text : segment.sourceText, segment.speaker, speakers)),
    )
    .join("\n\n");
}

/** Words placed in order on lines of at most 42 characters; a longer word stands alone. */
export function wrapCaptionLines(text: string): string {
  const lines: string[] = [];
  let line = "";
  for (const word of text.split(/\s+/).filter(Boolean)) {
    if (line === "" || line.length + 1 + word.length > CAPTION_LINE_CHARACTERS) {
      if (line) lines.push(line);
      line = word;
    } else {
      line += ` ${word}`;
    }
  }
  if (line) lines.push(line);
  return lines.join("\n");
}

export function splitCaptionSegment(segment: TranscriptSegment, useText = true): CaptionPiece[] {
  const text = (useText ? segment.text : segment.sourceText).replace(/\s+/g, " ").trim();
  const duration = Math.max(0, segment.end - segment.start);
  const words = text ? text.split(" ") : [];
  const count = Math.min(
    words.length,
    Math.max(1, Math.ceil(duration / CAPTION_MAX_SECONDS), Math.ceil(text.length / CAPTION_MAX_CHARACTERS)),
  );
  if (count <= 1) return [{ start: segment.start, end: segment.end, text, speaker: segment.speaker }];

  const pieces: string[][] = [];
  let remaining = words.reduce((sum, word) => sum + word.length + 1, 0);
  let next = 0;
  for (let piece = 0; piece < count; piece += 1) {
    const left = count - piece;
    if (left === 1) {
      pieces.push(words.slice(next));
      break;
    }
    const target = remaining / left;
    const taken: string[] = [];
    let characters = 0;
    while (words.length - next > left - 1) {
      const word = words[next];
      if (taken.length > 0 && [...taken, word].join(" ").length > CAPTION_MAX_CHARACTERS) break;
      taken.push(word);
      next += 1;
      characters += word.length + 1;
      if (characters >= target || (characters >= 0.65 * target && SENTENCE_END.test(word))) break;
    }
    pieces.push(taken);
    remaining -= characters;
  }
  return pieces.map((piece, index) => ({
    start: segment.start + (duration * index) / count,
    end: index === count - 1 ? segment.end : segment.start + (duration * (index + 1)) / count,
    text: piece.join(" "),
    speaker: segment.speaker,
  }));
}

export function buildCaptionSrt(segments: readonly TranscriptSegment[], useText = true): string {
  const speakers = hasAnySpeaker(segments);
  return segments
    .flatMap((segment) => splitCaptionSegment(segment, useText))
    .map((piece, index) => srtBlock(index, piece.start, piece.end, wrapCaptionLines(withSpeakerPrefix(piece.text, piece.speaker, speakers))))
    .join("\n\n");
}

// ------------------------------------------------------------ translations

/** The current segments with the translated texts, or an error naming the first broken rule. */
export function mergeTranslatedSrt(segments: readonly TranscriptSegment[], translated: string): TranscriptSegment[] {
  const expected = segments.length;
  const blocks = cleanSrtText(translated)
    .trim()
    .split(/\n[ \t]*\n+/)
    .filter((block) => block.trim() !== "");
  if (blocks.length !== expected) {
    throw new Error(`The translated SRT has ${countOf(blocks.length, "block")}; ${expected} ${expected === 1 ? "was" : "were"} expected.`);
  }
  blocks.forEach((block, index) => {
    const first = block.split("\n").find((line) => line.trim() !== "")?.trim();
    if (first !== String(index + 1)) {
      throw new Error(`Subtitle number ${index + 1} is missing or changed. Paste only valid SRT without Markdown fences.`);
    }
  });
  const parsed = parseSrt(translated);
  if (parsed.length !== expected) {
    const problem = srtProblem(translated);
    throw new Error(`The translated SRT has ${countOf(parsed.length, "segment")}; ${expected} ${expected === 1 ? "was" : "were"} expected.${problem ? ` ${problem}` : ""}`);
  }
  parsed.forEach((segment, index) => {
    const current = segments[index];
    if (Math.abs(segment.start - current.start) >= 0.001 || Math.abs(segment.end - current.end) >= 0.001) {
      throw new Error(`The timestamp for segment ${index + 1} was changed. Preserve every timestamp exactly.`);
    }
  });
  return segments.map((segment, index) => ({ ...segment, text: parsed[index].text }));
}

export function externalTranslationPrompt(segments: readonly TranscriptSegment[], languageName: string): string {
  return [
    `Translate the SRT subtitles below into ${languageName} for natural spoken dubbing.`,
    "",
    "You must follow these rules exactly:",
    "- Return only valid SRT content. Do not add Markdown fences, notes, explanations, or headings.",
    "- Preserve every subtitle number exactly and keep the same number of subtitle blocks.",
    "- Preserve every start and end timestamp exactly. Do not change timing, order, or merge/split blocks.",
    "- Translate only the subtitle dialogue.",
    "- Keep names, meaning, tone, and intent accurate while making the translation sound natural when spoken.",
    "- Keep each translation concise enough to fit its existing time slot.",
    "",
    "SRT TO TRANSLATE:",
    "",
    buildSrt(segments, false),
  ].join("\n");
}

// ---------------------------------------------------------------- other forms

/** The transcript as a table: start and end in seconds, speaker, text. */
export function buildTranscriptCsv(segments: readonly TranscriptSegment[]): string {
  const rows = segments.map((segment) =>
    formatCsvRow([segment.start.toFixed(3), segment.end.toFixed(3), segment.speaker ?? "", segment.text.trim()]),
  );
  return ["start,end,speaker,text", ...rows].join("\n");
}
