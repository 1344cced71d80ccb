// Language values as the studio shows and compares them: display names, codes,
// flag codes, voice/language matching, and each speech engine's language list.
// Names come from the alias table and the OmniVoice table; for a language the
// tables have no row for, the web view's own language names stand in.
import {
  chatterboxMultilingualLanguages,
  findOmniVoiceLanguage,
  omniLanguageName,
  omniVoiceLanguageCodes,
  omniVoiceLanguageOptions,
  omniVoiceQuickLanguageCodes,
  qwenLanguages,
  supertonicLanguages,
  translationLanguages,
  whisperLanguages,
  type LanguageOption,
} from "./omniVoiceLanguages";

export type { LanguageOption } from "./omniVoiceLanguages";

const languageAliases: Readonly<Record<string, string>> = {
  en: "English",
  english: "English",
  "american english": "American English",
  "british english": "British English",
  hi: "Hindi",
  hindi: "Hindi",
  es: "Spanish",
  spanish: "Spanish",
  fr: "French",
  french: "French",
  de: "German",
  german: "German",
  zh: "Mandarin Chinese",
  chinese: "Chinese",
  "mandarin chinese": "Mandarin Chinese",
  ja: "Japanese",
  japanese: "Japanese",
  it: "Italian",
  italian: "Italian",
  pt: "Portuguese",
  portuguese: "Portuguese",
  tl: "Tagalog",
  tagalog: "Tagalog",
  ko: "Korean",
  korean: "Korean",
  ar: "Arabic",
  arabic: "Arabic",
  na: "Auto",
  "language agnostic": "Auto",
  auto: "Auto",
  "auto-detect": "Auto",
};

/** Lower-case display name to code, for names the OmniVoice table does not know. */
const displayNameCodes: Readonly<Record<string, string>> = {
  "american english": "en",
  "british english": "en",
  english: "en",
  hindi: "hi",
  spanish: "es",
  french: "fr",
  german: "de",
  chinese: "zh",
  "mandarin chinese": "zh",
  japanese: "ja",
  italian: "it",
  portuguese: "pt",
  tagalog: "tl",
  korean: "ko",
  arabic: "ar",
};

/** Lower-case language name to the country whose flag stands for it ("" where there is none). */
const flagCountries: Readonly<Record<string, string>> = {
  tagalog: "ph",
  "american english": "us",
  "british english": "gb",
  english: "us",
  arabic: "sa",
  bengali: "bd",
  burmese: "mm",
  bulgarian: "bg",
  cantonese: "hk",
  catalan: "",
  chinese: "cn",
  "mandarin chinese": "cn",
  croatian: "hr",
  czech: "cz",
  danish: "dk",
  dutch: "nl",
  finnish: "fi",
  french: "fr",
  ganda: "ug",
  german: "de",
  greek: "gr",
  gujarati: "in",
  hebrew: "il",
  hindi: "in",
  hungarian: "hu",
  indonesian: "id",
  italian: "it",
  japanese: "jp",
  kannada: "in",
  kazakh: "kz",
  khmer: "kh",
  korean: "kr",
  lao: "la",
  malay: "my",
  malayalam: "in",
  marathi: "in",
  nepali: "np",
  norwegian: "no",
  panjabi: "in",
  punjabi: "in",
  persian: "ir",
  polish: "pl",
  portuguese: "pt",
  romanian: "ro",
  russian: "ru",
  serbian: "rs",
  slovak: "sk",
  slovenian: "si",
  spanish: "es",
  swahili: "ke",
  swedish: "se",
  tamil: "in",
  telugu: "in",
  thai: "th",
  turkish: "tr",
  ukrainian: "ua",
  urdu: "pk",
  uzbek: "uz",
  vietnamese: "vn",
};

function normalized(value: unknown): string {
  return String(value ?? "").trim().toLowerCase();
}

let displayNames: Intl.DisplayNames | null | undefined;

/** The platform's English name of a language code, or undefined when it has none (or the text is no code). */
function platformNameOf(code: string): string | undefined {
  if (displayNames === undefined) {
    try {
      displayNames = new Intl.DisplayNames(["en"], { type: "language", fallback: "none" });
    } catch {
      displayNames = null;
    }
  }
  try {
    return displayNames?.of(code.trim()) || undefined;
  } catch {
    return undefined;
  }
}

function isCanonicalCode(code: string): boolean {
  try {
    return Intl.getCanonicalLocales(code)[0] === code;
  } catch {
    return false;
  }
}

let codesByPlatformName: Map<string, string> | undefined;

/** The code whose platform name is `name` (lower case), among the codes of the interface's language lists. */
function platformCodeOf(name: string): string | undefined {
  if (!codesByPlatformName) {
    codesByPlatformName = new Map();
    const lists = [
      omniVoiceLanguageCodes,
      omniVoiceQuickLanguageCodes,
      chatterboxMultilingualLanguages,
      qwenLanguages,
      whisperLanguages,
      translationLanguages,
      supertonicLanguages,
    ];
    for (const code of new Set(lists.flat())) {
      const found = platformNameOf(code)?.toLowerCase();
      // Old aliases (jw, mo, iw) name the same language as their current code.
      if (found && !codesByPlatformName.has(found) && isCanonicalCode(code)) codesByPlatformName.set(found, code);
    }
  }
  return codesByPlatformName.get(name);
}

