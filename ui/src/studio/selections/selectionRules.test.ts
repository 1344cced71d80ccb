import { describe, expect, it } from "vitest";
import type { VoiceInfo } from "../../engine/types";
import { correctedLanguage, correctedVoiceId, speechLanguageOptions, speechVoiceList } from "./selectionRules";

const voice = (id: string, engine: string, language: string, tags: string[] = [], name = id): VoiceInfo => ({
  id,
  engine,
  language,
  tags,
  name,
});

describe("selection rules", () => {
  it("offers Kokoro's Japanese only with the compatibility runtime", () => {
    const values = (legacy: boolean) => speechLanguageOptions("kokoro", "kokoro", { hasLegacyRuntime: legacy }).map((o) => o.value);
    expect(values(false)).not.toContain("ja");
    expect(values(true)).toContain("ja");
  });

  it("takes Qwen3's languages from the selected edition and falls back to the engine's own list", () => {
    expect(speechLanguageOptions("qwen3_tts", "qwen3_tts_8bit", null).length).toBeGreaterThan(0);
    expect(speechLanguageOptions("no_such_engine", "no_such_engine", null)).toEqual([]);
  });

  it("keeps an offered language and replaces another", () => {
    const options = [
      { value: "en", label: "English" },
      { value: "fr", label: "French" },
    ];
    expect(correctedLanguage(options, "fr")).toBe("fr");
    expect(correctedLanguage(options, "de")).toBe("en");
    expect(correctedLanguage([], "de")).toBe("de");
  });

  it("narrows the voices to the engine and language, custom voices first", () => {
    const voices = [
      voice("b", "kokoro", "en", [], "Bea"),
      voice("a", "kokoro", "en", [], "Ann"),
      voice("fr1", "kokoro", "fr"),
      voice("mine", "pocket_tts", "en", ["Custom"], "Zed"),
      voice("other", "omnivoice", "en"),
    ];
    expect(speechVoiceList(voices, "kokoro", "en", []).map((v) => v.id)).toEqual(["a", "b"]);
    // Pocket TTS clones: a custom voice of another engine is offered too.
    expect(speechVoiceList(voices, "pocket_tts", "en", []).map((v) => v.id)).toEqual(["mine"]);
    expect(speechVoiceList(voices, "kokoro", "en", ["kokoro:b"]).map((v) => v.id)).toEqual(["b", "a"]);
  });

  it("moves the voice id to the engine's list, then to the language's list", () => {
    const engineList = [voice("a", "kokoro", "en"), voice("fr1", "kokoro", "fr")];
    const speechList = [voice("fr1", "kokoro", "fr")];
    expect(correctedVoiceId(engineList, speechList, "gone")).toBe("fr1");
    expect(correctedVoiceId(engineList, speechList, "fr1")).toBe("fr1");
    expect(correctedVoiceId([], [], "kept")).toBe("kept");
  });
});
