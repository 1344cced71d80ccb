// Voice-activity settings of timed transcription: their ranges, how they are
// read back from web storage, how a typed field value is taken, and the form
// the engine receives.
import { safeStorage } from "../safeStorage";
import { storageKeys } from "../storageKeys";

export interface VadSettings {
  enabled: boolean;
  threshold: number;
  min_speech_duration_ms: number;
  min_silence_duration_ms: number;
  /** Null: no limit. */
  max_speech_duration_s: number | null;
  speech_pad_ms: number;
}

export type VadRequestSettings = Omit<VadSettings, "enabled">;
export type VadField = Exclude<keyof VadSettings, "enabled">;

export const defaultVadSettings: Readonly<VadSettings> = {
  enabled: false,
  threshold: 0.5,
  min_speech_duration_ms: 250,
  min_silence_duration_ms: 500,
  max_speech_duration_s: null,
  speech_pad_ms: 30,
};

export interface VadFieldSpec {
  key: VadField;
  label: string;
  hint: string;
  min: number;
  max: number;
  step: number;
  unit?: "ms" | "s";
  /** Fields with a placeholder may be left empty: no limit. */
  placeholder?: string;
  integer?: boolean;
}

export const vadFieldSpecs: readonly VadFieldSpec[] = [
  { key: "threshold", label: "Speech threshold", hint: "Higher ignores more background noise.", min: 0.05, max: 0.95, step: 0.05 },
  {
    key: "min_silence_duration_ms",
    label: "Pause to split lines",
    hint: "Silence needed to start a new line.",
    min: 0,
    max: 10000,
    step: 50,
    unit: "ms",
    integer: true,
  },
  {
    key: "min_speech_duration_ms",
    label: "Minimum speech",
    hint: "Shorter sounds are ignored.",
    min: 0,
    max: 10000,
    step: 50,
    unit: "ms",
    integer: true,
  },
  { key: "speech_pad_ms", label: "Speech padding", hint: "Extra time kept around each phrase.", min: 0, max: 2000, step: 10, unit: "ms", integer: true },
  {
    key: "max_speech_duration_s",
    label: "Longest phrase",
    hint: "Split longer speech; leave empty for no limit.",
    min: 1,
    max: 600,
    step: 1,
    unit: "s",
    placeholder: "No limit",
  },
];

const specOf = (key: VadField) => vadFieldSpecs.find((spec) => spec.key === key)!;
const clamp = (value: number, spec: VadFieldSpec) => {
  const clamped = Math.min(spec.max, Math.max(spec.min, value));
  return spec.integer ? Math.round(clamped) : clamped;
};

function storedNumber(value: unknown, key: VadField): number {
  const spec = specOf(key);
  const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(number) ? clamp(number, spec) : (defaultVadSettings[key] as number);
}

/** Settings as stored; every value clamped, a bad one its default (a present, non-numeric longest phrase 30 s). */
export function parseVadSettings(text: string | null): VadSettings {
  let stored: unknown;
  try {
    stored = text ? JSON.parse(text) : null;
  } catch {
    stored = null;
  }
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return { ...defaultVadSettings };
  const raw = stored as Record<string, unknown>;
  const longest = raw.max_speech_duration_s;
  let maxSpeech: number | null = null;
  if (longest !== null && longest !== undefined) {
    const number = typeof longest === "number" ? longest : Number.NaN;
    maxSpeech = Number.isFinite(number) ? clamp(number, specOf("max_speech_duration_s")) : 30;
  }
  return {
    enabled: raw.enabled === true,
    threshold: storedNumber(raw.threshold, "threshold"),
    min_speech_duration_ms: storedNumber(raw.min_speech_duration_ms, "min_speech_duration_ms"),
    min_silence_duration_ms: storedNumber(raw.min_silence_duration_ms, "min_silence_duration_ms"),
    max_speech_duration_s: maxSpeech,
    speech_pad_ms: storedNumber(raw.speech_pad_ms, "speech_pad_ms"),
  };
}

export function readVadSettings(): VadSettings {
  return parseVadSettings(safeStorage.getItem(storageKeys.transcriptionVad));
}

export function writeVadSettings(settings: VadSettings): void {
  safeStorage.setItem(storageKeys.transcriptionVad, JSON.stringify(settings));
}

export function vadRequestSettings(settings: VadSettings): VadRequestSettings | null {
  if (!settings.enabled) return null;
  const { enabled: _enabled, ...values } = settings;
  return values;
}

/**
 * The settings after the user typed `input` into a field: an empty field gives no limit
 * (fields with a placeholder), 0.5 (threshold) or its minimum; text that is not a number
 * changes nothing.
 */
export function withVadField(settings: VadSettings, key: VadField, input: string): VadSettings {
  const spec = specOf(key);
  if (input.trim() === "") {
    const empty = spec.placeholder ? null : key === "threshold" ? defaultVadSettings.threshold : spec.min;
    return { ...settings, [key]: empty };
  }
  const number = Number(input);
  if (!Number.isFinite(number)) return settings;
  return { ...settings, [key]: clamp(number, spec) };
}