/** The English name of a language code as the platform knows it, or the code itself. */
export function platformLanguageName(code: string): string {
  return platformNameOf(code) ?? code;
}

/**
 * A language value's name: "Auto-detect" for auto, else the OmniVoice table's
 * name, else the platform's English name of the code, else the value itself.
 */
export function omniLanguageLabel(value: string): string {
  if (normalized(value) === "auto") return omniLanguageName(value);
  return findOmniVoiceLanguage(value)?.name ?? platformNameOf(String(value ?? "")) ?? value;
}

export function languageDisplayName(value: string): string {
  const key = normalized(value);
  if (!key) return "English";
  if (Object.hasOwn(languageAliases, key)) return languageAliases[key];
  return omniLanguageLabel(value);
}

/**
 * What a language select shows for `value`: the label of its option, else (a
 * value the list does not offer) the language's own name.
 */
export function languageSelectLabel(value: string, options: readonly LanguageOption[], omniVoiceBrowser = false): string {
  const selected = options.find((option) => option.value === value);
  if (selected) return selected.label;
  return omniVoiceBrowser ? omniLanguageLabel(value) : languageDisplayName(value);
}

export function languageCode(value: string): string {
  const key = normalized(value);
  if (!key) return "";
  if (key === "auto" || key === "auto-detect") return "auto";
  if (key === "na" || key === "language agnostic") return "na";
  const entry = findOmniVoiceLanguage(key);
  if (entry) return entry.code;
  const display = languageDisplayName(key).toLowerCase();
  if (Object.hasOwn(displayNameCodes, display)) return displayNameCodes[display];
  if (platformNameOf(key) !== undefined) return key;
  return platformCodeOf(display) ?? display;
}

/** Whether a voice in `voiceLanguage` suits speech in `wantedLanguage`. */
export function languageMatches(voiceLanguage: string, wantedLanguage: string): boolean {
  const wanted = languageCode(wantedLanguage);
  if (wanted === "" || wanted === "auto" || wanted === "na") return true;
  const voice = languageCode(voiceLanguage);
  return voice === wanted || voice === "na" || voice === "multilingual";
}

/** The country code of a language's flag: "global" for automatic, "unknown" without a flag. */
export function languageFlagCode(value: string): string {
  const key = normalized(value);
  if (key === "auto" || key === "auto-detect") return "global";
  const name = languageDisplayName(String(value ?? "")).trim().toLowerCase();
  return Object.hasOwn(flagCountries, name) && flagCountries[name] ? flagCountries[name] : "unknown";
}

const named = (...values: string[]): LanguageOption[] => values.map((value) => ({ value, label: value }));
const coded = (codes: string): LanguageOption[] =>
  codes.split(" ").map((code) => ({ value: code, label: platformLanguageName(code) }));
const labelled = (pairs: Array<[string, string]>): LanguageOption[] =>
  pairs.map(([value, label]) => ({ value, label }));

/** Each speech engine's own language list (used when the catalogue gives none). */
export const engineLanguageOptions: Readonly<Record<string, readonly LanguageOption[]>> = {
  kokoro: named(
    "American English",
    "British English",
    "Japanese",
    "Mandarin Chinese",
    "Spanish",
    "French",
    "Hindi",
    "Italian",
    "Portuguese",
  ),
  pocket_tts: named("English", "German", "Portuguese", "Italian", "Spanish"),
  chatterbox: named("English"),
  chatterbox_multilingual: named(
    "English",
    "Spanish",
    "French",
    "German",
    "Portuguese",
    "Italian",
    "Japanese",
    "Mandarin Chinese",
    "Hindi",
  ),
  omnivoice: omniVoiceLanguageOptions,
  qwen3_tts: named("English", "Chinese", "Japanese", "Korean", "Spanish", "French", "German", "Portuguese", "Russian"),
  supertonic: labelled([
    ["na", "Auto"],
    ["en", "English"],
    ["es", "Spanish"],
    ["fr", "French"],
    ["de", "German"],
    ["hi", "Hindi"],
    ["ja", "Japanese"],
    ["ko", "Korean"],
    ["pt", "Portuguese"],
    ["ru", "Russian"],
  ]),
  vibevoice: labelled([
    ["en", "English"],
    ["zh", "Chinese"],
  ]),
  moss_tts_v15: labelled([
    ["en", "English"],
    ["zh", "Chinese"],
  ]),
  fireredtts3: coded("en zh fr de es pt ja ko hi ru ar it"),
  voxcpm2: coded("en zh fr de es pt ja ko hi ru ar it"),
  audio8_tts: [{ value: "auto", label: "Auto" }, ...coded("en zh yue nl fr de it ja ko pl es")],
  sopro_tts: coded("en pt fr de"),
  ming3_tts: coded("en zh de es fr ko ja"),
};

export function languageOptionsFor(engine: string): readonly LanguageOption[] {
  return Object.hasOwn(engineLanguageOptions, engine) ? engineLanguageOptions[engine] : [];
}
