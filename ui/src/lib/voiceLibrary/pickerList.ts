// The voice picker's list: duplicates merged, options for its selectors, the
// filters, the order, and the window of tiles shown. Built for lists of
// thousands of voices: the searchable text of a voice is made once, and the
// list is sorted once per order so a keystroke only filters.
import type { VoiceInfo } from "../../engine/types";
import { languageDisplayName, languageMatches } from "../languages";
import { isCustomVoice, isEnglishContext, mergeByVoiceKey, sortVoices, voiceKey } from "../voices";
import { allTags, characterOf, styleOf, textOf, voiceName, voiceRating } from "./voiceFields";

export type PickerSort = "default" | "name" | "rating";

export interface PickerFilters {
  search: string;
  language: string;
  gender: string;
  tag: string;
  character: string;
  style: string;
  rating: number;
  favouritesOnly: boolean;
  sort: PickerSort;
}

export const ALL = "All";
export const PICKER_PAGE_SIZE = 48;

export const defaultPickerFilters: PickerFilters = {
  search: "",
  language: ALL,
  gender: ALL,
  tag: ALL,
  character: ALL,
  style: ALL,
  rating: 0,
  favouritesOnly: false,
  sort: "default",
};

export interface SelectOption {
  value: string;
  label: string;
}

/** The scope's voices with one voice per voice key, the selected engine's copy preferred. */
export function pickerVoices(voices: readonly VoiceInfo[], selectedModel: string): VoiceInfo[] {
  return mergeByVoiceKey(voices, selectedModel);
}

/** "All", then one option per display language (the first voice's value), sorted by label. */
export function languageFilterOptions(voices: readonly VoiceInfo[]): SelectOption[] {
  const seen = new Map<string, SelectOption>();
  for (const voice of voices) {
    const value = textOf(voice.language);
    const label = languageDisplayName(value);
    const key = label.trim().toLowerCase();
    if (!seen.has(key)) seen.set(key, { value, label });
  }
  return [{ value: ALL, label: ALL }, ...[...seen.values()].sort((a, b) => a.label.localeCompare(b.label))];
}

/** "All" and the distinct values (with the placeholder for none), sorted. */
export function distinctOptions(voices: readonly VoiceInfo[], valueOf: (voice: VoiceInfo) => string): string[] {
  return [ALL, ...[...new Set(voices.map(valueOf))].sort((a, b) => a.localeCompare(b))];
}

const searchTexts = new WeakMap<VoiceInfo, string>();

/** Name, language, gender, character, style and every tag, lower-cased; made once per voice object. */
export function searchTextOf(voice: VoiceInfo): string {
  let text = searchTexts.get(voice);
  if (text === undefined) {
    text = [voiceName(voice), textOf(voice.language), textOf(voice.gender), textOf(voice.character), textOf(voice.style), ...allTags(voice)]
      .join(" ")
      .toLowerCase();
    searchTexts.set(voice, text);
  }
  return text;
}

export interface PickerContext {
  selectedModel: string;
  favourites: ReadonlySet<string>;
}

/** A test for one voice against the filters (language matching is memoised per language value). */
export function pickerPredicate(filters: PickerFilters, context: PickerContext): (voice: VoiceInfo) => boolean {
  const search = filters.search.trim().toLowerCase();
  const gender = filters.gender.toLowerCase();
  const tag = filters.tag.toLowerCase();
  const languageCache = new Map<string, boolean>();
  const languageOk = (value: string) => {
    let ok = languageCache.get(value);
    if (ok === undefined) {
      ok = languageMatches(value, filters.language);
      languageCache.set(value, ok);
    }
    return ok;
  };
  return (voice) =>
    (context.selectedModel === "all" || voice.engine === context.selectedModel || isCustomVoice(voice)) &&
    (filters.language === ALL || languageOk(textOf(voice.language))) &&
    (filters.gender === ALL || textOf(voice.gender).toLowerCase() === gender) &&
    (filters.tag === ALL || allTags(voice).some((candidate) => candidate.toLowerCase() === tag)) &&
    (filters.character === ALL || characterOf(voice) === filters.character) &&
    (filters.style === ALL || styleOf(voice) === filters.style) &&
    (filters.rating === 0 || voiceRating(voice) === filters.rating) &&
    (!filters.favouritesOnly || context.favourites.has(voiceKey(voice))) &&
    (search === "" || searchTextOf(voice).includes(search));
}

