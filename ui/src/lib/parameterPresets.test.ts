import { beforeEach, describe, expect, it } from "vitest";
import { defaultGenerationParameters } from "./parameters";
import { presetsForEngine, readParameterPresets, withNewPreset, writeParameterPresets } from "./parameterPresets";
import { storageKeys } from "./storageKeys";

beforeEach(() => localStorage.clear());

describe("parameter presets", () => {
  it("are kept per engine, newest first, and survive a reload", () => {
    const values = defaultGenerationParameters("omnivoice");
    let presets = withNewPreset([], "  Calm ", "omnivoice", values, new Date("2026-01-01"), "a");
    presets = withNewPreset(presets, "Fast", "qwen3_tts", values, new Date("2026-01-02"), "b");
    presets = withNewPreset(presets, "Bright", "omnivoice", { ...values, temperature: 1.3 }, new Date("2026-01-03"), "c");
    writeParameterPresets(presets);
    const read = readParameterPresets();
    expect(presetsForEngine(read, "omnivoice").map((preset) => [preset.name, preset.id])).toEqual([
      ["Bright", "c"],
      ["Calm", "a"],
    ]);
    expect(presetsForEngine(read, "qwen3_tts").map((preset) => preset.name)).toEqual(["Fast"]);
    expect(Object.keys(read[0].values)).toHaveLength(8);
  });

  it.each(["{broken", '{"a":1}', "[1, null]"])("an unreadable list %j counts as empty", (stored) => {
    localStorage.setItem(storageKeys.parameterPresets, stored);
    expect(readParameterPresets()).toEqual([]);
  });
});
