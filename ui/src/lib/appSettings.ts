// The studio's user settings: one JSON object under "quenari.appSettings",
// read once when the studio mounts and written back whole after every change,
// plus the frame's small flags under keys of their own.
//
// Stored values are checked key by key against their type only: a value of the
// wrong type (or a number that is not finite) falls back to that key's default,
// so a damaged store can never crash rendering and never costs the user the
// settings that are still good. Ranges are the controls' business: a finite
// number is used as stored, and so is an engine id the catalogue does not know.
import { safeStorage } from "./safeStorage";
import { storageKeys } from "./storageKeys";
import {
  allGenerationDefaults,
  defaultGenerationParameters,
  parameterKeys,
  speechEngineIds,
  type GenerationParameters,
  type SpeechEngineId,
} from "./parameters";
import { exportBitrates } from "./vocabulary";

export type GenerationParameterMap = Record<SpeechEngineId, GenerationParameters>;
export type NormalizationMethod = "ebuR128" | "peakNormalization";
export type ExportFormat = "wav" | "m4a" | "mp3";

export interface AppSettings {
  selectedModel: string;
  selectedSpeechModelVariant: string;
  generationDefaultsByModel: GenerationParameterMap;
  speechLanguage: string;
  normalizeWhitespaceEnabled: boolean;
  convertNumbersToWordsEnabled: boolean;
  lowerCaseEnabled: boolean;
  fixDotLettersEnabled: boolean;
  removeReferenceNumbersEnabled: boolean;
  sentencePauseEnabled: boolean;
  sentencePauseSeconds: number;
  removeSilenceEnabled: boolean;
  silenceDbThreshold: number;
  silenceLength: number;
  normalizeLoudnessEnabled: boolean;
  normalizationMethod: NormalizationMethod;
  targetLevel: number;
  defaultExportFormat: ExportFormat;
  exportBitrateKbps: number;
  replacementRules: string;
  selectAndReadEnabled: boolean;
  selectAndReadReadShortcut: string;
  selectAndReadStopShortcut: string;
  selectAndReadProfileInitialized: boolean;
  selectAndReadModel: string;
  selectAndReadModelVariant: string;
  selectAndReadVoiceId: string;
  selectAndReadLanguage: string;
  selectAndReadGenerationDefaultsByModel: GenerationParameterMap;
  selectAndReadSmartNumbers: boolean;
  selectAndReadLoadAtStartup: boolean;
  selectAndReadQueueEnabled: boolean;
}

/** The 32 keys in the order in which they are written. */
export const appSettingsKeys = [
  "selectedModel",
  "selectedSpeechModelVariant",
  "generationDefaultsByModel",
  "speechLanguage",
  "normalizeWhitespaceEnabled",
  "convertNumbersToWordsEnabled",
  "lowerCaseEnabled",
  "fixDotLettersEnabled",
  "removeReferenceNumbersEnabled",
  "sentencePauseEnabled",
  "sentencePauseSeconds",
  "removeSilenceEnabled",
  "silenceDbThreshold",
  "silenceLength",
  "normalizeLoudnessEnabled",
  "normalizationMethod",
  "targetLevel",
  "defaultExportFormat",
  "exportBitrateKbps",
  "replacementRules",
  "selectAndReadEnabled",
  "selectAndReadReadShortcut",
  "selectAndReadStopShortcut",
  "selectAndReadProfileInitialized",
  "selectAndReadModel",
  "selectAndReadModelVariant",
  "selectAndReadVoiceId",
  "selectAndReadLanguage",
  "selectAndReadGenerationDefaultsByModel",
  "selectAndReadSmartNumbers",
  "selectAndReadLoadAtStartup",
  "selectAndReadQueueEnabled",
] as const satisfies readonly (keyof AppSettings)[];

export const DEFAULT_EXPORT_BITRATE = 192;
export const QWEN_ENGINE = "qwen3_tts";
export const QWEN_VARIANTS = ["qwen3_tts", "qwen3_tts_8bit"] as const;
export const QWEN_DEFAULT_VARIANT = "qwen3_tts_8bit";

export function defaultAppSettings(): AppSettings {
  return {
    selectedModel: "pocket_tts",
    selectedSpeechModelVariant: "pocket_tts",
    generationDefaultsByModel: allGenerationDefaults(),
    speechLanguage: "English",
    normalizeWhitespaceEnabled: true,
    convertNumbersToWordsEnabled: false,
    lowerCaseEnabled: false,
    fixDotLettersEnabled: true,
    removeReferenceNumbersEnabled: true,
    sentencePauseEnabled: false,
    sentencePauseSeconds: 0.7,
    removeSilenceEnabled: false,
    silenceDbThreshold: -50,
    silenceLength: 0.5,
    normalizeLoudnessEnabled: true,
    normalizationMethod: "ebuR128",
    targetLevel: -24,
    defaultExportFormat: "wav",
    exportBitrateKbps: DEFAULT_EXPORT_BITRATE,
    replacementRules: "",
    selectAndReadEnabled: true,
    selectAndReadReadShortcut: "Ctrl+Alt+S",
    selectAndReadStopShortcut: "Ctrl+Alt+W",
    selectAndReadProfileInitialized: false,
    selectAndReadModel: "supertonic",
    selectAndReadModelVariant: "supertonic",
    selectAndReadVoiceId: "",
    selectAndReadLanguage: "English",
    selectAndReadGenerationDefaultsByModel: allGenerationDefaults(),
    selectAndReadSmartNumbers: true,
    selectAndReadLoadAtStartup: false,
    selectAndReadQueueEnabled: false,
  };
}

