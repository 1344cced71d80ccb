import { describe, expect, it, vi } from "vitest";
import {
  appSettingsKeys,
  defaultAppSettings,
  loadAppSettings,
  mergeAppSettings,
  mergeGenerationDefaults,
  normalizeBitrate,
  readAppSettings,
  readDefaultExportFormat,
  readFavoriteVoices,
  readOnUnlessFalse,
  readStoredExportBitrate,
  readWelcomeSeen,
  serializeAppSettings,
  type AppSettings,
  variantForModel,
  withEngineDefaultsRestored,
  withParameterChange,
} from "./appSettings";
import { defaultGenerationParameters, speechEngineIds } from "./parameters";
import { LimitedStorage, withLimitedStorage } from "../test-support/limitedStorage";
import { storageKeys } from "./storageKeys";

let store: LimitedStorage;
withLimitedStorage((fresh) => {
  store = fresh;
});

describe("reading the stored settings object", () => {
  it.each([
    ["missing", null, {}],
    ["not JSON", "{settings", {}],
    ["a JSON array", "[1,2]", {}],
    ["a JSON string", '"wav"', {}],
    ["null", "null", {}],
    ["an object", '{"selectedModel":"kokoro"}', { selectedModel: "kokoro" }],
  ])("%s", (_name, stored, expected) => {
    if (stored !== null) store.setItem(storageKeys.appSettings, stored);
    expect(readAppSettings()).toEqual(expected);
    expect(loadAppSettings().readFailed).toBe(false);
  });

  it("reports a storage that cannot be read, so nothing overwrites it", () => {
    store.setItem(storageKeys.appSettings, '{"selectedModel":"kokoro"}');
    store.failReads = true;
    expect(readAppSettings()).toEqual({});
    expect(loadAppSettings()).toEqual({ settings: defaultAppSettings(), readFailed: true });
  });
});

describe("mergeAppSettings", () => {
  it("gives all defaults, in the written key order, for an empty store", () => {
    const settings = mergeAppSettings({});
    expect(settings).toEqual(defaultAppSettings());
    expect(Object.keys(JSON.parse(serializeAppSettings(settings)))).toEqual([...appSettingsKeys]);
    expect(appSettingsKeys).toHaveLength(32);
  });

  it("keeps good stored values and drops keys beyond the 32", () => {
    const stored = {
      selectedModel: "kokoro",
      selectedSpeechModelVariant: "kokoro",
      speechLanguage: "British English",
      lowerCaseEnabled: true,
      silenceDbThreshold: -60,
      silenceLength: 2,
      targetLevel: -10,
      normalizationMethod: "peakNormalization",
      defaultExportFormat: "mp3",
      exportBitrateKbps: 320,
      replacementRules: "Dr. => Doctor",
      selectAndReadVoiceId: "",
      legacyKey: "kept only until the first write",
    };
    const settings = mergeAppSettings(stored);
    const { legacyKey: _dropped, ...known } = stored;
    expect(settings).toMatchObject(known);
    expect(JSON.parse(serializeAppSettings(settings))).not.toHaveProperty("legacyKey");
  });

  // A value of the wrong type falls back to its own default; its neighbours survive.
  it.each([
    ["selectedModel", 3],
    ["speechLanguage", ""],
    ["speechLanguage", { name: "English" }],
    ["normalizeWhitespaceEnabled", "false"],
    ["sentencePauseSeconds", "0.7"],
    ["silenceLength", Number.NaN],
    ["targetLevel", Number.POSITIVE_INFINITY],
    ["normalizationMethod", "loud"],
    ["defaultExportFormat", "flac"],
    ["exportBitrateKbps", 200],
    ["exportBitrateKbps", "192"],
    ["replacementRules", ["a => b"]],
    ["selectAndReadReadShortcut", null],
    ["selectAndReadModel", ""],
    ["selectAndReadQueueEnabled", 1],
  ])("%s = %j falls back to its default", (key, value) => {
    const settings = mergeAppSettings({ [key]: value, lowerCaseEnabled: true });
    expect(settings[key as keyof typeof settings]).toEqual(defaultAppSettings()[key as keyof typeof settings]);
    expect(settings.lowerCaseEnabled).toBe(true);
  });

  // Ranges belong to the controls: a finite number is used as stored, and an
  // engine the catalogue does not list is kept for the start-up choice.
  it.each([
    ["selectedModel", "retired_engine"],
    ["selectAndReadModel", "retired_engine"],
    ["sentencePauseSeconds", -1],
    ["silenceDbThreshold", -90],
    ["silenceLength", 5],
    ["targetLevel", 0],
  ])("%s = %j is kept as stored", (key, value) => {
    expect(mergeAppSettings({ [key]: value })[key as keyof AppSettings]).toBe(value);
  });

  it("applies the variant rule to both model pairs", () => {
    expect(
      mergeAppSettings({
        selectedModel: "kokoro",
        selectedSpeechModelVariant: "qwen3_tts",
        selectAndReadModel: "qwen3_tts",
        selectAndReadModelVariant: "kokoro",
      }),
    ).toMatchObject({
      selectedSpeechModelVariant: "kokoro",
      selectAndReadModelVariant: "qwen3_tts_8bit",
    });
  });
});

