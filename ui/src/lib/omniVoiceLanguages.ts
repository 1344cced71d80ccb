/// <reference types="vite/client" />
// Language data the interface carries: the OmniVoice language table with its
// support tiers, and the language code lists of the other models.
//
// OmniVoice's published language list, kept as the model publishes it: a header
// line, then one line per language ranked by hours of training speech
// (descending) with the fields rank, language name, OmniVoice language code,
// ISO 639-3 code, hours and two empty trailing fields. Fields are never quoted.
import omniVoiceLanguagesCsv from "./omniVoiceLanguages.csv?raw";

export interface OmniVoiceLanguage {
  rank: number;
  name: string;
  code: string;
  iso6393: string;
  durationHours: number | null;
}

export type OmniVoiceSupportTier = "Core" | "Strong" | "Supported" | "Extended";

export interface LanguageOption {
  value: string;
  label: string;
}

/** Parses the comma-separated language table into entries in rank order; malformed lines are skipped. */
export function parseOmniVoiceLanguages(text: string): OmniVoiceLanguage[] {
  const entries: OmniVoiceLanguage[] = [];
  for (const rawLine of text.split(/\r?\n/)) {
    const line = rawLine.trim();
    if (!line || line.startsWith("#,")) continue;
    const fields = line.split(",");
    if (fields.length < 5) continue;
    const [rankText, name, code, iso, hoursText] = fields.map((field) => field.trim());
    const rank = rankText === "" ? Number.NaN : Number(rankText);
    if (!Number.isFinite(rank) || !name || !code) continue;
    const hours = hoursText === "" ? Number.NaN : Number(hoursText);
    entries.push({
      rank,
      name,
      code: code.toLowerCase(),
      iso6393: iso.toLowerCase(),
      durationHours: Number.isFinite(hours) ? hours : null,
    });
  }
  return entries.sort((a, b) => a.rank - b.rank);
}

export const omniVoiceLanguages: readonly OmniVoiceLanguage[] = parseOmniVoiceLanguages(omniVoiceLanguagesCsv);

/** OmniVoice's language codes in rank order. */
export const omniVoiceLanguageCodes: readonly string[] = omniVoiceLanguages.map((entry) => entry.code);

export function omniVoiceSupportTier(entry: Pick<OmniVoiceLanguage, "rank" | "durationHours">): OmniVoiceSupportTier {
  const { rank } = entry;
  const hours = entry.durationHours ?? 0;
  if (rank <= 25 || hours >= 1000) return "Core";
  if (rank <= 100 || hours >= 300) return "Strong";
  if (rank <= 250 || hours >= 100) return "Supported";
  return "Extended";
}

/** The first table entry whose code, ISO 639-3 code or name matches the text, ignoring case. */
export function findOmniVoiceLanguage(text: string, table: readonly OmniVoiceLanguage[] = omniVoiceLanguages) {
  const wanted = String(text ?? "").trim().toLowerCase();
  if (!wanted) return undefined;
  return table.find(
    (entry) => entry.code === wanted || entry.iso6393 === wanted || entry.name.toLowerCase() === wanted,
  );
}

export function omniLanguageName(code: string): string {
  if (String(code ?? "").trim().toLowerCase() === "auto") return "Auto-detect";
  return findOmniVoiceLanguage(code)?.name ?? code;
}

/** The languages offered in OmniVoice's short list (the full table is in the language browser). */
export const omniVoiceQuickLanguageCodes: readonly string[] = (
  "ar bn bg yue ca zh hr cs da nl en fi fr lg de el gu he hi hu id it ja kn kk ko ms ml mr npi no pa fa pl pt ro " +
  "ru sr sk sl es sw sv ta te th tr uk ur uz vi"
).split(" ");

/** "Auto-detect" followed by the table's quick-list languages in rank order. */
export const omniVoiceLanguageOptions: readonly LanguageOption[] = [
  { value: "auto", label: "Auto-detect" },
  ...omniVoiceLanguages
    .filter((entry) => omniVoiceQuickLanguageCodes.includes(entry.code))
    .map((entry) => ({ value: entry.code, label: entry.name })),
];

export const chatterboxMultilingualLanguages: readonly string[] =
  "en es fr de it pt zh ja ko ar hi ru tr nl pl sv no da fi el he ms sw".split(" ");

export const legacyChatterboxLanguages: readonly string[] = ["he", "ja", "ru", "zh"];

export function needsLegacyChatterboxRuntime(language: string): boolean {
  return legacyChatterboxLanguages.includes(String(language ?? "").trim().toLowerCase());
}

export function isFrenchLanguage(language: string): boolean {
  const value = String(language ?? "").trim().toLowerCase();
  return value === "fr" || value === "french";
}

export const qwenLanguages: readonly string[] = "de en es fr ja ko pt ru zh".split(" ");

export const whisperLanguages: readonly string[] = (
  "auto en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no th ur hr bg lt la " +
  "mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si km sn yo so af oc ka be tg sd " +
  "gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl mg as tt haw ln ha ba jw su yue"
).split(" ");

export const translationLanguages: readonly string[] = (
  "af am ar ast az ba be bg bn br bs ca ceb cs cy da de el en es et fa ff fi fr fy ga gd gl gu ha he hi hr ht hu hy " +
  "id ig ilo is it ja jv ka kk km kn ko lb lg ln lo lt lv mg mk ml mn mr ms my ne nl no ns oc or pa pl ps pt ro ru " +
  "sd si sk sl so sq sr ss su sv sw ta th tl tn tr uk ur uz vi wo xh yi yo zh zu"
).split(" ");

/** Supertonic's languages; "na" is language-agnostic, shown as automatic. */
export const supertonicLanguages: readonly string[] = (
  "na ar bg hr cs da nl en et fi fr de el hi hu id it ja ko lv lt pl pt ro ru sk sl es sv tr uk vi"
).split(" ");
