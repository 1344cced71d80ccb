// Named parameter presets, one list for every engine, kept in web storage.
import type { GenerationParameters } from "./parameters";
import { safeStorage } from "./safeStorage";
import { storageKeys } from "./storageKeys";

export interface ParameterPreset {
  id: string;
  name: string;
  engine: string;
  values: GenerationParameters;
  createdAt: string;
}

export function readParameterPresets(): ParameterPreset[] {
  try {
    const parsed: unknown = JSON.parse(safeStorage.getItem(storageKeys.parameterPresets) ?? "[]");
    return Array.isArray(parsed)
      ? parsed.filter(
          (preset): preset is ParameterPreset =>
            !!preset && typeof preset === "object" && typeof preset.id === "string" && typeof preset.engine === "string",
        )
      : [];
  } catch {
    return [];
  }
}

export function writeParameterPresets(presets: readonly ParameterPreset[]): void {
  safeStorage.setItem(storageKeys.parameterPresets, JSON.stringify(presets));
}

/** A new preset, first in the list. */
export function withNewPreset(
  presets: readonly ParameterPreset[],
  name: string,
  engine: string,
  values: GenerationParameters,
  now = new Date(),
  id: string = crypto.randomUUID(),
): ParameterPreset[] {
  return [{ id, name: name.trim(), engine, values: { ...values }, createdAt: now.toISOString() }, ...presets];
}

/** The engine's presets, newest first. */
export function presetsForEngine(presets: readonly ParameterPreset[], engine: string): ParameterPreset[] {
  return presets.filter((preset) => preset.engine === engine).sort((a, b) => b.createdAt.localeCompare(a.createdAt));
}