// ------------------------------------------------------------------ checks

type Check = (value: unknown) => boolean;

const isBoolean: Check = (value) => typeof value === "boolean";
const isText: Check = (value) => typeof value === "string";
const isNonEmptyText: Check = (value) => typeof value === "string" && value.trim() !== "";
const oneOf =
  (...allowed: readonly unknown[]): Check =>
  (value) =>
    allowed.includes(value);
const isFiniteNumber: Check = (value) => typeof value === "number" && Number.isFinite(value);

/** What each scalar key accepts; the parameter maps and the bitrate have rules of their own. */
const scalarChecks: Partial<Record<keyof AppSettings, Check>> = {
  selectedModel: isNonEmptyText,
  selectedSpeechModelVariant: isNonEmptyText,
  speechLanguage: isNonEmptyText,
  normalizeWhitespaceEnabled: isBoolean,
  convertNumbersToWordsEnabled: isBoolean,
  lowerCaseEnabled: isBoolean,
  fixDotLettersEnabled: isBoolean,
  removeReferenceNumbersEnabled: isBoolean,
  sentencePauseEnabled: isBoolean,
  sentencePauseSeconds: isFiniteNumber,
  removeSilenceEnabled: isBoolean,
  silenceDbThreshold: isFiniteNumber,
  silenceLength: isFiniteNumber,
  normalizeLoudnessEnabled: isBoolean,
  normalizationMethod: oneOf("ebuR128", "peakNormalization"),
  targetLevel: isFiniteNumber,
  defaultExportFormat: oneOf("wav", "m4a", "mp3"),
  replacementRules: isText,
  selectAndReadEnabled: isBoolean,
  selectAndReadReadShortcut: isNonEmptyText,
  selectAndReadStopShortcut: isNonEmptyText,
  selectAndReadProfileInitialized: isBoolean,
  selectAndReadModel: isNonEmptyText,
  selectAndReadModelVariant: isNonEmptyText,
  selectAndReadVoiceId: isText,
  selectAndReadLanguage: isNonEmptyText,
  selectAndReadSmartNumbers: isBoolean,
  selectAndReadLoadAtStartup: isBoolean,
  selectAndReadQueueEnabled: isBoolean,
};

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function normalizeBitrate(value: unknown): number {
  return (exportBitrates as readonly unknown[]).includes(value) ? (value as number) : DEFAULT_EXPORT_BITRATE;
}

/**
 * One entry per speech engine: the engine's defaults with the stored entry's
 * numbers laid over them. Engines outside the list are dropped; a stored value
 * that is not a finite number keeps the default.
 */
export function mergeGenerationDefaults(stored: unknown): GenerationParameterMap {
  const source = isPlainObject(stored) ? stored : {};
  const merged = {} as GenerationParameterMap;
  for (const engine of speechEngineIds) {
    const parameters = defaultGenerationParameters(engine);
    const entry = Object.hasOwn(source, engine) ? source[engine] : undefined;
    if (isPlainObject(entry)) {
      for (const key of parameterKeys) {
        if (isFiniteNumber(entry[key])) parameters[key] = entry[key] as number;
      }
    }
    merged[engine] = parameters;
  }
  return merged;
}

/** The speech variant that goes with an engine: the engine itself, except for Qwen3's two editions. */
export function variantForModel(model: string, variant: string): string {
  if (model !== QWEN_ENGINE) return model;
  return (QWEN_VARIANTS as readonly string[]).includes(variant) ? variant : QWEN_DEFAULT_VARIANT;
}

/** One engine's entry with one parameter changed (from the engine's defaults when it has no entry). */
export function withParameterChange(
  map: GenerationParameterMap,
  engine: string,
  key: keyof GenerationParameters,
  value: number,
): GenerationParameterMap {
  const current = (map as Record<string, GenerationParameters | undefined>)[engine] ?? defaultGenerationParameters(engine);
  return { ...map, [engine]: { ...current, [key]: value } };
}

/** One engine's entry with the engine's defaults laid over it. */
export function withEngineDefaultsRestored(map: GenerationParameterMap, engine: string): GenerationParameterMap {
  const current = (map as Record<string, GenerationParameters | undefined>)[engine];
  return { ...map, [engine]: { ...current, ...defaultGenerationParameters(engine) } };
}

/** Applies the variant rule to both model/variant pairs. */
export function withConsistentVariants(settings: AppSettings): AppSettings {
  const speechVariant = variantForModel(settings.selectedModel, settings.selectedSpeechModelVariant);
  const readVariant = variantForModel(settings.selectAndReadModel, settings.selectAndReadModelVariant);
  if (speechVariant === settings.selectedSpeechModelVariant && readVariant === settings.selectAndReadModelVariant) {
    return settings;
  }
  return { ...settings, selectedSpeechModelVariant: speechVariant, selectAndReadModelVariant: readVariant };
}

