// Which voices the studio offers for an engine and language, in which order,
// and the key a voice is remembered by (favourites, previews).
import { PRESET_VOICES_BADGE, type ModelCatalogEntry } from "../engine/catalogTypes";
import { catalogByKey } from "../engine/modelCatalog";
import type { VoiceInfo } from "../engine/types";
import { languageDisplayName, languageMatches } from "./languages";
import { voiceName } from "./voiceLibrary/voiceFields";

const ENGLISH_NAMES = new Set(["english", "en", "american english", "british english"]);
const ACCENTS = ["american", "british", "australian", "irish", "indian"];

export function voiceKey(voice: Pick<VoiceInfo, "engine" | "id">): string {
  return `${voice.engine}:${voice.id}`;
}

function tagsOf(voice: VoiceInfo): string[] {
  const tags = Array.isArray(voice.tags) ? voice.tags : [];
  return tags.filter((tag): tag is string => typeof tag === "string").map((tag) => tag.trim().toLowerCase());
}

function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/**
 * The name the user knows a voice by: the voice list's name for this id (of
 * the engine first), else the name the audio was made with, else the id.
 */
export function voiceDisplayName(voices: readonly VoiceInfo[], id: string, engine: string, madeWithName?: string): string {
  const named = (voice: VoiceInfo | undefined) => (typeof voice?.name === "string" && voice.name.trim() ? voice.name.trim() : "");
  const ofEngine = voices.find((voice) => voice.id === id && voice.engine === engine);
  return named(ofEngine) || named(voices.find((voice) => voice.id === id)) || madeWithName?.trim() || id;
}

export function isCustomVoice(voice: VoiceInfo): boolean {
  const tags = tagsOf(voice);
  if (tags.includes("library")) return false;
  if (tags.includes("custom")) return true;
  return tags.includes("voice clone") || tags.includes("voice design") || tags.includes("cloned");
}

export function engineSupportsCloning(engine: string): boolean {
  return catalogByKey[engine]?.supportsCloning === true;
}

function mergeKey(voice: VoiceInfo): string {
  const library = textOf(voice.library_key);
  if (library) return library;
  const preview = textOf(voice.preview_path);
  if (preview) return preview.replace(/\\/g, "/").toLowerCase();
  return voiceKey(voice);
}

function mergeBy(voices: readonly VoiceInfo[], key: (voice: VoiceInfo) => string, engine: string): VoiceInfo[] {
  const kept = new Map<string, VoiceInfo>();
  for (const voice of voices) {
    const k = key(voice);
    const current = kept.get(k);
    if (!current || (current.engine !== engine && voice.engine === engine)) kept.set(k, voice);
  }
  return [...kept.values()];
}

/** One voice per voice key (library key, preview path, or engine and id), the given engine's copy preferred. */
export function mergeByVoiceKey(voices: readonly VoiceInfo[], engine: string): VoiceInfo[] {
  return mergeBy(voices, mergeKey, engine);
}

/** The voices offered for an engine (and a language when given), duplicates merged. */
export function voicesForEngine(voices: readonly VoiceInfo[], engine: string, language?: string): VoiceInfo[] {
  const cloning = engineSupportsCloning(engine);
  const offered = voices.filter(
    (voice) =>
      (voice.engine === engine || (cloning && isCustomVoice(voice))) &&
      (!language || languageMatches(textOf(voice.language), language)),
  );
  const byKey = mergeByVoiceKey(offered, engine);
  return mergeBy(byKey, (voice) => voice.id, engine);
}

export function isEnglishContext(voices: readonly VoiceInfo[], filter = "All", fallbackLanguage = ""): boolean {
  const wanted = filter.trim().toLowerCase();
  if (ENGLISH_NAMES.has(wanted)) return true;
  if (wanted !== "all") return false;
  if (ENGLISH_NAMES.has(fallbackLanguage.trim().toLowerCase())) return true;
  return voices.length > 0 && voices.every((voice) => ENGLISH_NAMES.has(textOf(voice.language).trim().toLowerCase()));
}

function rank(voice: VoiceInfo): number {
  const tags = tagsOf(voice);
  if (tags.includes("custom")) return 0;
  if (tags.includes("fish audio")) return 1;
  if (tags.includes("voxcpm2")) return 2;
  if (isCustomVoice(voice) && !tags.includes("library") && !tags.includes("reference voice")) return 0;
  return 3;
}

function featured(voice: VoiceInfo): boolean {
  const tags = tagsOf(voice);
  return tags.includes("fish audio") && !tags.includes("audiobook") && !tags.includes("narration");
}

