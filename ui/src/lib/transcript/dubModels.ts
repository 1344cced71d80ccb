// The speech models a dub can use: the dub model picker's rows, each engine's
// dub languages, the languages the local translation reaches, the native size
// a dub request names, and what to offer when a model has no voice for the dub
// language.
import { catalogByKey, engineHasListedModel, selectedNativeVariant, type ModelCatalogEntry } from "../../engine/modelCatalog";
import { isNativeVariantReady, isModelDownloaded, type DownloadedModelRecord } from "../../engine/modelDownloads";
import { entryForEngine } from "../speechModels";
import { translationLanguages } from "../omniVoiceLanguages";
import { engineDisplayNames } from "../vocabulary";
import { voicesForEngine } from "../voices";
import type { VoiceInfo } from "../../engine/types";

export const DUB_ENGINES = [
  "kokoro",
  "pocket_tts",
  "supertonic",
  "vibevoice",
  "omnivoice",
  "qwen3_tts",
  "chatterbox",
  "chatterbox_multilingual",
  "fireredtts3",
  "audio8_tts",
  "sopro_tts",
  "voxcpm2",
  "moss_tts_v15",
  "ming3_tts",
] as const;

const QWEN_VARIANTS = ["qwen3_tts_8bit", "qwen3_tts"] as const;
const NATIVE_QUANTIZATIONS = new Set(["f16", "bf16", "q8_0", "orig"]);

export interface DubModelRow {
  engine: string;
  qwenVariant?: string;
  variantId?: string;
  name: string;
  description: string;
  entry: ModelCatalogEntry;
  ready: boolean;
}

function rowsOfEntry(engine: string, entry: ModelCatalogEntry, records: readonly DownloadedModelRecord[], qwenVariant?: string): DubModelRow[] {
  const record = records.find((candidate) => candidate.modelKey === entry.modelKey);
  const variants = entry.nativeModel?.variants ?? [];
  const name = engine === "qwen3_tts" ? entry.displayName : (engineDisplayNames[engine] ?? entry.displayName);
  if (variants.length > 1) {
    return variants.map((variant) => ({
      engine,
      qwenVariant,
      variantId: variant.id,
      name: `${name} ${variant.label}`,
      description: variant.description,
      entry,
      ready: isNativeVariantReady(entry, record, variant.id),
    }));
  }
  return [{ engine, qwenVariant, name, description: entry.description, entry, ready: isModelDownloaded(entry, record) }];
}

/** One row per allowed engine with a listed model; Qwen3 as its two models; a model with sizes as one row per size. */
export function dubModelRows(records: readonly DownloadedModelRecord[]): DubModelRow[] {
  return DUB_ENGINES.flatMap((engine) => {
    if (!engineHasListedModel(engine, records)) return [];
    if (engine === "qwen3_tts") {
      return QWEN_VARIANTS.flatMap((key) => (catalogByKey[key] ? rowsOfEntry(engine, catalogByKey[key], records, key) : []));
    }
    const entry = entryForEngine(engine);
    return entry ? rowsOfEntry(engine, entry, records) : [];
  });
}

/** The engine's catalogue languages without "+" entries, or English when it has none. */
export function dubLanguages(engine: string, qwenVariant?: string): string[] {
  const entry = entryForEngine(engine, engine === "qwen3_tts" ? qwenVariant : undefined);
  const languages = (entry?.supportedLanguages ?? []).filter((code) => !code.startsWith("+"));
  return languages.length ? languages : ["en"];
}

/** The current dub language when the engine speaks it, else its first real language. */
export function fittingDubLanguage(languages: readonly string[], current: string): string {
  if (languages.includes(current)) return current;
  return languages.find((code) => code !== "auto" && code !== "na") ?? languages[0] ?? "en";
}

/** The dub languages the local translation model also knows. */
export function translationTargets(languages: readonly string[]): string[] {
  return languages.filter((code) => translationLanguages.includes(code));
}

/** The source language first, then every translation language, without duplicates. */
export function translationSources(source: string): string[] {
  return [...new Set([source, ...translationLanguages])];
}

/** The chosen native size for a dub request: f16, bf16, q8_0 or orig when that size is downloaded natively. */
export function dubNativeQuantization(entry: ModelCatalogEntry | undefined, record: DownloadedModelRecord | undefined): string | undefined {
  const variant = entry ? selectedNativeVariant(entry) : undefined;
  if (!variant || !NATIVE_QUANTIZATIONS.has(variant.id)) return undefined;
  const item = record?.nativeVariants?.[variant.id];
  return item?.status === "downloaded" && item.runtimeFormat === "native_gguf" ? variant.id : undefined;
}

export interface DubVoiceAlternatives {
  /** Other models with a voice for the dub language: one row per engine, downloaded ones first, at most three. */
  rows: DubModelRow[];
  /** Other dub languages of this model that have voices, English first, at most four. */
  languages: string[];
}

const MAX_OTHER_MODELS = 3;
const MAX_OTHER_LANGUAGES = 4;

/** What works when the dub model has no voice for the dub language: another model, or another language. */
export function dubVoiceAlternatives(
  voices: readonly VoiceInfo[],
  rows: readonly DubModelRow[],
  engine: string,
  qwenVariant: string | undefined,
  language: string,
): DubVoiceAlternatives {
  const voiced = (candidate: string, code: string) => voicesForEngine(voices, candidate, code).length > 0;
  const candidates = rows
    .filter((row) => row.engine !== engine && dubLanguages(row.engine, row.qwenVariant).includes(language) && voiced(row.engine, language))
    .sort((a, b) => Number(b.ready) - Number(a.ready));
  const others: DubModelRow[] = [];
  for (const row of candidates) {
    if (others.length < MAX_OTHER_MODELS && !others.some((other) => other.engine === row.engine)) others.push(row);
  }
  const languages = dubLanguages(engine, qwenVariant)
    .filter((code) => code !== language && code !== "auto" && code !== "na" && voiced(engine, code))
    .sort((a, b) => Number(b === "en") - Number(a === "en"))
    .slice(0, MAX_OTHER_LANGUAGES);
  return { rows: others, languages };
}
