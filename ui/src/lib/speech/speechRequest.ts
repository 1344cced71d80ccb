// What the speech page sends and keeps: the speech request and history
// snapshot of a text, the status line's wording of a job message, tags
// inserted at the caret, batch items from imported files and CSV rows, and the
// CSV template.
import type { TtsRequest, VoiceInfo } from "../../engine/types";
import type { SpeechSnapshot } from "../history/historyEntries";
import { parameterRequestFields, type GenerationParameters } from "../parameters";
import type { BatchItem } from "../text/batch";
import { parseCsv } from "../text/csv";
import { countOf } from "../text/counts";

export interface SpeechSettings {
  engine: string;
  modelVariant: string;
  ming: { mode: string; emotion: string; direction: string };
  language: string;
  parameters: GenerationParameters;
  text: {
    normalizeWhitespaceEnabled: boolean;
    convertNumbersToWordsEnabled: boolean;
    lowerCaseEnabled: boolean;
    fixDotLettersEnabled: boolean;
    removeReferenceNumbersEnabled: boolean;
    sentencePauseEnabled: boolean;
    sentencePauseSeconds: number;
  };
  replacementRules: string;
  post: {
    removeSilenceEnabled: boolean;
    silenceDbThreshold: number;
    silenceLength: number;
    normalizeLoudnessEnabled: boolean;
    normalizationMethod: string;
    targetLevel: number;
  };
}

export function buildTtsRequest(settings: SpeechSettings, text: string, voice: string, seed: number): TtsRequest {
  const { engine, parameters: p, post } = settings;
  return {
    engine,
    model_variant: engine === "qwen3_tts" ? settings.modelVariant : undefined,
    text,
    ming_control_mode: engine === "ming3_tts" ? settings.ming.mode : undefined,
    ming_emotion: engine === "ming3_tts" ? settings.ming.emotion : undefined,
    ming_direction: engine === "ming3_tts" ? settings.ming.direction : undefined,
    voice,
    language: settings.language,
    smart_numbers: settings.text.convertNumbersToWordsEnabled,
    ...parameterRequestFields(p),
    seed,
    remove_silence: post.removeSilenceEnabled,
    db_threshold: post.silenceDbThreshold,
    silence_length: post.silenceLength,
    normalize_loudness: post.normalizeLoudnessEnabled,
    normalization_method: post.normalizationMethod,
    target_level: post.targetLevel,
  };
}

export function buildSpeechSnapshot(settings: SpeechSettings, text: string, voiceId: string, seed: number): SpeechSnapshot {
  const { text: t, post } = settings;
  return {
    text,
    engine: settings.engine,
    modelVariant: settings.modelVariant,
    voiceId,
    language: settings.language,
    parameters: { ...settings.parameters, seed },
    preprocessing: {
      normalizeWhitespace: t.normalizeWhitespaceEnabled,
      convertNumbersToWords: t.convertNumbersToWordsEnabled,
      lowerCase: t.lowerCaseEnabled,
      fixDotLetters: t.fixDotLettersEnabled,
      removeReferenceNumbers: t.removeReferenceNumbersEnabled,
      sentencePause: t.sentencePauseEnabled,
      sentencePauseSeconds: t.sentencePauseSeconds,
      replacementRules: settings.replacementRules,
    },
    postprocessing: {
      removeSilence: post.removeSilenceEnabled,
      silenceDbThreshold: post.silenceDbThreshold,
      silenceLength: post.silenceLength,
      normalizeLoudness: post.normalizeLoudnessEnabled,
      normalizationMethod: post.normalizationMethod,
      targetLevel: post.targetLevel,
    },
  };
}

/** The status line's text for a job message. */
/** The speech jobs of a batch, one per ready item in order: seed, seed + 1, seed + 2, ... */
export function batchRequests(
  settings: SpeechSettings,
  items: readonly { item: Pick<BatchItem, "text">; processed: string; voice: string }[],
  seed: number,
): { request: TtsRequest; snapshot: SpeechSnapshot }[] {
  return items.map((ready, index) => ({
    request: buildTtsRequest(settings, ready.processed, ready.voice, seed + index),
    snapshot: buildSpeechSnapshot(settings, ready.item.text, ready.voice, seed + index),
  }));
}