function accentPosition(voice: VoiceInfo): number {
  const names = [textOf(voice.language).toLowerCase(), ...tagsOf(voice)];
  const position = ACCENTS.findIndex((accent) => names.some((name) => name === accent || name === `${accent} english`));
  return position < 0 ? ACCENTS.length : position;
}

/** A new list: custom voices first, then by rank, favourites, and name (accents and featured voices in English context). */
export function sortVoices(
  voices: readonly VoiceInfo[],
  favourites: readonly string[] = [],
  keyOf: (voice: VoiceInfo) => string = voiceKey,
  englishContext = false,
): VoiceInfo[] {
  const favouriteSet = new Set(favourites);
  const name = (voice: VoiceInfo) => textOf(voice.name) || voice.id;
  return [...voices].sort((a, b) => {
    const rankA = rank(a);
    const rankB = rank(b);
    if (englishContext && rankA !== 0 && rankB !== 0) {
      const byFeatured = Number(featured(b)) - Number(featured(a));
      if (byFeatured) return byFeatured;
      const byAccent = accentPosition(a) - accentPosition(b);
      if (byAccent) return byAccent;
    }
    if (rankA !== rankB) return rankA - rankB;
    if (favouriteSet.size) {
      const byFavourite = Number(favouriteSet.has(keyOf(b))) - Number(favouriteSet.has(keyOf(a)));
      if (byFavourite) return byFavourite;
    }
    return name(a).localeCompare(name(b));
  });
}

// ------------------------------------------------------------- display

/**
 * The names a list of voices shows them by: each voice's own name, except where
 * voices of the list share a name (an engine's copies of one voice for other
 * languages) and differ in language; those read with their language added,
 * "Vivian · Mandarin Chinese".
 */
export function voiceListNames(voices: readonly VoiceInfo[]): (voice: VoiceInfo) => string {
  const sameName = (voice: VoiceInfo) => voiceName(voice).trim().toLowerCase();
  const language = (voice: VoiceInfo) => languageDisplayName(textOf(voice.language));
  const languagesByName = new Map<string, Set<string>>();
  for (const voice of voices) {
    const key = sameName(voice);
    languagesByName.set(key, (languagesByName.get(key) ?? new Set()).add(language(voice)));
  }
  return (voice) => {
    const name = voiceName(voice);
    return (languagesByName.get(sameName(voice))?.size ?? 0) > 1 ? `${name} · ${language(voice)}` : name;
  };
}

const HIDDEN_TAGS = new Set(["library", "reference voice", "voice design", "voxcpm2", "fish audio", "fictional"]);

/** The voice's tags worth showing: no repeats, no gender or language words, hidden tags dropped, "HD" first. */
export function displayVoiceTags(voice: VoiceInfo): string[] {
  const language = languageDisplayName(textOf(voice.language)).toLowerCase();
  const words = new Set(language.split(" ").filter(Boolean));
  if (language.includes("american english")) words.add("american");
  if (language.includes("british english")) words.add("british");
  const gender = textOf(voice.gender).trim().toLowerCase();
  const seen = new Set<string>();
  const shown: string[] = [];
  for (const tag of Array.isArray(voice.tags) ? voice.tags : []) {
    if (typeof tag !== "string") continue;
    const trimmed = tag.trim();
    const lower = trimmed.toLowerCase();
    if (!trimmed || seen.has(lower)) continue;
    seen.add(lower);
    if (HIDDEN_TAGS.has(lower) || lower === gender || words.has(lower)) continue;
    if (languageDisplayName(trimmed).toLowerCase() === language) continue;
    shown.push(trimmed);
  }
  const hd = shown.indexOf("HD");
  if (hd > 0) shown.unshift(...shown.splice(hd, 1));
  return shown;
}

export type VoiceTone = "custom" | "female" | "male" | "neutral";

export function voiceTone(voice: VoiceInfo): VoiceTone {
  if (isCustomVoice(voice)) return "custom";
  const gender = textOf(voice.gender).toLowerCase();
  if (gender.includes("female")) return "female";
  if (gender.includes("male")) return "male";
  return "neutral";
}

export function voiceToneClass(voice: VoiceInfo): string {
  return `voice-tone-${voiceTone(voice)}`;
}

/** A catalogue entry's badges as its card shows them: the preset-voice badge with the number of built-in voices its
 * engine serves ("62 Preset Voices"), without a number while the voice list has none. */
export function entryBadges(entry: Pick<ModelCatalogEntry, "special" | "runtimeEngineId">, voices: readonly VoiceInfo[]): string[] {
  const presets = voices.filter((voice) => voice.engine === entry.runtimeEngineId && !isCustomVoice(voice)).length;
  return entry.special.map((badge) => (badge === PRESET_VOICES_BADGE && presets > 0 ? `${presets} ${PRESET_VOICES_BADGE}` : badge));
}
