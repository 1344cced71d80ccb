import { beforeEach, describe, expect, it } from "vitest";
import {
  catalogByKey,
  catalogEntries,
  defaultModelStorageRoot,
  engineHasListedModel,
  formatModelSize,
  isDefaultModelFolder,
  isListedModel,
  isPackagedAppModelFolder,
  modelFilesPreview,
  modelLanguageCount,
  modelSections,
  NATIVE_VARIANT_CHANGE_EVENT,
  nativeRepoDiffers,
  normalizeStorageRoot,
  selectedNativeVariant,
  setNativeVariant,
  splitRepoId,
} from "./modelCatalog";
import { omniVoiceLanguages } from "../lib/omniVoiceLanguages";
import { storageKeys } from "../lib/storageKeys";

const entry = (key: string) => catalogByKey[key];

beforeEach(() => {
  localStorage.clear();
});

describe("catalogue data", () => {
  it("has 26 entries with unique keys in five sections", () => {
    expect(modelSections.map((section) => [section.id, section.title, section.entries.length])).toEqual([
      ["tts", "TTS Models", 17],
      ["transcription", "Transcription Models", 5],
      ["translation", "Translation Models", 1],
      ["voice_conversion", "Voice Conversion Models", 1],
      ["native_audio_tools", "Native Audio Tools", 2],
    ]);
    expect(new Set(catalogEntries.map((item) => item.modelKey)).size).toBe(26);
    for (const item of catalogEntries) {
      expect(item.modelId).toMatch(/^[\w.-]+\/[\w.-]+$/);
      expect(item.nativeModel?.modelId ?? "a/b").toMatch(/^[\w.-]+\/[\w.-]+$/);
      expect(item.storageLayout).toBe("huggingFaceHubCache");
      const variants = item.nativeModel?.variants ?? [];
      if (item.nativeModel?.defaultVariant) expect(variants.map((v) => v.id)).toContain(item.nativeModel.defaultVariant);
    }
  });

  it("keeps the native editions apart from the older files where the catalogue says so", () => {
    const withoutNative = catalogEntries.filter((item) => !item.nativeModel).map((item) => item.modelKey);
    expect(withoutNative).toEqual(["pocket_tts_french_legacy", "chatterbox", "local_translation"]);
    const sameRepository = catalogEntries.filter((item) => item.nativeModel && !nativeRepoDiffers(item));
    expect(sameRepository.map((item) => item.modelKey)).toEqual([
      "ming3_tts",
      "audio8_tts",
      "sopro_tts",
      "voxcpm2",
      "moss_tts_v15",
      "fireredtts3",
      "htdemucs",
    ]);
    const oneSize = catalogEntries.filter((item) => item.nativeModel && !item.nativeModel.variants);
    expect(oneSize.map((item) => item.modelKey)).toEqual([
      "kokoro",
      "pocket_tts",
      "supertonic",
      "audio8_tts",
      "sopro_tts",
      "fireredtts3",
      "whisper_base",
      "whisper_small",
      "whisper_large_v3_turbo",
    ]);
  });
});

describe("native size choice", () => {
  it.each([
    ["moss_tts_v15", null, "q4_k", "Medium"],
    ["ming3_tts", null, "q8_0", "Medium"],
    ["vibevoice", null, "bf16", "Large"],
    ["vibevoice", '{"vibevoice":"q8_0"}', "q8_0", "Medium"],
    ["vibevoice", '{"vibevoice":"f16"}', "bf16", "Large"], // a size it does not have
    ["vibevoice", "not json", "bf16", "Large"],
    ["vibevoice", '["q8_0"]', "bf16", "Large"],
  ])("%s with %s stored is %s", (key, stored, id, label) => {
    if (stored !== null) localStorage.setItem(storageKeys.nativeModelVariants, stored);
    expect(selectedNativeVariant(entry(key))).toMatchObject({ id, label });
  });

  it("has no choice for a model of one native size", () => {
    expect(selectedNativeVariant(entry("kokoro"))).toBeUndefined();
    expect(selectedNativeVariant(entry("chatterbox"))).toBeUndefined();
  });

  it("stores a size the model has and tells every page; ignores one it lacks", () => {
    const events: unknown[] = [];
    const listener = (event: Event) => events.push((event as CustomEvent).detail);
    window.addEventListener(NATIVE_VARIANT_CHANGE_EVENT, listener);
    try {
      setNativeVariant(entry("vibevoice"), "f16");
      expect(localStorage.getItem(storageKeys.nativeModelVariants)).toBeNull();
      expect(events).toEqual([]);

      localStorage.setItem(storageKeys.nativeModelVariants, "{broken");
      setNativeVariant(entry("vibevoice"), "q8_0");
      setNativeVariant(entry("omnivoice"), "q8_0");
      expect(JSON.parse(localStorage.getItem(storageKeys.nativeModelVariants)!)).toEqual({ vibevoice: "q8_0", omnivoice: "q8_0" });
      expect(events).toEqual([
        { modelKey: "vibevoice", variantId: "q8_0" },
        { modelKey: "omnivoice", variantId: "q8_0" },
      ]);
    } finally {
      window.removeEventListener(NATIVE_VARIANT_CHANGE_EVENT, listener);
    }
  });
});

