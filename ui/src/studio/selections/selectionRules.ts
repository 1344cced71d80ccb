// The rules that keep the studio's speech selections consistent with the
// catalogue and the engine's voice list.
import { catalogByKey } from "../../engine/modelCatalog";
import type { VoiceInfo } from "../../engine/types";
import { QWEN_ENGINE } from "../../lib/appSettings";
import { languageDisplayName, languageOptionsFor, type LanguageOption } from "../../lib/languages";
import { sortVoices, voicesForEngine } from "../../lib/voices";

export interface LanguageRuntimeFlags {
  hasLegacyRuntime?: boolean;
}

/** The speech languages of the selected engine (of the selected edition for Qwen3), labelled, without repeats. */
export function speechLanguageOptions(
  engine: string,
  variant: string,
  runtime: LanguageRuntimeFlags | null | undefined,
): LanguageOption[] {
  const entry = catalogByKey[engine === QWEN_ENGINE ? variant : engine];
  let values = [...(entry?.supportedLanguages ?? [])];
  if (engine === "kokoro" && runtime?.hasLegacyRuntime !== true) values = values.filter((value) => value !== "ja");
  if (values.length === 0) values = languageOptionsFor(engine).map((option) => option.value);
  return [...new Set(values)].map((value) => ({ value, label: languageDisplayName(value) }));
}

/** The language to use: the current one when offered, else the first option. */
export function correctedLanguage(options: readonly LanguageOption[], current: string): string {
  if (options.length === 0 || options.some((option) => option.value === current)) return current;
  return options[0].value;
}

export function engineVoiceList(voices: readonly VoiceInfo[], engine: string, favourites: readonly string[]): VoiceInfo[] {
  return sortVoices(voicesForEngine(voices, engine), favourites);
}

export function speechVoiceList(
  voices: readonly VoiceInfo[],
  engine: string,
  language: string,
  favourites: readonly string[],
): VoiceInfo[] {
  return sortVoices(voicesForEngine(voices, engine, language), favourites);
}

/** The voice id to keep: first of the engine's list when it lacks the id, then first of the speech list likewise. */
export function correctedVoiceId(engineList: readonly VoiceInfo[], speechList: readonly VoiceInfo[], id: string): string {
  let next = id;
  if (engineList.length > 0 && !engineList.some((voice) => voice.id === next)) next = engineList[0].id;
  if (speechList.length > 0 && !speechList.some((voice) => voice.id === next)) next = speechList[0].id;
  return next;
}

export function selectedVoiceOf(speechList: readonly VoiceInfo[], id: string): VoiceInfo | null {
  return speechList.find((voice) => voice.id === id) ?? speechList[0] ?? null;
}
