// The generation parameters shared by the speech engines: definitions, ranges,
// display formats, help texts, per-engine defaults and visible keys, plus the
// small calculations behind the parameter controls.

export const speechEngineIds = [
  "kokoro",
  "pocket_tts",
  "chatterbox",
  "chatterbox_multilingual",
  "omnivoice",
  "qwen3_tts",
  "supertonic",
  "vibevoice",
  "fireredtts3",
  "audio8_tts",
  "sopro_tts",
  "voxcpm2",
  "moss_tts_v15",
  "ming3_tts",
] as const;
export type SpeechEngineId = (typeof speechEngineIds)[number];

export interface GenerationParameters {
  speed: number;
  temperature: number;
  topP: number;
  repetitionPenalty: number;
  diffusionSteps: number;
  cfgWeight: number;
  exaggeration: number;
  seed: number;
}
export type ParameterKey = keyof GenerationParameters;

/** The engine's request fields for the parameters, diffusion steps rounded half up; the seed is the caller's
 * (batches and conversation lines offset it). */
export function parameterRequestFields(p: GenerationParameters) {
  return {
    speed: p.speed,
    temperature: p.temperature,
    top_p: p.topP,
    repetition_penalty: p.repetitionPenalty,
    diffusion_steps: Math.round(p.diffusionSteps),
    cfg_weight: p.cfgWeight,
    exaggeration: p.exaggeration,
  };
}

export const parameterKeys: readonly ParameterKey[] = [
  "speed",
  "temperature",
  "topP",
  "repetitionPenalty",
  "diffusionSteps",
  "cfgWeight",
  "exaggeration",
  "seed",
];

export interface ParameterDefinition {
  key: ParameterKey;
  label: string;
  shortLabel?: string;
  min: number;
  max: number;
  step: number;
  helpText: string;
  format: (value: number) => string;
}

const twoDecimals = (value: number) => Number(value).toFixed(2);
const wholeNumber = (value: number) => String(Math.round(Number(value)));

const helpTexts = {
  speed: "Speech speed. Higher values produce faster speech.",
  temperature: "Sampling temperature. Lower is steadier; higher adds more variation.",
  topP: "Nucleus sampling. Lower is more focused; higher allows more variety.",
  repetitionPenalty: "Penalizes repetition. Higher values reduce repeated phrases and loops.",
  diffusionSteps: "Inference steps. Lower is faster; higher may improve generation quality.",
  cfgWeight: "Guidance strength and pacing control. Lower values can help faster speakers.",
  exaggeration: "Expression intensity. Higher values sound more dramatic.",
  seed: "Controls generation randomness. Reusing a seed can help reproduce a similar result.",
} satisfies Record<ParameterKey, string>;

export const parameterDefinitions: Readonly<Record<ParameterKey, ParameterDefinition>> = {
  speed: {
    key: "speed",
    label: "Speed",
    min: 0.5,
    max: 1.5,
    step: 0.01,
    helpText: helpTexts.speed,
    format: (value) => `${twoDecimals(value)}x`,
  },
  temperature: {
    key: "temperature",
    label: "Temperature",
    shortLabel: "Temp",
    min: 0,
    max: 2,
    step: 0.05,
    helpText: helpTexts.temperature,
    format: twoDecimals,
  },
  topP: { key: "topP", label: "Top P", min: 0.1, max: 1, step: 0.05, helpText: helpTexts.topP, format: twoDecimals },
  repetitionPenalty: {
    key: "repetitionPenalty",
    label: "Repetition Penalty",
    min: 0.1,
    max: 4,
    step: 0.05,
    helpText: helpTexts.repetitionPenalty,
    format: twoDecimals,
  },
  diffusionSteps: {
    key: "diffusionSteps",
    label: "Diffusion Steps",
    shortLabel: "Steps",
    min: 8,
    max: 64,
    step: 1,
    helpText: helpTexts.diffusionSteps,
    format: wholeNumber,
  },
  cfgWeight: {
    key: "cfgWeight",
    label: "CFG Weight",
    shortLabel: "CFG",
    min: 0,
    max: 1,
    step: 0.05,
    helpText: helpTexts.cfgWeight,
    format: twoDecimals,
  },
  exaggeration: {
    key: "exaggeration",
    label: "Exaggeration",
    shortLabel: "Style",
    min: 0,
    max: 1,
    step: 0.05,
    helpText: helpTexts.exaggeration,
    format: twoDecimals,
  },
  seed: { key: "seed", label: "Seed", min: 0, max: 9999, step: 1, helpText: helpTexts.seed, format: wholeNumber },
};

export function parameterDefinition(key: ParameterKey): ParameterDefinition {
  return parameterDefinitions[key];
}

const baseDefaults: GenerationParameters = {
  speed: 1,
  temperature: 0.7,
  topP: 0.9,
  repetitionPenalty: 1.1,
  diffusionSteps: 32,
  cfgWeight: 0.5,
  exaggeration: 0.5,
  seed: 0,
};

const engineDefaultOverrides: Readonly<Record<string, Partial<GenerationParameters>>> = {
  qwen3_tts: { topP: 1, repetitionPenalty: 1.05, temperature: 0.9 },
  omnivoice: { topP: 1, repetitionPenalty: 1.05, temperature: 0.9 },
  supertonic: { speed: 1.05, diffusionSteps: 8 },
};

export function defaultGenerationParameters(engine: string): GenerationParameters {
  const overrides = Object.hasOwn(engineDefaultOverrides, engine) ? engineDefaultOverrides[engine] : {};
  return { ...baseDefaults, ...overrides };
}

export function allGenerationDefaults(): Record<SpeechEngineId, GenerationParameters> {
  return Object.fromEntries(speechEngineIds.map((id) => [id, defaultGenerationParameters(id)])) as Record<
    SpeechEngineId,
    GenerationParameters
  >;
}

