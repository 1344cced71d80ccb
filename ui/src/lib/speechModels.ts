// The speech model picker's logic: its rows (pinned engines first, the two
// Qwen3 editions apart), the "Faster available" test, the pinned list in web
// storage, the wizard's candidates and languages, the ranking of
// recommendations for this machine, and where the popover goes.
import { catalogByKey, catalogEntries, engineHasListedModel, isListedModel, type ModelCatalogEntry } from "../engine/modelCatalog";
import type { DownloadedModelRecord } from "../engine/modelDownloads";
import { hasOlderModelFiles } from "../engine/readiness";
import type { EngineInfo, ResourceReading } from "../engine/types";
import { languageDisplayName } from "./languages";
import { hasGpu, modelHardwareFit, type FitLevel, type HardwareFit } from "./resources";
import { safeStorage } from "./safeStorage";
import { storageKeys } from "./storageKeys";
import { engineCards, type EngineCard } from "./vocabulary";

const QWEN = "qwen3_tts";
const QWEN_ROW_KEYS = ["qwen3_tts_8bit", "qwen3_tts"];

// ------------------------------------------------------------------ rows

export interface PickerRow {
  card: EngineCard;
  /** The catalogue key of a Qwen3 edition; absent for other engines. */
  modelKey?: string;
  entry?: ModelCatalogEntry;
  name: string;
  description: string;
  selected: boolean;
  downloaded: boolean;
  fasterAvailable: boolean;
}

export function entryForEngine(engine: string, variant?: string): ModelCatalogEntry | undefined {
  if (engine === QWEN && variant && catalogByKey[variant]) return catalogByKey[variant];
  return catalogEntries.find((entry) => entry.runtimeEngineId === engine) ?? catalogByKey[engine];
}

const recordOf = (records: readonly DownloadedModelRecord[], key: string | undefined) =>
  key ? records.find((record) => record.modelKey === key) : undefined;

export interface RowInputs {
  pinned: readonly string[];
  records: readonly DownloadedModelRecord[];
  models: readonly EngineInfo[];
  selectedModel: string;
  selectedVariant: string;
}

export function pickerRows({ pinned, records, models, selectedModel, selectedVariant }: RowInputs): PickerRow[] {
  const listed = engineCards.filter((card) => engineHasListedModel(card.id, records));
  const ordered = [
    ...listed.filter((card) => pinned.includes(card.id)),
    ...listed.filter((card) => card.id === "pocket_tts" && !pinned.includes(card.id)),
    ...listed.filter((card) => card.id !== "pocket_tts" && !pinned.includes(card.id)),
  ];
  return ordered.flatMap((card) => {
    const keys: (string | undefined)[] = card.id === QWEN ? QWEN_ROW_KEYS : [undefined];
    return keys.map((modelKey) => {
      const entry = (modelKey && catalogByKey[modelKey]) || entryForEngine(card.id);
      const record = recordOf(records, entry?.modelKey);
      const related = catalogEntries.filter((candidate) =>
        modelKey ? candidate.modelKey === modelKey : candidate.runtimeEngineId === card.id || candidate.modelKey === card.id,
      );
      return {
        card,
        modelKey,
        entry,
        name: modelKey && entry ? entry.displayName : card.name,
        description: modelKey && entry ? entry.description : card.copy,
        selected: card.id === selectedModel && (!modelKey || modelKey === selectedVariant),
        downloaded: entry ? record?.status === "downloaded" : models.some((model) => model.id === card.id && model.available),
        fasterAvailable: related.some((candidate) => hasOlderModelFiles(candidate, recordOf(records, candidate.modelKey))),
      };
    });
  });
}

// ---------------------------------------------------------------- pinning

