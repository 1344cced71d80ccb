// The Voice Manager's list: library voices, characters and languages offered,
// the filters and order, the cloning models of a voice, and the checks of its
// edit fields.
import { catalogByKey, catalogEntries } from "../../engine/modelCatalog";
import type { VoiceInfo } from "../../engine/types";
import { languageMatches } from "../languages";
import { engineDisplayNames } from "../vocabulary";
import { isCustomVoice, voiceKey } from "../voices";
import { ALL } from "./pickerList";
import { allTags, characterOf, styleOf, textOf, voiceName, voiceRating } from "./voiceFields";

export const ALL_VOICES = "All voices";
export const MAX_CUSTOM_TAGS = 5;
export const MAX_CHARACTER_NAME = 100;

export type ManagerSort = "name" | "name-desc" | "rating";

export interface ManagerFilters {
  character: string;
  search: string;
  language: string;
  gender: string;
  tag: string;
  style: string;
  rating: number;
  sort: ManagerSort;
}

const NOT_IN_LIBRARY = new Set(["kokoro", "supertonic"]);

export const libraryKeyOf = (voice: VoiceInfo) => textOf(voice.library_key) || voiceKey(voice);

/** Every voice but the built-in Kokoro and Supertonic ones, one per library key (the first stays). */
export function libraryVoices(voices: readonly VoiceInfo[]): VoiceInfo[] {
  const kept = new Map<string, VoiceInfo>();
  for (const voice of voices) {
    if (NOT_IN_LIBRARY.has(voice.engine) && !isCustomVoice(voice)) continue;
    const key = libraryKeyOf(voice);
    if (!kept.has(key)) kept.set(key, voice);
  }
  return [...kept.values()];
}

/** The engine's characters and those of the voices ("Unassigned" for none), unique and sorted. */
export function managerCharacters(engineCharacters: readonly string[], voices: readonly VoiceInfo[]): string[] {
  return [...new Set([...engineCharacters, ...voices.map(characterOf)])].sort((a, b) => a.localeCompare(b));
}

/** "All" plus the voices' languages and the stored one, sorted. */
export function managerLanguages(voices: readonly VoiceInfo[], stored: string): string[] {
  const values = new Set(voices.map((voice) => textOf(voice.language)).filter(Boolean));
  if (stored && stored !== ALL) values.add(stored);
  return [ALL, ...[...values].sort((a, b) => a.localeCompare(b))];
}

function passes(voice: VoiceInfo, filters: ManagerFilters, search: string): boolean {
  const tag = filters.tag.toLowerCase();
  if (filters.character !== ALL_VOICES && characterOf(voice) !== filters.character) return false;
  if (filters.language !== ALL && textOf(voice.language) !== filters.language) return false;
  if (filters.gender !== ALL && textOf(voice.gender).toLowerCase() !== filters.gender.toLowerCase()) return false;
  if (filters.tag !== ALL && !allTags(voice).some((candidate) => candidate.toLowerCase() === tag)) return false;
  if (filters.style !== ALL && styleOf(voice) !== filters.style) return false;
  if (filters.rating !== 0 && voiceRating(voice) !== filters.rating) return false;
  if (!search) return true;
  const fields = [voiceName(voice), textOf(voice.character), textOf(voice.style), textOf(voice.language), voice.engine, ...allTags(voice)];
  return fields.some((field) => field.toLowerCase().includes(search));
}

/** The filtered library: custom voices first, then by the chosen order. */
export function managerList(voices: readonly VoiceInfo[], filters: ManagerFilters): VoiceInfo[] {
  const search = filters.search.trim().toLowerCase();
  const byName = (a: VoiceInfo, b: VoiceInfo) => voiceName(a).localeCompare(voiceName(b));
  const order = {
    rating: (a: VoiceInfo, b: VoiceInfo) => voiceRating(b) - voiceRating(a) || byName(a, b),
    "name-desc": (a: VoiceInfo, b: VoiceInfo) => byName(b, a),
    name: byName,
  }[filters.sort];
  return voices
    .filter((voice) => passes(voice, filters, search))
    .sort((a, b) => Number(isCustomVoice(b)) - Number(isCustomVoice(a)) || order(a, b));
}

/** Display names of the cloning engines that can speak this voice (its library copies, or itself). */
export function cloningModelsOf(voice: VoiceInfo, voices: readonly VoiceInfo[]): string[] {
  const key = textOf(voice.library_key);
  const copies = key ? voices.filter((candidate) => textOf(candidate.library_key) === key) : [voice];
  const engines = new Set<string>();
  for (const copy of copies) {
    const language = textOf(copy.language);
    const entry = catalogByKey[copy.engine] ?? catalogEntries.find((candidate) => candidate.runtimeEngineId === copy.engine);
    if (!entry?.supportsCloning) continue;
    const languages = entry.supportedLanguages;
    if (languages.length === 0 || languages.some((code) => code !== "auto" && languageMatches(language, code))) {
      engines.add(copy.engine);
    }
  }
  return [...engines].map((engine) => engineDisplayNames[engine] ?? engine);
}

/** The custom tags field as stored: split at commas, trimmed, blanks dropped, at most five. */
export function parseCustomTags(text: string): string[] {
  return text
    .split(",")
    .map((tag) => tag.trim())
    .filter(Boolean)
    .slice(0, MAX_CUSTOM_TAGS);
}

/** The error of a new character's name, or null when it can be created. */
export function characterNameError(name: string, existing: readonly string[]): string | null {
  const trimmed = name.trim();
  if (!trimmed) return "Enter a character name.";
  if (existing.some((character) => character.toLowerCase() === trimmed.toLowerCase())) {
    return "A character with this name already exists.";
  }
  return null;
}

/** The rating after clicking star n: n, or 0 when it already is n. */
export const nextRating = (current: number, star: number) => (current === star ? 0 : star);