const byName = (a: VoiceInfo, b: VoiceInfo) => voiceName(a).localeCompare(voiceName(b));

/** The whole list in one order; filtering a sorted list keeps that order, so this runs once per order. */
export function orderPickerVoices(
  voices: readonly VoiceInfo[],
  sort: PickerSort,
  favourites: readonly string[],
  englishContext: boolean,
): VoiceInfo[] {
  const ordered = sortVoices(voices, favourites, voiceKey, sort === "default" && englishContext);
  if (sort === "name") return ordered.sort(byName);
  if (sort === "rating") return ordered.sort((a, b) => voiceRating(b) - voiceRating(a) || byName(a, b));
  return ordered;
}

/** Whether the English-context order applies to this filtered list. */
export function pickerEnglishContext(filtered: readonly VoiceInfo[], filters: PickerFilters, contextLanguage: string): boolean {
  return filters.sort === "default" && isEnglishContext(filtered, filters.language, contextLanguage);
}

/**
 * The picker's list, straight from its definition: filter, then order. The
 * dialog reaches the same list through memoised sorted orders; the two agree
 * because the order is a stable sort.
 */
export function pickerList(
  voices: readonly VoiceInfo[],
  filters: PickerFilters,
  context: PickerContext & { favouriteList: readonly string[]; contextLanguage: string },
): VoiceInfo[] {
  const filtered = voices.filter(pickerPredicate(filters, context));
  return orderPickerVoices(filtered, filters.sort, context.favouriteList, pickerEnglishContext(filtered, filters, context.contextLanguage));
}

/** The key that resets the shown window when any filter (or the engine) changes. */
export function pickerFilterKey(filters: PickerFilters, selectedModel: string): string {
  return [
    filters.search,
    filters.language,
    filters.gender,
    filters.tag,
    filters.character,
    filters.style,
    String(filters.rating),
    filters.sort,
    String(filters.favouritesOnly),
    selectedModel,
  ].join("\0");
}

export interface ShownWindow {
  key: string;
  count: number;
}

export function shownCount(window: ShownWindow, key: string): number {
  return window.key === key ? window.count : PICKER_PAGE_SIZE;
}

/** The window after "Show more voices": 48 more, at most the list length. */
export function showMore(window: ShownWindow, key: string, total: number): ShownWindow {
  return { key, count: Math.min(total, shownCount(window, key) + PICKER_PAGE_SIZE) };
}

export interface PickerIndex {
  ordered(sort: PickerSort, englishContext: boolean): VoiceInfo[];
}

/** The list's orders, each sorted the first time it is asked for. */
export function createPickerIndex(voices: readonly VoiceInfo[], favourites: readonly string[]): PickerIndex {
  const orders = new Map<string, VoiceInfo[]>();
  return {
    ordered(sort, englishContext) {
      const key = `${sort}:${sort === "default" && englishContext}`;
      let list = orders.get(key);
      if (!list) {
        list = orderPickerVoices(voices, sort, favourites, englishContext);
        orders.set(key, list);
      }
      return list;
    },
  };
}

/** The same list as `pickerList`, filtered out of the index's sorted orders. */
export function filterPickerIndex(
  index: PickerIndex,
  filters: PickerFilters,
  context: PickerContext & { contextLanguage: string },
): VoiceInfo[] {
  const passing = index.ordered(filters.sort, false).filter(pickerPredicate(filters, context));
  if (!pickerEnglishContext(passing, filters, context.contextLanguage)) return passing;
  const kept = new Set(passing);
  return index.ordered(filters.sort, true).filter((voice) => kept.has(voice));
}
