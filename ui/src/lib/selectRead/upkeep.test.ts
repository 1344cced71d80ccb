import { describe, expect, it } from "vitest";
import type { VoiceInfo } from "../../engine/types";
import { defaultAppSettings, withParameterChange } from "../appSettings";
import { languageOptionsFor } from "../languages";
import {
  initialSelectReadProfile,
  selectReadPreloadBody,
  selectReadTrayTexts,
  statusAfterShortcutCheck,
  trayRuntimeLine,
} from "./upkeep";

describe("the first Select & Read profile", () => {
  it.each([
    ["CUDA with an NVIDIA GPU", { installed: true, hasCuda: true, nvidiaGpuAvailable: true }, { forceCpu: false }, "kokoro", "English"],
    ["CUDA forced onto the CPU", { installed: true, hasCuda: true, nvidiaGpuAvailable: true }, { forceCpu: true }, "supertonic", "na"],
    ["a GPU without CUDA", { installed: true, hasCuda: false, nvidiaGpuAvailable: true }, { forceCpu: false }, "supertonic", "na"],
  ])("%s", (_name, runtime, dev, engine, language) => {
    expect(initialSelectReadProfile(false, runtime, dev)).toEqual({
      selectAndReadModel: engine,
      selectAndReadModelVariant: engine,
      selectAndReadLanguage: language,
      selectAndReadVoiceId: "",
      selectAndReadSmartNumbers: true,
      selectAndReadProfileInitialized: true,
    });
  });

  it("is chosen once, and only when the runtime is installed and the developer settings are known", () => {
    const runtime = { installed: true, hasCuda: true, nvidiaGpuAvailable: true };
    expect(initialSelectReadProfile(true, runtime, { forceCpu: false })).toBeNull();
    expect(initialSelectReadProfile(false, { ...runtime, installed: false }, { forceCpu: false })).toBeNull();
    expect(initialSelectReadProfile(false, runtime, null)).toBeNull();
  });
});

describe("the preload body", () => {
  it("carries the voice, language and reading parameters, and the variant only for Qwen3", () => {
    const settings = { ...defaultAppSettings(), selectAndReadModel: "qwen3_tts", selectAndReadModelVariant: "qwen3_tts_8bit" };
    settings.selectAndReadGenerationDefaultsByModel = withParameterChange(settings.selectAndReadGenerationDefaultsByModel, "qwen3_tts", "diffusionSteps", 2.5);
    const body = selectReadPreloadBody(settings, "vivian");
    expect(Object.keys(body)).toEqual(["model_variant", "voice", "language", "speed", "temperature", "top_p", "repetition_penalty", "diffusion_steps", "cfg_weight", "exaggeration", "seed"]);
    expect(body).toMatchObject({ model_variant: "qwen3_tts_8bit", voice: "vivian", language: "English", diffusion_steps: 3 });
    expect(selectReadPreloadBody({ ...settings, selectAndReadModel: "kokoro" }, "af")).not.toHaveProperty("model_variant");
  });
});

describe("the tray texts", () => {
  const voice = { id: "af_heart", name: "Heart", engine: "kokoro" } as VoiceInfo;

  it.each([
    [null, "Runtime: waiting for resource data"],
    [{ active_model: "kokoro", cpu_percent: 12, process_memory_bytes: 2048 * 1048576 }, "Runtime: Kokoro | CPU 12.0% | RAM 2048 MB"],
    [{ active_model: "kokoro:native-gguf", cpu_percent: 12.46, process_memory_bytes: null }, "Runtime: Kokoro (Native GGUF) | CPU 12.5% | RAM 0 MB"],
    [{ active_model: null, cpu_percent: 0.04, process_memory_bytes: 1572864 }, "Runtime: No Model Loaded | CPU 0.0% | RAM 2 MB"],
  ])("runtime line for %j", (sample, line) => {
    expect(trayRuntimeLine(sample)).toBe(line);
  });

  it("sends the settings as stored, the engine's speed and the voice's name", () => {
    const settings = { ...defaultAppSettings(), selectAndReadReadShortcut: "ctrl+alt+s" };
    expect(selectReadTrayTexts(settings, null, null, [])).toEqual({
      enabled: true, model: "Supertonic", voice: "No voice selected", language: "English", speed: 1.05,
      runtime: "Runtime: waiting for resource data", readShortcut: "ctrl+alt+s", stopShortcut: "Ctrl+Alt+W",
    });
    const qwen = { ...settings, selectAndReadModel: "qwen3_tts", selectAndReadModelVariant: "qwen3_tts_8bit" };
    expect(selectReadTrayTexts(qwen, voice, null, [])).toMatchObject({ model: "qwen3_tts_8bit", voice: "Heart", speed: 1 });
  });

  it.each([
    ["supertonic", "na", languageOptionsFor("supertonic"), "Auto"],
    ["supertonic", "na", [], "Auto"],
    ["supertonic", "fr", languageOptionsFor("supertonic"), "French"],
    ["kokoro", "English", [{ value: "English", label: "English" }], "English"],
    ["omnivoice", "auto", [], "Auto-detect"],
    ["omnivoice", "fil", [], "Filipino"],
  ])("names the %s language %j as the page's language select shows it", (engine, language, options, shown) => {
    const settings = { ...defaultAppSettings(), selectAndReadModel: engine, selectAndReadLanguage: language };
    expect(selectReadTrayTexts(settings, null, null, options).language).toBe(shown);
  });
});

describe("a shortcut conflict on the status line", () => {
  const taken = "Ctrl+Alt+S is already registered by another application.";
  const both = "Ctrl+Alt+S and Ctrl+Alt+W are already registered by another application.";
  it.each([
    ["leaves a conflict the host still reports", taken, taken, taken, null],
    ["takes back a conflict the host no longer reports", taken, taken, null, "Ready"],
    ["shows the host's present conflict instead", taken, taken, both, both],
    ["leaves a line that moved on", "Kokoro loaded for Select & Read.", taken, null, null],
    ["leaves the line when no conflict was shown", "Ready", null, null, null],
  ])("%s", (_name, line, shown, hostError, next) => {
    expect(statusAfterShortcutCheck(line, shown, hostError)).toBe(next);
  });
});
