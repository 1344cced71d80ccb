// The transcription models the pages offer: their order, the stored choice and
// pins, each model's spoken languages, and the recommendation wizard's ranking.
import { catalogByKey, type ModelCatalogEntry } from "../../engine/modelCatalog";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import { whisperLanguages } from "../omniVoiceLanguages";
import { platformLanguageName } from "../languages";
import { safeStorage } from "../safeStorage";
import { storageKeys } from "../storageKeys";

export const transcriptionModelKeys = [
  "parakeet_tdt_0_6b_v3",
  "whisper_large_v3_turbo",
  "whisper_small",
  "whisper_base",
  "nemotron_3_5_asr_streaming_0_6b",
] as const;

export type TranscriptionModelKey = (typeof transcriptionModelKeys)[number];
export const DIARIZATION_MODEL = "sortformer_diarization";
export const SEPARATION_MODEL = "htdemucs";
export const TRANSLATION_MODEL = "local_translation";

export function isTranscriptionModel(key: unknown): key is TranscriptionModelKey {
  return typeof key === "string" && (transcriptionModelKeys as readonly string[]).includes(key);
}

export function isWhisperModel(key: string): boolean {
  return catalogByKey[key]?.familyKey === "whisper";
}

/** The stored model when it is one of `allowed`, else the fallback. */
export function readTranscriptionModel(fallback: string, allowed: readonly string[] = transcriptionModelKeys): string {
  const stored = safeStorage.getItem(storageKeys.transcriptionModel);
  return stored && allowed.includes(stored) ? stored : fallback;
}

export function writeTranscriptionModel(key: string): void {
  safeStorage.setItem(storageKeys.transcriptionModel, key);
}

export function readPinnedTranscriptionModels(): string[] {
  try {
    const stored: unknown = JSON.parse(safeStorage.getItem(storageKeys.pinnedTranscriptionModels) ?? "[]");
    return Array.isArray(stored) ? stored.filter(isTranscriptionModel) : [];
  } catch {
    return [];
  }
}

export function writePinnedTranscriptionModels(keys: readonly string[]): void {
  safeStorage.setItem(storageKeys.pinnedTranscriptionModels, JSON.stringify(keys.filter(isTranscriptionModel)));
}

/** The models with the pinned ones first, each group in list order. */
export function orderedTranscriptionModels(pinned: readonly string[]): TranscriptionModelKey[] {
  return [
    ...transcriptionModelKeys.filter((key) => pinned.includes(key)),
    ...transcriptionModelKeys.filter((key) => !pinned.includes(key)),
  ];
}

/** The language codes a model understands: Whisper's list for the Whisper family, else its catalogue list. */
export function transcriptionLanguages(key: string): string[] {
  if (isWhisperModel(key)) return [...whisperLanguages];
  return (catalogByKey[key]?.supportedLanguages ?? []).filter((code) => !code.startsWith("+"));
}

/** "Automatic" for auto, else the English language name, else the code in capitals. */
export function transcriptionLanguageLabel(code: string): string {
  if (code === "auto") return "Automatic";
  const name = platformLanguageName(code);
  return name && name !== code ? name : code.toUpperCase();
}

export function isModelRecordDownloaded(records: readonly DownloadedModelRecord[], key: string): boolean {
  return records.some((record) => record.modelKey === key && record.status === "downloaded");
}

export function recordOf(records: readonly DownloadedModelRecord[], key: string): DownloadedModelRecord | undefined {
  return records.find((record) => record.modelKey === key);
}

// ------------------------------------------------------------------ ranking

export type TranscriptionScope = "english" | "european" | "multilingual";
export type TranscriptionPriority = "accuracy" | "speed" | "streaming" | "balanced";

export interface TranscriptionRecommendation {
  key: string;
  entry: ModelCatalogEntry | undefined;
  score: number;
  reason: string;
}

type Scorer = (scope: TranscriptionScope, priority: TranscriptionPriority) => number;

const scoring: Readonly<Record<string, { score: Scorer; reason: string }>> = {
  whisper_large_v3_turbo: {
    score: (scope, priority) =>
      priority === "accuracy" ? 99 : priority === "balanced" ? 85 : scope === "multilingual" ? 88 : 70,
    reason: "Highest accuracy and punctuation across 99+ languages worldwide.",
  },
  parakeet_tdt_0_6b_v3: {
    score: (scope, priority) =>
      priority === "speed"
        ? 99
        : scope === "european"
          ? 95
          : priority === "balanced"
            ? scope === "multilingual"
              ? 65
              : 94
            : 80,
    reason: "Ultra-fast FastConformer model with native acceleration for English and 25 European languages.",
  },
  whisper_small: {
    score: (scope, priority) =>
      priority === "balanced" && scope === "multilingual"
        ? 95
        : priority === "balanced" || (priority === "speed" && scope === "multilingual")
          ? 85
          : 75,
    reason: "Balanced multilingual model offering good accuracy with lower memory requirements.",
  },
  whisper_base: {
    score: (scope, priority) => (priority === "speed" ? (scope === "multilingual" ? 92 : 85) : 65),
    reason: "Lightweight Whisper model with fast startup and low RAM consumption.",
  },
  nemotron_3_5_asr_streaming_0_6b: {
    score: (_scope, priority) => (priority === "streaming" ? 99 : 60),
    reason: "Streaming FastConformer architecture designed for real-time, low-latency audio chunks.",
  },
};

/** The three best models for a language scope and a priority, best first (ties keep list order). */
export function rankTranscriptionModels(
  scope: TranscriptionScope,
  priority: TranscriptionPriority,
  keys: readonly string[] = transcriptionModelKeys,
): TranscriptionRecommendation[] {
  return keys
    .map((key) => {
      const entry = catalogByKey[key];
      const row = Object.hasOwn(scoring, key) ? scoring[key] : undefined;
      return {
        key,
        entry,
        score: row ? row.score(scope, priority) : 50,
        reason: row ? row.reason : (entry?.description ?? ""),
      };
    })
    .sort((a, b) => b.score - a.score)
    .slice(0, 3);
}