export function describeJobStatus(message: string): string {
  if (message === "" || message === "Loading Model" || message === "Finalizing audio") return message;
  const lower = message.toLowerCase();
  if (lower.startsWith("preparing") || lower.startsWith("queued")) return "Preparing audio...";
  if (["generated with", "batch complete", "generation failed", "cancelled", "error:"].some((part) => lower.includes(part))) {
    return message;
  }
  return "Generating audio...";
}

/** The script with `insert` at the selection, spaced from its neighbours, and where the caret goes. */
export function insertAtCaret(script: string, selection: { start: number; end: number }, insert: string): { text: string; caret: number } {
  const before = script.slice(0, selection.start);
  const after = script.slice(selection.end);
  const spaceBefore = before !== "" && !/[\s([{]$/.test(before) ? " " : "";
  const spaceAfter = after !== "" && !/^[\s.,!?;:)\]}]/.test(after) ? " " : "";
  const inserted = `${spaceBefore}${insert}${spaceAfter}`;
  return { text: before + inserted + after, caret: before.length + inserted.length };
}

/** An imported file's pieces: paragraphs, else lines, else the whole text. */
export function splitImportedText(text: string): string[] {
  const whole = text.replace(/\r\n?/g, "\n").trim();
  if (!whole) return [];
  const paragraphs = whole.split(/\n\s*\n/).map((piece) => piece.trim()).filter(Boolean);
  if (paragraphs.length > 1) return paragraphs;
  const lines = whole.split("\n").map((line) => line.trim()).filter(Boolean);
  return lines.length > 1 ? lines : [whole];
}

export interface CsvImport {
  items: BatchItem[];
  unmatched: string[];
}

const headerName = (cell: string) => cell.trim().toLowerCase().replace(/\s+/g, "_");
const nameOf = (voice: VoiceInfo) => (typeof voice.name === "string" ? voice.name : "");

function resolveVoice(name: string, voices: readonly VoiceInfo[]): VoiceInfo | undefined {
  const lower = name.toLowerCase();
  return (
    voices.find((voice) => nameOf(voice).toLowerCase() === lower) ??
    voices.find((voice) => voice.id.toLowerCase() === lower) ??
    voices.find((voice) => {
      const candidate = nameOf(voice).toLowerCase();
      return candidate !== "" && (candidate.includes(lower) || lower.includes(candidate));
    })
  );
}

/** Batch items from CSV text with sentence/text and voice_name/voice columns. */
export function importBatchCsv(text: string, voices: readonly VoiceInfo[], defaultVoiceId: string, now = Date.now()): CsvImport {
  const rows = parseCsv(text);
  if (rows.length === 0) throw new Error("The CSV file could not be read.");
  const header = rows[0].map(headerName);
  const textColumn = header.findIndex((cell) => cell === "sentence" || cell === "text");
  const voiceColumn = header.findIndex((cell) => cell === "voice_name" || cell === "voice");
  if (textColumn < 0 || voiceColumn < 0) throw new Error("The CSV must include sentence/text and voice_name/voice columns.");
  const items: BatchItem[] = [];
  const unmatched: string[] = [];
  rows.slice(1).forEach((row, index) => {
    const sentence = (row[textColumn] ?? "").trim();
    if (!sentence) return;
    const name = (row[voiceColumn] ?? "").trim();
    const voice = name ? resolveVoice(name, voices) : undefined;
    if (name && !voice) unmatched.push(name);
    items.push({ id: `batch-csv-${now}-${index}`, text: sentence, voiceId: voice?.id ?? defaultVoiceId });
  });
  if (items.length === 0) throw new Error("No batch items were created from that CSV.");
  return { items, unmatched };
}

export function csvImportStatus(count: number, fileName: string, unmatched: readonly string[]): string {
  if (unmatched.length === 0) return `Imported ${countOf(count, "CSV row")} from ${fileName}.`;
  const shown = unmatched.slice(0, 5).join(", ");
  return `Imported ${countOf(count, "CSV row")}. Unmatched voices used the default voice: ${shown}${unmatched.length > 5 ? "..." : ""}`;
}

const quoted = (text: string) => `"${text.replace(/"/g, '""')}"`;

export function batchTemplateCsv(voiceName: string): string {
  const voice = quoted(voiceName || "Bella");
  return [
    "sentence,voice_name",
    `${quoted("Welcome to Quenari batch mode.")},${voice}`,
    `${quoted("This row shows how to pair text with a specific voice.")},${voice}`,
  ].join("\n");
}
