// Types of omnivoice_languages.mjs for the interface's tests.

export interface EspeakVoice {
  /** The voice's language code as espeak-ng lists it, lower-cased ("en-us", "cmn"). */
  language: string;
  priority: number;
  /** The other languages the voice speaks, with espeak-ng's priority for each. */
  others: { language: string; priority: number }[];
}

export function parseEspeakVoices(listing: string): EspeakVoice[];
export function listEspeakVoices(program?: string): EspeakVoice[];
export function languageCodes(...codes: (string | undefined)[]): string[];
export function espeakVoiceFor(codes: readonly string[], voices: readonly EspeakVoice[]): string | undefined;
export function spokenTableLanguages(tableText: string, voices: readonly EspeakVoice[]): [string, string, string][];
