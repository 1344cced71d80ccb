// Select & Read's settings upkeep: the first reading profile of an installation,
// the model preload at start-up and the tray's texts.
import type { ResourceReading, VoiceInfo } from "../../engine/types";
import type { SelectReadTrayTexts } from "../../host/selectRead";
import type { DevRuntimeSettings, RuntimeSetupStatus } from "../../runtime/runtimeSetup";
import type { AppSettings } from "../appSettings";
import { languageSelectLabel, type LanguageOption } from "../languages";
import { activeModelLabel, engineDisplayNames } from "../vocabulary";
import { parameterRequestFields } from "../parameters";
import { readingParameters, type SelectReadSettings } from "./readingDriver";

const QWEN = "qwen3_tts";

/**
 * The first profile, once per installation, when the runtime is installed and
 * the developer settings are known: Kokoro on a CUDA runtime with an NVIDIA GPU
 * (unless the CPU is forced), else Supertonic. Null when nothing is to change.
 */
export function initialSelectReadProfile(
  initialized: boolean,
  runtime: Pick<RuntimeSetupStatus, "installed" | "hasCuda" | "nvidiaGpuAvailable"> | null,
  dev: Pick<DevRuntimeSettings, "forceCpu"> | null,
): Partial<AppSettings> | null {
  if (initialized || !runtime?.installed || !dev) return null;
  const engine = runtime.hasCuda === true && runtime.nvidiaGpuAvailable === true && dev.forceCpu !== true ? "kokoro" : "supertonic";
  return {
    selectAndReadModel: engine,
    selectAndReadModelVariant: engine,
    selectAndReadLanguage: engine === "supertonic" ? "na" : "English",
    selectAndReadVoiceId: "",
    selectAndReadSmartNumbers: true,
    selectAndReadProfileInitialized: true,
  };
}

export function selectReadPreloadKey(settings: SelectReadSettings, voiceId: string): string {
  const { selectAndReadModel: engine, selectAndReadModelVariant: variant, selectAndReadLanguage: language } = settings;
  return `${engine}:${variant}:${voiceId}:${language}`;
}

/** The body of the model load request: the voice, language and reading parameters. */
export function selectReadPreloadBody(settings: SelectReadSettings, voiceId: string): Record<string, unknown> {
  const engine = settings.selectAndReadModel;
  const p = readingParameters(settings, engine);
  return {
    ...(engine === QWEN ? { model_variant: settings.selectAndReadModelVariant } : {}),
    voice: voiceId,
    language: settings.selectAndReadLanguage,
    ...parameterRequestFields(p),
    seed: p.seed,
  };
}

export function trayRuntimeLine(sample: Pick<ResourceReading, "active_model" | "cpu_percent" | "process_memory_bytes"> | null): string {
  if (!sample) return "Runtime: waiting for resource data";
  const cpu = (Math.round((sample.cpu_percent ?? 0) * 10) / 10).toFixed(1);
  const ram = Math.round((sample.process_memory_bytes ?? 0) / 1048576);
  return `Runtime: ${activeModelLabel(sample.active_model)} | CPU ${cpu}% | RAM ${ram} MB`;
}

/** The language as the Select & Read page's language select shows it (language-agnostic "na" reads "Auto"). */
export function selectReadLanguageLabel(settings: Pick<SelectReadSettings, "selectAndReadModel" | "selectAndReadLanguage">, options: readonly LanguageOption[]): string {
  const omniVoice = settings.selectAndReadModel === "omnivoice";
  return languageSelectLabel(settings.selectAndReadLanguage, omniVoice ? [] : options, omniVoice);
}

export function selectReadTrayTexts(
  settings: SelectReadSettings & Pick<AppSettings, "selectAndReadReadShortcut" | "selectAndReadStopShortcut">,
  voice: VoiceInfo | null,
  sample: Pick<ResourceReading, "active_model" | "cpu_percent" | "process_memory_bytes"> | null,
  languageOptions: readonly LanguageOption[],
): SelectReadTrayTexts {
  const engine = settings.selectAndReadModel;
  return {
    enabled: settings.selectAndReadEnabled,
    model: engine === QWEN ? activeModelLabel(settings.selectAndReadModelVariant) : (engineDisplayNames[engine] ?? engine),
    voice: voice?.name || "No voice selected",
    language: selectReadLanguageLabel(settings, languageOptions),
    speed: readingParameters(settings, engine).speed,
    runtime: trayRuntimeLine(sample),
    readShortcut: settings.selectAndReadReadShortcut,
    stopShortcut: settings.selectAndReadStopShortcut,
  };
}

/**
 * The status line after a look at the host's shortcut status, or null to leave
 * it: a conflict the line still shows but the host no longer reports gives way
 * to the host's present message, else to "Ready".
 */
export function statusAfterShortcutCheck(line: string, shownConflict: string | null, hostError: string | null): string | null {
  if (shownConflict === null || line !== shownConflict || hostError === shownConflict) return null;
  return hostError ?? "Ready";
}