/** Builds a complete settings object from whatever was stored, key by key. */
export function mergeAppSettings(stored: unknown): AppSettings {
  const source = isPlainObject(stored) ? stored : {};
  const settings = defaultAppSettings();
  const target = settings as unknown as Record<string, unknown>;
  for (const [key, check] of Object.entries(scalarChecks)) {
    const value = source[key];
    if (value !== undefined && value !== null && check!(value)) target[key] = value;
  }
  settings.exportBitrateKbps = normalizeBitrate(source.exportBitrateKbps);
  settings.generationDefaultsByModel = mergeGenerationDefaults(source.generationDefaultsByModel);
  settings.selectAndReadGenerationDefaultsByModel = mergeGenerationDefaults(
    source.selectAndReadGenerationDefaultsByModel,
  );
  return withConsistentVariants(settings);
}

/** The stored settings object, or an empty object when it is missing, unparsable or not an object. */
export function readAppSettings(): Record<string, unknown> {
  return readStoredSettings().stored;
}

export interface LoadedAppSettings {
  settings: AppSettings;
  /** Storage could not be read at all; the stored settings are unknown and must not be overwritten. */
  readFailed: boolean;
}

function readStoredSettings(): { stored: Record<string, unknown>; readFailed: boolean } {
  const read = safeStorage.readItem(storageKeys.appSettings);
  if (!read.readable) return { stored: {}, readFailed: true };
  if (read.value === null) return { stored: {}, readFailed: false };
  try {
    const parsed: unknown = JSON.parse(read.value);
    return { stored: isPlainObject(parsed) ? parsed : {}, readFailed: false };
  } catch {
    return { stored: {}, readFailed: false };
  }
}

/** Reads and merges the stored settings, once per mount of the studio. */
export function loadAppSettings(): LoadedAppSettings {
  const { stored, readFailed } = readStoredSettings();
  return { settings: mergeAppSettings(stored), readFailed };
}

/** The JSON text of exactly the 32 keys, in their order. */
export function serializeAppSettings(settings: AppSettings): string {
  const ordered: Record<string, unknown> = {};
  for (const key of appSettingsKeys) ordered[key] = settings[key];
  return JSON.stringify(ordered);
}

export function storeAppSettings(settings: AppSettings): boolean {
  return safeStorage.setItem(storageKeys.appSettings, serializeAppSettings(settings));
}

/** The compressed-audio bitrate, read afresh from the stored settings for every media request. */
export function readStoredExportBitrate(): number {
  try {
    return normalizeBitrate(readStoredSettings().stored.exportBitrateKbps);
  } catch {
    return DEFAULT_EXPORT_BITRATE;
  }
}

/** The export format, read afresh from the stored settings for every export. */
export function readDefaultExportFormat(): ExportFormat {
  try {
    const format = readStoredSettings().stored.defaultExportFormat;
    return format === "m4a" || format === "mp3" ? format : "wav";
  } catch {
    return "wav";
  }
}

// ------------------------------------------------------------- frame flags

/** Favourite voice keys ("engine:voice"), newest first; anything unreadable gives an empty list. */
export function readFavoriteVoices(): string[] {
  try {
    const parsed: unknown = JSON.parse(safeStorage.getItem(storageKeys.favoriteVoices) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((key): key is string => typeof key === "string") : [];
  } catch {
    return [];
  }
}

export function storeFavoriteVoices(keys: readonly string[]): boolean {
  return safeStorage.setItem(storageKeys.favoriteVoices, JSON.stringify(keys));
}

type OnUnlessFalseKey = typeof storageKeys.autoplay | typeof storageKeys.resourceMonitor;

/** On unless stored as "false" (autoplay, resource monitor). */
export function readOnUnlessFalse(key: OnUnlessFalseKey): boolean {
  return safeStorage.getItem(key) !== "false";
}

export function storeFlag(key: OnUnlessFalseKey, on: boolean): void {
  safeStorage.setItem(key, on ? "true" : "false");
}

/** A "true" flag is stored; a cleared one is removed. */
function storeSeen(key: typeof storageKeys.welcomeSeen | typeof storageKeys.featureTourSeen, seen: boolean): void {
  if (seen) safeStorage.setItem(key, "true");
  else safeStorage.removeItem(key);
}

/** Seen once stored as "true"; without a window there is nobody to welcome. */
export function readWelcomeSeen(): boolean {
  if (typeof window === "undefined") return true;
  return safeStorage.getItem(storageKeys.welcomeSeen) === "true";
}

export function markWelcomeSeen(seen: boolean): void {
  storeSeen(storageKeys.welcomeSeen, seen);
}

export function readFeatureTourSeen(): boolean {
  return safeStorage.getItem(storageKeys.featureTourSeen) === "true";
}

export function markFeatureTourSeen(seen: boolean): void {
  storeSeen(storageKeys.featureTourSeen, seen);
}
