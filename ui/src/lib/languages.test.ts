import { describe, expect, it } from "vitest";
import {
  engineLanguageOptions,
  languageCode,
  languageDisplayName,
  languageFlagCode,
  languageMatches,
  languageOptionsFor,
} from "./languages";
import {
  findOmniVoiceLanguage,
  needsLegacyChatterboxRuntime,
  isFrenchLanguage,
  omniLanguageName,
  omniVoiceLanguageCodes,
  omniVoiceLanguageOptions,
  omniVoiceLanguages,
  omniVoiceSupportTier,
  parseOmniVoiceLanguages,
  supertonicLanguages,
  translationLanguages,
  whisperLanguages,
} from "./omniVoiceLanguages";
import { engineDisplayNames } from "./vocabulary";

describe("OmniVoice language table", () => {
  it("parses the rows on hand in rank order", () => {
    expect(omniVoiceLanguages[0]).toEqual({
      rank: 1,
      name: "English",
      code: "en",
      iso6393: "eng",
      durationHours: 206061.1,
    });
    expect(omniVoiceLanguageCodes.slice(0, 10)).toEqual(["en", "zh", "ja", "es", "fr", "de", "ru", "pt", "yue", "th"]);
    expect(omniVoiceLanguages.at(-1)).toMatchObject({ rank: 646, name: "Macedo-Romanian", code: "rup" });
  });

  it("skips malformed lines and accepts CRLF, blank lines and missing hours", () => {
    const text = [
      "#,Language,OmniVoice ID,ISO 639-3,Duration (h),,",
      "12,Later,LT,LTX,,,",
      "",
      "   ",
      "x,Bad rank,bd,bdd,1,,",
      "3,,nn,nnn,1,,",
      "4,No code,,ncc,1,,",
      "5,Short,sh",
      "2,Earlier,er,err,400.5,,",
    ].join("\r\n");
    expect(parseOmniVoiceLanguages(text)).toEqual([
      { rank: 2, name: "Earlier", code: "er", iso6393: "err", durationHours: 400.5 },
      { rank: 12, name: "Later", code: "lt", iso6393: "ltx", durationHours: null },
    ]);
  });

  it.each([
    [{ rank: 25, durationHours: 0 }, "Core"],
    [{ rank: 30, durationHours: 1483.53 }, "Core"],
    [{ rank: 34, durationHours: 960.37 }, "Strong"],
    [{ rank: 100, durationHours: null }, "Strong"],
    [{ rank: 400, durationHours: 300 }, "Strong"],
    [{ rank: 250, durationHours: 12 }, "Supported"],
    [{ rank: 500, durationHours: 100 }, "Supported"],
    [{ rank: 251, durationHours: 99.9 }, "Extended"],
  ])("support tier of %j is %s", (entry, tier) => {
    expect(omniVoiceSupportTier(entry)).toBe(tier);
  });

  it.each(["EN", "eng", "english", " English "])("finds English by %j", (text) => {
    expect(findOmniVoiceLanguage(text)?.name).toBe("English");
  });

  it.each([
    ["auto", "Auto-detect"],
    ["AUTO", "Auto-detect"],
    ["yue", "Cantonese"],
    ["por", "Portuguese"],
    ["tl", "tl"],
    ["", ""],
  ])("omniLanguageName(%j) → %j", (code, name) => {
    expect(omniLanguageName(code)).toBe(name);
  });

  it("offers Auto-detect and the quick-list languages of the table", () => {
    expect(omniVoiceLanguageOptions[0]).toEqual({ value: "auto", label: "Auto-detect" });
    expect(omniVoiceLanguageOptions.slice(1).map((option) => option.value)).toEqual(
      ["en", "zh", "ja", "es", "fr", "de", "ru", "pt", "yue", "th"],
    );
  });

  it("carries the other models' code lists", () => {
    expect([whisperLanguages.length, translationLanguages.length, supertonicLanguages.length]).toEqual([101, 100, 32]);
    expect(new Set(whisperLanguages).size).toBe(101);
  });

  it.each([
    [" ZH ", true, false],
    ["ja", true, false],
    ["en", false, false],
    ["French", false, true],
    ["FR", false, true],
  ])("%j: legacy runtime %s, French %s", (language, legacy, french) => {
    expect(needsLegacyChatterboxRuntime(language)).toBe(legacy);
    expect(isFrenchLanguage(language)).toBe(french);
  });
});

describe("language vocabulary", () => {
  it.each([
    ["zh", "Mandarin Chinese"],
    ["ZH ", "Mandarin Chinese"],
    ["", "English"],
    ["na", "Auto"],
    ["chinese", "Chinese"],
    ["jpn", "Japanese"],
    ["yue", "Cantonese"],
    ["Klingon", "Klingon"],
    // no table row: the platform's English name of the code
    ["nl", "Dutch"],
    ["PL", "Polish"],
    ["fil", "Filipino"],
  ])("languageDisplayName(%j) → %j", (value, name) => {
    expect(languageDisplayName(value)).toBe(name);
  });

  it.each([
    ["", ""],
    ["Auto-detect", "auto"],
    ["Language agnostic", "na"],
    ["American English", "en"],
    ["British English", "en"],
    ["Mandarin Chinese", "zh"],
    ["Chinese", "zh"],
    ["Cantonese", "yue"],
    ["por", "pt"],
    ["Tagalog", "tl"],
    ["Arabic", "ar"],
    ["Klingon", "klingon"],
    // no table row: codes and names the platform knows
    ["Polish", "pl"],
    ["dutch", "nl"],
    ["nl", "nl"],
    ["Swahili", "sw"],
    ["Vietnamese", "vi"],
  ])("languageCode(%j) → %j", (value, code) => {
    expect(languageCode(value)).toBe(code);
  });

  it.each([
    ["English", "American English", true],
    ["French", "auto", true],
    ["na", "German", true],
    ["Multilingual", "Japanese", true],
    ["German", "", true],
    ["British English", "en", true],
    ["French", "German", false],
    ["", "German", false],
    ["Dutch", "nl", true],
    ["pl", "Polish", true],
    ["Dutch", "Polish", false],
  ])("a voice in %j suits %j: %s", (voice, wanted, expected) => {
    expect(languageMatches(voice, wanted)).toBe(expected);
  });

  it.each([
    ["Catalan", "unknown"],
    ["Auto", "global"],
    ["Auto-detect", "global"],
    ["Hindi", "in"],
    ["zh", "cn"],
    ["British English", "gb"],
    ["Klingon", "unknown"],
    ["pl", "pl"],
    ["nl", "nl"],
    ["uk", "ua"],
  ])("languageFlagCode(%j) → %j", (value, flag) => {
    expect(languageFlagCode(value)).toBe(flag);
  });

  it("gives every speech engine a language list, labelling bare codes with English names", () => {
    expect(Object.keys(engineLanguageOptions).sort()).toEqual(Object.keys(engineDisplayNames).sort());
    expect(languageOptionsFor("sopro_tts")).toEqual([
      { value: "en", label: "English" },
      { value: "pt", label: "Portuguese" },
      { value: "fr", label: "French" },
      { value: "de", label: "German" },
    ]);
    expect(languageOptionsFor("audio8_tts").slice(0, 4)).toEqual([
      { value: "auto", label: "Auto" },
      { value: "en", label: "English" },
      { value: "zh", label: "Chinese" },
      { value: "yue", label: "Cantonese" },
    ]);
    expect(languageOptionsFor("omnivoice")).toBe(omniVoiceLanguageOptions);
    expect(languageOptionsFor("whisper_small")).toEqual([]);
  });
});