export function readPinnedModels(): string[] {
  try {
    const parsed: unknown = JSON.parse(safeStorage.getItem(storageKeys.pinnedSpeechModels) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    const ids = new Set(engineCards.map((card) => card.id));
    return parsed.filter((id): id is string => typeof id === "string" && ids.has(id));
  } catch {
    return [];
  }
}

export function writePinnedModels(ids: readonly string[]): void {
  safeStorage.setItem(storageKeys.pinnedSpeechModels, JSON.stringify(ids));
}

// ----------------------------------------------------------------- wizard

export type LanguageMode = "english" | "single" | "multiple";
export type Priority = "quality" | "expressive" | "speed" | "balanced";

export interface WizardAnswers {
  languageMode: LanguageMode;
  languages: string[];
  needsCloning: boolean;
  priority: Priority;
}

export function wizardCandidates(records: readonly DownloadedModelRecord[]): ModelCatalogEntry[] {
  return catalogEntries.filter(
    (entry) =>
      isListedModel(entry, records) &&
      ((entry.runtimeEngineId !== undefined && entry.familyKey !== "qwen3_tts_voice_design") || entry.modelKey === "qwen3_tts_8bit"),
  );
}

export function wizardLanguages(candidates: readonly ModelCatalogEntry[]): { code: string; label: string }[] {
  const codes = new Set(candidates.flatMap((entry) => entry.supportedLanguages).filter((code) => code !== "auto" && code !== "na"));
  return [...codes].map((code) => ({ code, label: languageDisplayName(code) })).sort((a, b) => a.label.localeCompare(b.label));
}

export function filterLanguages(languages: readonly { code: string; label: string }[], query: string) {
  const wanted = query.trim().toLowerCase();
  if (!wanted) return [...languages];
  return languages.filter((language) => language.code.includes(wanted) || language.label.toLowerCase().includes(wanted));
}

const LIGHT = new Set(["kokoro", "pocket_tts", "supertonic"]);
const EXPRESSIVE = new Set(["chatterbox", "omnivoice", "ming3_tts"]);
const STRONG_FULL_COVERAGE = new Set(["fireredtts3", "audio8_tts", "sopro_tts", "voxcpm2", "moss_tts_v15", "ming3_tts"]);
const RANKABLE = new Set([
  "kokoro", "pocket_tts", "supertonic", "vibevoice", "omnivoice", "qwen3_tts", "qwen3_tts_8bit", "chatterbox",
  "chatterbox_multilingual", "fireredtts3", "audio8_tts", "sopro_tts", "voxcpm2", "moss_tts_v15", "ming3_tts",
]);

const PRIORITY_BONUS: Readonly<Record<string, Readonly<Record<Priority, number>>>> = {
  qwen3_tts: { quality: 70, expressive: 15, speed: 0, balanced: 23 },
  chatterbox_multilingual: { quality: 64, expressive: 24, speed: 0, balanced: 32 },
  fireredtts3: { quality: 52, expressive: 0, speed: 0, balanced: 28 },
  chatterbox: { quality: 52, expressive: 58, speed: 12, balanced: 28 },
  voxcpm2: { quality: 48, expressive: 0, speed: 0, balanced: 30 },
  moss_tts_v15: { quality: 46, expressive: 0, speed: 0, balanced: 20 },
  vibevoice: { quality: 40, expressive: 0, speed: 0, balanced: 20 },
  qwen3_tts_8bit: { quality: 35, expressive: 0, speed: 20, balanced: 38 },
  audio8_tts: { quality: 26, expressive: 0, speed: 24, balanced: 30 },
  supertonic: { quality: 18, expressive: 0, speed: 44, balanced: 36 },
  kokoro: { quality: 12, expressive: 0, speed: 52, balanced: 28 },
  omnivoice: { quality: 0, expressive: 55, speed: 0, balanced: 0 },
  ming3_tts: { quality: 0, expressive: 52, speed: 0, balanced: 0 },
  pocket_tts: { quality: 0, expressive: 0, speed: 46, balanced: 24 },
  sopro_tts: { quality: 0, expressive: 0, speed: 46, balanced: 28 },
};

const FIT_BONUS: Readonly<Record<FitLevel, number>> = {
  recommended: 30,
  compatible: 15,
  limited: -55,
  incompatible: -240,
  unknown: 0,
};

export interface Recommendation {
  entry: ModelCatalogEntry;
  score: number;
  compatibility: HardwareFit;
  supportedLanguageCount: number;
  reason: string;
}

/** The engine a recommendation chooses: its runtime engine, the Qwen3 engine for that family, else none. */
export function recommendationEngine(entry: ModelCatalogEntry): string | undefined {
  return entry.runtimeEngineId ?? (entry.familyKey === QWEN ? QWEN : undefined);
}

function reasonText(
  entry: ModelCatalogEntry,
  answers: WizardAnswers,
  supported: number,
  wanted: number,
  reading: ResourceReading | null | undefined,
): string {
  const languages =
    wanted === 1 ? "your selected language" : supported === wanted ? `all ${wanted} selected languages` : `${supported} of ${wanted} selected languages`;
  const engine = recommendationEngine(entry) ?? entry.modelKey;
  const light = LIGHT.has(engine);
  const runtime = !reading
    ? "will be checked against your runtime when its resource reading is available"
    : hasGpu(reading)
      ? light
        ? "runs efficiently on this system"
        : "can use your CUDA runtime"
      : light
        ? "is optimized for your CPU runtime"
        : "can run through CPU fallback, but will be slower";
  if (answers.priority === "expressive" && EXPRESSIVE.has(engine)) return `Supports ${languages}, voice expression controls, and ${runtime}.`;
  if (answers.needsCloning && entry.supportsCloning) return `Supports voice cloning in ${languages} and ${runtime}.`;
  if (answers.priority === "speed") return `Fast generation for ${languages} and ${runtime}.`;
  if (answers.priority === "quality") return `High-quality speech for ${languages} and ${runtime}.`;
  return `A balanced choice for ${languages} that ${runtime}.`;
}

/** At most three recommendations for the answers, best first. */
export function rankSpeechModels(
  candidates: readonly ModelCatalogEntry[],
  answers: WizardAnswers,
  reading: ResourceReading | null | undefined,
): Recommendation[] {
  const wanted = new Set(answers.languages.map((code) => code.toLowerCase()));
  const gpu = reading ? hasGpu(reading) : false;
  const scored = candidates
    .filter((entry) => RANKABLE.has(entry.modelKey))
    .map((entry) => {
      const supported = new Set(entry.supportedLanguages.map((code) => code.toLowerCase()).filter((code) => code !== "auto"));
      const k = [...wanted].filter((code) => supported.has(code)).length;
      const coverage = k / Math.max(1, wanted.size);
      const fit = modelHardwareFit(entry, reading);
      const engine = recommendationEngine(entry) ?? entry.modelKey;
      const light = LIGHT.has(engine);
      let score = coverage * 120 + (coverage === 1 ? 35 : 0) + FIT_BONUS[fit.level] + (PRIORITY_BONUS[entry.modelKey]?.[answers.priority] ?? 0);
      if (answers.needsCloning) score += entry.supportsCloning ? 48 : -130;
      else if (!entry.supportsCloning) score += 22;
      if (reading) score += gpu ? (light ? 5 : 28) : light ? 62 : -72;
      if (answers.priority === "expressive" && !EXPRESSIVE.has(engine)) score -= 28;
      if (wanted.size === 1 && wanted.has("en") && entry.modelKey === "chatterbox_multilingual") score -= 12;
      return { entry, score, compatibility: fit, supportedLanguageCount: k, engine, fullCoverage: k === wanted.size };
    })
    .filter((candidate) => candidate.supportedLanguageCount > 0);
  const strong = scored.some(
    (candidate) =>
      STRONG_FULL_COVERAGE.has(candidate.engine) &&
      candidate.fullCoverage &&
      candidate.compatibility.level !== "limited" &&
      candidate.compatibility.level !== "incompatible",
  );
  return scored
    .filter((candidate) => !(strong && candidate.entry.modelKey === "omnivoice" && answers.priority !== "expressive"))
    .map((candidate, index) => ({ candidate, index }))
    .sort((a, b) => b.candidate.score - a.candidate.score || a.index - b.index)
    .slice(0, 3)
    .map(({ candidate }) => ({
      entry: candidate.entry,
      score: candidate.score,
      compatibility: candidate.compatibility,
      supportedLanguageCount: candidate.supportedLanguageCount,
      reason: reasonText(candidate.entry, answers, candidate.supportedLanguageCount, wanted.size, reading),
    }));
}

// -------------------------------------------------------------- placement

export type WizardStep = "language-mode" | "languages" | "cloning" | "priority" | "results";

const STEP_HEIGHTS: Readonly<Record<WizardStep, number>> = {
  "language-mode": 390,
  languages: 570,
  cloning: 330,
  priority: 455,
  results: 570,
};

export function popoverPlacement(
  hero: { right: number; bottom: number },
  view: { width: number; height: number },
  step: WizardStep | null,
): { left: number; top: number; width: number; height: number } {
  const width = Math.min(step ? 520 : 390, Math.max(280, view.width - 36));
  const height = step ? STEP_HEIGHTS[step] : 430;
  return {
    width,
    height,
    left: Math.max(18, Math.min(view.width - width - 18, hero.right - width + 12)),
    top: Math.max(18, Math.min(view.height - height - 18, hero.bottom + 26)),
  };
}