describe("listing", () => {
  const record = (modelKey: string, status: string, fallbackAvailable = false) => ({
    modelKey,
    status,
    fallbackAvailable,
  });

  it.each([
    ["pocket_tts_french_legacy", [record("pocket_tts_french_legacy", "downloaded", true)], false],
    ["chatterbox", [], false],
    ["chatterbox", [record("chatterbox", "downloading")], false],
    ["chatterbox", [record("chatterbox", "downloaded")], true],
    ["chatterbox", [record("chatterbox", "not_downloaded", true)], true],
    ["kokoro", [], true],
  ])("%s with %j is listed: %s", (key, records, listed) => {
    expect(isListedModel(entry(key), records)).toBe(listed);
  });

  it("hides an engine only when every entry serving it is hidden", () => {
    expect(engineHasListedModel("chatterbox", [])).toBe(false);
    expect(engineHasListedModel("chatterbox", [record("chatterbox", "downloaded")])).toBe(true);
    expect(engineHasListedModel("kokoro", [])).toBe(true);
    expect(engineHasListedModel("whisper_cpp", [])).toBe(true); // no entry serves it
  });
});

describe("model folders", () => {
  it.each([
    ["C:/Users/someone/AppData/Local/Quenari/models/", true],
    ["c:\\users\\someone\\appdata\\local\\QUENARI\\Models", true],
    ["~\\AppData\\Local\\ai.quenari.app\\models", true],
    ["D:\\Users\\x\\AppData\\Local\\ai.quenari.app\\models\\\\", true],
    ["C:\\Users\\someone\\AppData\\Local\\ai.quenari.app\\Quenari - Zazud Arori DI\\models", false],
    ["/home/someone/.local/share/Quenari - Zazud Arori DI/models", false],
    ["D:\\Models", false],
  ])("isDefaultModelFolder(%j) is %s", (path, builtIn) => {
    expect(isDefaultModelFolder(path)).toBe(builtIn);
  });

  it("knows a packaged installation's folder", () => {
    expect(
      isPackagedAppModelFolder(
        "C:/Users/a/AppData/Local/Packages/Quenari_abc/LocalCache/Local/Quenari - Zazud Arori DI/models",
      ),
    ).toBe(true);
    expect(isPackagedAppModelFolder("C:/Users/a/AppData/Local/Quenari/models")).toBe(false);
  });

  it("normalises a chosen folder and never keeps a built-in one", () => {
    expect(defaultModelStorageRoot()).toBe("");
    localStorage.setItem("quenari.defaultModelStorageRoot", "C:\\Users\\a\\AppData\\Local\\Quenari\\models");
    expect(defaultModelStorageRoot()).toBe("");
    localStorage.setItem("quenari.defaultModelStorageRoot", "/data/Quenari/models");
    expect(normalizeStorageRoot("  D:\\Models\\/ ")).toBe("D:\\Models");
    expect(normalizeStorageRoot("")).toBe("/data/Quenari/models");
    expect(normalizeStorageRoot("C:/Users/a/AppData/Local/Quenari/models")).toBe("/data/Quenari/models");
  });

  it("previews where the files land", () => {
    expect(modelFilesPreview(entry("kokoro"), "D:\\Models\\")).toBe(
      "D:\\Models\\hub\\models--hexgrad--Kokoro-82M\\snapshots\\<commit>",
    );
    expect(modelFilesPreview({ modelId: "org/name", storageLayout: "quenariRepoFolder" }, "E:\\M")).toBe(
      "E:\\M\\org--name",
    );
    expect(modelFilesPreview(entry("kokoro"), "/home/ana/.local/share/Quenari/models")).toBe(
      "/home/ana/.local/share/Quenari/models/hub/models--hexgrad--Kokoro-82M/snapshots/<commit>",
    );
    expect(modelFilesPreview({ modelId: "org/name", storageLayout: "quenariRepoFolder" }, "/srv/models/")).toBe("/srv/models/org--name");
    expect(splitRepoId("audio-cpp/audio.cpp-gguf")).toEqual({ org: "audio-cpp", repo: "audio.cpp-gguf" });
  });
});

describe("shown texts", () => {
  it.each([
    [1745, "1.7 GB"],
    [1024, "1.0 GB"],
    [420, "420 MB"],
    [80.6, "81 MB"],
    [0, "Unknown"],
    [null, "Unknown"],
  ])("formatModelSize(%j) is %s", (size, text) => {
    expect(formatModelSize(size)).toBe(text);
  });

  it.each([
    ["omnivoice", `${omniVoiceLanguages.length}+ auto`],
    ["supertonic", "31 + auto"],
    ["whisper_small", "99"],
    ["local_translation", "101"],
    ["kokoro", "8"],
    ["htdemucs", "Workflow-specific"],
  ])("modelLanguageCount(%s) is %s", (key, text) => {
    expect(modelLanguageCount(entry(key))).toBe(text);
  });
});