const visibleKeys: Readonly<Record<string, readonly ParameterKey[]>> = {
  kokoro: ["speed"],
  pocket_tts: ["speed", "temperature"],
  supertonic: ["speed", "diffusionSteps", "seed"],
  vibevoice: ["speed"],
  fireredtts3: ["speed", "seed"],
  voxcpm2: ["speed", "seed"],
  audio8_tts: ["speed", "temperature", "topP", "seed"],
  sopro_tts: ["speed", "temperature", "topP", "seed"],
  moss_tts_v15: ["speed", "temperature", "topP", "repetitionPenalty", "seed"],
  ming3_tts: ["speed", "seed"],
  chatterbox_multilingual: ["speed", "temperature", "cfgWeight", "exaggeration"],
  omnivoice: ["speed", "temperature", "topP", "repetitionPenalty", "diffusionSteps"],
};
const otherEngineKeys: readonly ParameterKey[] = ["speed", "temperature", "topP", "repetitionPenalty"];

/** The parameters an engine uses, in display order. */
export function engineParameterKeys(engine: string): readonly ParameterKey[] {
  return Object.hasOwn(visibleKeys, engine) ? visibleKeys[engine] : otherEngineKeys;
}

/** The keys shown as rotary knobs (all but the seed). */
export function sliderParameterKeys(engine: string): ParameterKey[] {
  return engineParameterKeys(engine).filter((key) => key !== "seed");
}

/** The seed key when the engine uses one, shown as a full-width slider. */
export function seedParameterKeys(engine: string): ParameterKey[] {
  return engineParameterKeys(engine).filter((key) => key === "seed");
}

/** One line for a compact card, e.g. "Speed 1.00x · Temp 0.70". */
export function parameterSummary(engine: string, parameters: GenerationParameters): string {
  return sliderParameterKeys(engine)
    .map((key) => {
      const definition = parameterDefinitions[key];
      return `${definition.shortLabel ?? definition.label} ${definition.format(parameters[key])}`;
    })
    .join(" · ");
}

/** Minutes, a colon and two-digit seconds (75 → "1:15"). */
export function formatClock(seconds: number): string {
  const total = Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
  const minutes = Math.floor(total / 60);
  const rest = Math.floor(total % 60);
  return `${minutes}:${String(rest).padStart(2, "0")}`;
}

export const controlHelpTexts: Readonly<Record<string, string>> = {
  speed: helpTexts.speed,
  temp: helpTexts.temperature,
  temperature: helpTexts.temperature,
  "top p": helpTexts.topP,
  "repetition penalty": helpTexts.repetitionPenalty,
  "rep pen": helpTexts.repetitionPenalty,
  repeat: helpTexts.repetitionPenalty,
  "diffusion steps": helpTexts.diffusionSteps,
  steps: helpTexts.diffusionSteps,
  "cfg weight": helpTexts.cfgWeight,
  cfg: helpTexts.cfgWeight,
  pace: "Pacing control. Lower values can help faster speakers.",
  exaggeration: helpTexts.exaggeration,
  style: helpTexts.exaggeration,
  exag: helpTexts.exaggeration,
  seed: helpTexts.seed,
  threshold: "Silence sensitivity. Lower values detect quieter sections as silence.",
  "db threshold": "Silence sensitivity. Lower values detect quieter sections as silence.",
  "silence length": "Minimum silence duration to remove. Lower values trim more aggressively.",
  "target level": "Target loudness level. Lower values produce quieter output.",
};

/** The explicit help text, else the standard one for the control's label. */
export function resolveHelpText(label: string, explicitText?: string | null): string | undefined {
  if (explicitText) return explicitText;
  const key = String(label ?? "").trim().toLowerCase();
  return Object.hasOwn(controlHelpTexts, key) ? controlHelpTexts[key] : undefined;
}

/** Position of a value within its range, 0 to 100. */
export function rangePercent(value: number, min: number, max: number): number {
  if (!(max > min)) return 0;
  const percent = ((Number(value) - min) / (max - min)) * 100;
  if (!Number.isFinite(percent)) return 0;
  return Math.min(100, Math.max(0, percent));
}

/** Clamps a value into min..max and snaps it to the step grid that starts at min. */
export function snapToStep(value: number, min: number, max: number, step: number): number {
  const numeric = Number(value);
  const clamped = Math.min(max, Math.max(min, Number.isFinite(numeric) ? numeric : min));
  const snapped = step > 0 ? min + Math.round((clamped - min) / step) * step : clamped;
  return Number(Math.min(max, Math.max(min, snapped)).toFixed(5));
}

/** True while a status text reports that a model is loading ("Loading Whisper model"). */
export function isLoadingModelStatus(status: string | null | undefined): boolean {
  return /loading.*model/i.test(status ?? "");
}

export interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

export const HELP_CARD_MARGIN = 12;
export const HELP_CARD_GAP = 8;

/** Where a help card goes beside its button: right of it when it fits, else left, kept inside the window. */
export function placeHelpCard(
  button: Rect,
  card: { width: number; height: number },
  viewport: { width: number; height: number },
): { top: number; left: number } {
  const right = button.left + button.width + HELP_CARD_GAP;
  let left =
    right + card.width <= viewport.width - HELP_CARD_MARGIN ? right : button.left - card.width - HELP_CARD_GAP;
  left = Math.max(HELP_CARD_MARGIN, Math.min(left, viewport.width - card.width - HELP_CARD_MARGIN));
  let top = button.top + (button.height - card.height) / 2;
  top = Math.max(HELP_CARD_MARGIN, Math.min(top, viewport.height - card.height - HELP_CARD_MARGIN));
  return { top, left };
}
