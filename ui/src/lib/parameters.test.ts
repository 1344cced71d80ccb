import { describe, expect, it } from "vitest";
import {
  allGenerationDefaults,
  defaultGenerationParameters,
  engineParameterKeys,
  formatClock,
  isLoadingModelStatus,
  parameterDefinitions,
  parameterKeys,
  parameterSummary,
  placeHelpCard,
  rangePercent,
  resolveHelpText,
  seedParameterKeys,
  sliderParameterKeys,
  snapToStep,
  speechEngineIds,
} from "./parameters";

describe("engine defaults", () => {
  const shared = defaultGenerationParameters("an_engine_not_yet_listed");
  const tunedApart = ["qwen3_tts", "omnivoice", "supertonic"];

  it("differ from the shared ones only for the engines tuned apart, and only in parameters they show", () => {
    for (const engine of speechEngineIds) {
      const own = defaultGenerationParameters(engine);
      const changed = parameterKeys.filter((key) => own[key] !== shared[key]);
      expect(changed.length > 0, engine).toBe(tunedApart.includes(engine));
      expect(engineParameterKeys(engine), engine).toEqual(expect.arrayContaining(changed));
    }
  });

  it("gives fresh records, one per speech engine", () => {
    const all = allGenerationDefaults();
    expect(Object.keys(all)).toEqual([...speechEngineIds]);
    all.kokoro.speed += 0.4;
    expect(defaultGenerationParameters("kokoro").speed).toBe(shared.speed);
  });

  it("puts every default inside its parameter's range, on a step of its slider", () => {
    for (const engine of speechEngineIds) {
      for (const key of parameterKeys) {
        const value = defaultGenerationParameters(engine)[key];
        const { min, max, step } = parameterDefinitions[key];
        expect(snapToStep(value, min, max, step), `${engine}.${key}`).toBe(value);
      }
    }
  });
});

describe("visible keys", () => {
  it.each([
    ["kokoro", ["speed"], []],
    ["supertonic", ["speed", "diffusionSteps"], ["seed"]],
    ["moss_tts_v15", ["speed", "temperature", "topP", "repetitionPenalty"], ["seed"]],
    ["chatterbox_multilingual", ["speed", "temperature", "cfgWeight", "exaggeration"], []],
    ["omnivoice", ["speed", "temperature", "topP", "repetitionPenalty", "diffusionSteps"], []],
    ["chatterbox", ["speed", "temperature", "topP", "repetitionPenalty"], []],
    ["qwen3_tts", ["speed", "temperature", "topP", "repetitionPenalty"], []],
  ])("%s: knobs %j, seed %j", (engine, knobs, seed) => {
    expect(sliderParameterKeys(engine)).toEqual(knobs);
    expect(seedParameterKeys(engine)).toEqual(seed);
    expect(engineParameterKeys(engine)).toEqual([...knobs, ...seed]);
  });
});

describe("display", () => {
  it.each([
    ["pocket_tts", defaultGenerationParameters("pocket_tts"), "Speed 1.00x · Temp 0.70"],
    ["kokoro", defaultGenerationParameters("kokoro"), "Speed 1.00x"],
    ["supertonic", { ...defaultGenerationParameters("supertonic"), seed: 42 }, "Speed 1.05x · Steps 8"],
    [
      "chatterbox_multilingual",
      defaultGenerationParameters("chatterbox_multilingual"),
      "Speed 1.00x · Temp 0.70 · CFG 0.50 · Style 0.50",
    ],
    ["chatterbox", defaultGenerationParameters("chatterbox"), "Speed 1.00x · Temp 0.70 · Top P 0.90 · Repetition Penalty 1.10"],
  ])("parameterSummary for %s", (engine, parameters, summary) => {
    expect(parameterSummary(engine, parameters)).toBe(summary);
  });

  it.each([
    ["seed", 9998.6, "9999"],
    ["diffusionSteps", 31.5, "32"],
    ["speed", 1.234, "1.23x"],
    ["topP", 1, "1.00"],
  ] as const)("%s %s shows %j", (key, value, shown) => {
    expect(parameterDefinitions[key].format(value)).toBe(shown);
  });

  it.each([
    [75, "1:15"],
    [0, "0:00"],
    [59.99, "0:59"],
    [3600, "60:00"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
  ])("formatClock(%s) → %s", (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });

  it.each([
    ["Temp", undefined, "Sampling temperature. Lower is steadier; higher adds more variation."],
    ["  Rep Pen ", undefined, "Penalizes repetition. Higher values reduce repeated phrases and loops."],
    ["dB Threshold", undefined, "Silence sensitivity. Lower values detect quieter sections as silence."],
    ["Speed", "Own text.", "Own text."],
    ["Volume", undefined, undefined],
  ])("resolveHelpText(%j)", (label, explicit, text) => {
    expect(resolveHelpText(label, explicit)).toBe(text);
  });

  it.each([
    ["Loading Whisper model", true],
    ["loading the large MODEL files", true],
    ["Model loading", false],
    ["Transcribing locally...", false],
    ["", false],
  ])("isLoadingModelStatus(%j) → %s", (status, loading) => {
    expect(isLoadingModelStatus(status)).toBe(loading);
  });
});

describe("knob arithmetic", () => {
  it.each([
    // value, min, max, step → snapped
    [1.05, 0, 1, 0.05, 1],
    [0.45, 0, 1, 0.05, 0.45],
    [0.5 - 0.05, 0, 1, 0.05, 0.45],
    [0.1 + 0.2, 0, 1, 0.05, 0.3],
    [10_000, 0, 9999, 1, 9999],
    [-3, 0.5, 1.5, 0.01, 0.5],
    [1.234, 0.5, 1.5, 0.01, 1.23],
    [33.6, 8, 64, 1, 34],
    [Number.NaN, 0.1, 4, 0.05, 0.1],
  ])("snapToStep(%s, %s..%s by %s) → %s", (value, min, max, step, expected) => {
    expect(snapToStep(value, min, max, step)).toBe(expected);
  });

  it.each([
    [0.5, 0, 1, 50],
    [-1, 0, 1, 0],
    [3, 0, 1, 100],
    [1, 1, 1, 0],
  ])("rangePercent(%s in %s..%s) → %s", (value, min, max, percent) => {
    expect(rangePercent(value, min, max)).toBe(percent);
  });
});

describe("help card placement", () => {
  const viewport = { width: 1000, height: 700 };
  const card = { width: 240, height: 100 };
  it.each([
    ["right of the button when it fits", { left: 100, top: 300, width: 20, height: 20 }, { left: 128, top: 260 }],
    ["left of a button near the right edge", { left: 900, top: 300, width: 20, height: 20 }, { left: 652, top: 260 }],
    ["up from the bottom edge", { left: 100, top: 680, width: 20, height: 20 }, { left: 128, top: 588 }],
    ["down from the top edge", { left: 100, top: 0, width: 20, height: 20 }, { left: 128, top: 12 }],
    ["inside a window narrower than both sides", { left: 150, top: 300, width: 20, height: 20 }, { left: 12, top: 260 }],
  ])("%s", (_name, button, expected) => {
    const narrow = _name.startsWith("inside") ? { width: 300, height: 700 } : viewport;
    expect(placeHelpCard(button, card, narrow)).toEqual(expected);
  });
});
