// Which transcription models output validation can use, the languages each
// understands, and the spoken-language code of a generation language.
import { catalogByKey } from "../../engine/modelCatalog";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import { platformLanguageName } from "../languages";
import { whisperLanguages } from "../omniVoiceLanguages";
import { safeStorage } from "../safeStorage";
import { storageKeys } from "../storageKeys";

export const validationModelKeys = [
  "whisper_large_v3_turbo",
  "whisper_base",
  "whisper_small",
  "parakeet_tdt_0_6b_v3",
  "nemotron_3_5_asr_streaming_0_6b",
] as const;

const LANGUAGE_CODES: Readonly<Record<string, string>> = {
  auto: "auto",
  na: "auto",
  automatic: "auto",
  english: "en",
  "american english": "en",
  "british english": "en",
  chinese: "zh",
  "mandarin chinese": "zh",
  japanese: "ja",
  korean: "ko",
  spanish: "es",
  french: "fr",
  german: "de",
  hindi: "hi",
  italian: "it",
  portuguese: "pt",
  russian: "ru",
  arabic: "ar",
  turkish: "tr",
  ukrainian: "uk",
  dutch: "nl",
  polish: "pl",
  swedish: "sv",
  danish: "da",
  finnish: "fi",
};

export function validationLanguageCode(language: string): string {
  const key = language.trim().toLowerCase();
  if (!key) return "auto";
  return Object.hasOwn(LANGUAGE_CODES, key) ? LANGUAGE_CODES[key] : key;
}

export function languageLabel(code: string): string {
  if (code === "auto") return "Automatic";
  const name = platformLanguageName(code);
  return name && name !== code ? name : code.toUpperCase();
}

/** "auto" first, then the model's languages by English name. */
export function validationModelLanguages(modelKey: string): string[] {
  const entry = catalogByKey[modelKey];
  const source = entry?.familyKey === "whisper" ? whisperLanguages : (entry?.supportedLanguages ?? []);
  const codes = [...new Set(source.filter((code) => !code.startsWith("+") && code !== "auto"))];
  codes.sort((a, b) => languageLabel(a).localeCompare(languageLabel(b)));
  return ["auto", ...codes];
}

export function downloadedValidationModels(records: readonly DownloadedModelRecord[]): string[] {
  return validationModelKeys.filter((key) => records.some((record) => record.modelKey === key && record.status === "downloaded"));
}

const supports = (model: string, language: string) => language === "auto" || validationModelLanguages(model).includes(language);

export function initialValidationModel(downloaded: readonly string[], language: string): string {
  const remembered = safeStorage.getItem(storageKeys.outputValidationModel);
  if (remembered && downloaded.includes(remembered) && supports(remembered, language)) return remembered;
  return downloaded.find((model) => supports(model, language)) ?? downloaded[0] ?? validationModelKeys[0];
}

export function initialSpokenLanguage(model: string, language: string): string {
  return supports(model, language) ? language : "auto";
}

export { supports as modelSupportsLanguage };