describe("variantForModel", () => {
  it.each([
    ["kokoro", "qwen3_tts", "kokoro"],
    ["qwen3_tts", "kokoro", "qwen3_tts_8bit"],
    ["qwen3_tts", "qwen3_tts", "qwen3_tts"],
    ["qwen3_tts", "qwen3_tts_8bit", "qwen3_tts_8bit"],
  ])("%s with variant %s → %s", (model, variant, expected) => {
    expect(variantForModel(model, variant)).toBe(expected);
  });
});

describe("mergeGenerationDefaults", () => {
  it("lays a stored entry over the engine's defaults and fills the other engines", () => {
    const merged = mergeGenerationDefaults({ kokoro: { speed: 1.3 }, retired_engine: { speed: 0.8 } });
    expect(Object.keys(merged)).toEqual([...speechEngineIds]);
    expect(merged.kokoro).toEqual({ ...defaultGenerationParameters("kokoro"), speed: 1.3 });
    expect(merged.supertonic).toEqual(defaultGenerationParameters("supertonic"));
    expect(merged).not.toHaveProperty("retired_engine");
  });

  it.each([
    ["a text", { speed: "fast" }],
    ["not finite", { temperature: Number.POSITIVE_INFINITY }],
    ["not a number", { topP: Number.NaN }],
    ["an entry that is no object", "1.3"],
  ])("keeps the default for %s", (_name, entry) => {
    expect(mergeGenerationDefaults({ omnivoice: entry }).omnivoice).toEqual(defaultGenerationParameters("omnivoice"));
  });

  it.each([
    ["a speed above the knob's range (the tray's 2.00x)", { speed: 2 }],
    ["a speed below it", { speed: 0.2 }],
    ["a seed above it", { seed: 10_000 }],
  ])("keeps %s as stored", (_name, entry) => {
    expect(mergeGenerationDefaults({ omnivoice: entry }).omnivoice).toEqual({
      ...defaultGenerationParameters("omnivoice"),
      ...entry,
    });
  });

  it.each([null, undefined, [], "x"])("answers all defaults for %j", (stored) => {
    expect(mergeGenerationDefaults(stored).qwen3_tts).toEqual(defaultGenerationParameters("qwen3_tts"));
  });
});

describe("parameter updates", () => {
  it("changes one key of one engine and restores an engine's defaults", () => {
    const map = mergeGenerationDefaults({ pocket_tts: { temperature: 1.2, speed: 0.8 } });
    const changed = withParameterChange(map, "pocket_tts", "speed", 1.1);
    expect(changed.pocket_tts).toEqual({ ...map.pocket_tts, speed: 1.1 });
    expect(changed.kokoro).toBe(map.kokoro);
    expect(withEngineDefaultsRestored(changed, "pocket_tts").pocket_tts).toEqual(
      defaultGenerationParameters("pocket_tts"),
    );
  });
});

describe("bitrate and export format readers", () => {
  it.each([
    [64, 64],
    [320, 320],
    [200, 192],
    ["128", 192],
    [undefined, 192],
  ])("normalizeBitrate(%j) → %s", (value, expected) => {
    expect(normalizeBitrate(value)).toBe(expected);
  });

  it.each([
    [null, 192, "wav"],
    ["garbage", 192, "wav"],
    ['{"exportBitrateKbps":256,"defaultExportFormat":"mp3"}', 256, "mp3"],
    ['{"exportBitrateKbps":250,"defaultExportFormat":"m4a"}', 192, "m4a"],
    ['{"defaultExportFormat":"ogg"}', 192, "wav"],
  ])("stored %s → %s kbps, %s", (stored, bitrate, format) => {
    if (stored !== null) store.setItem(storageKeys.appSettings, stored);
    expect(readStoredExportBitrate()).toBe(bitrate);
    expect(readDefaultExportFormat()).toBe(format);
  });

  it("falls back when storage cannot be read", () => {
    store.setItem(storageKeys.appSettings, '{"exportBitrateKbps":256,"defaultExportFormat":"mp3"}');
    store.failReads = true;
    expect([readStoredExportBitrate(), readDefaultExportFormat()]).toEqual([192, "wav"]);
  });
});

describe("frame flags", () => {
  it.each([
    [null, []],
    ['["kokoro:af_heart",3,null,"pocket_tts:alba"]', ["kokoro:af_heart", "pocket_tts:alba"]],
    ['{"kokoro":"af_heart"}', []],
    ["[", []],
  ])("favourite voices stored as %s", (stored, expected) => {
    if (stored !== null) store.setItem("quenari.favoriteVoices", stored);
    expect(readFavoriteVoices()).toEqual(expected);
  });

  it.each([
    [null, true, false],
    ["false", false, false],
    ["true", true, true],
    ["yes", true, false],
  ])("flag stored as %s: on-unless-false %s, welcome seen %s", (stored, on, seen) => {
    if (stored !== null) {
      store.setItem("quenari-autoplay", stored);
      store.setItem("quenari-welcome-seen", stored);
    }
    expect(readOnUnlessFalse("quenari-autoplay")).toBe(on);
    expect(readWelcomeSeen()).toBe(seen);
  });

  it("counts the welcome as seen without a window", () => {
    vi.stubGlobal("window", undefined);
    try {
      expect(readWelcomeSeen()).toBe(true);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
