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
  it("holds the model's published list: 646 languages ranked by hours", () => {
    expect(omniVoiceLanguages).toHaveLength(646);
    expect(omniVoiceLanguages.map((entry) => entry.rank)).toEqual(Array.from({ length: 646 }, (_, i) => i + 1));
    expect(new Set(omniVoiceLanguageCodes).size).toBe(646);
    expect(omniVoiceLanguages[0]).toEqual({
      rank: 1,
      name: "English",
      code: "en",
      iso6393: "eng",
      durationHours: 206061.1,
    });
    expect(omniVoiceLanguageCodes.slice(0, 10)).toEqual(["en", "zh", "ja", "es", "fr", "de", "ru", "pt", "yue", "th"]);
    expect(omniVoiceLanguages.at(-1)).toEqual({
      rank: 646,
      name: "Macedo-Romanian",
      code: "rup",
      iso6393: "rup",
      durationHours: 0.02,
    });
    for (let i = 1; i < omniVoiceLanguages.length; i += 1) {
      expect(omniVoiceLanguages[i].durationHours!).toBeLessThanOrEqual(omniVoiceLanguages[i - 1].durationHours!);
    }
  });

  it("splits the table into 33 Core, 67 Strong, 150 Supported and 396 Extended languages on rank bounds", () => {
    const tiers = omniVoiceLanguages.map((entry) => omniVoiceSupportTier(entry));
    const count = (tier: string) => tiers.filter((value) => value === tier).length;
    expect([count("Core"), count("Strong"), count("Supported"), count("Extended")]).toEqual([33, 67, 150, 396]);
    const byRank = (rank: number) => omniVoiceLanguages[rank - 1];
    expect(byRank(30)).toMatchObject({ name: "Standard Arabic", durationHours: 1483.53 });
    expect(omniVoiceSupportTier(byRank(30))).toBe("Core");
    expect(byRank(34)).toMatchObject({ name: "Estonian", durationHours: 960.37 });
    expect(omniVoiceSupportTier(byRank(34))).toBe("Strong");
    expect([33, 34, 100, 101, 250, 251].map((rank) => omniVoiceSupportTier(byRank(rank)))).toEqual([
      "Core",
      "Strong",
      "Strong",
      "Supported",
      "Supported",
      "Extended",
    ]);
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

  it("offers Auto-detect and the quick-list languages of the table in rank order", () => {
    expect(omniVoiceLanguageOptions[0]).toEqual({ value: "auto", label: "Auto-detect" });
    const quick = omniVoiceLanguageOptions.slice(1);
    // "ar" of the quick list is not a code of the table (Arabic is listed as "arb")
    expect(quick).toHaveLength(50);
    const ranks = quick.map((option) => findOmniVoiceLanguage(option.value)!.rank);
    expect(ranks).toEqual([...ranks].sort((a, b) => a - b));
    expect(quick.slice(0, 10).map((option) => option.value)).toEqual(
      ["en", "zh", "ja", "es", "fr", "de", "ru", "pt", "yue", "th"],
    );
    expect(quick.map((option) => option.value)).toEqual(expect.arrayContaining(["npi", "lg", "uz", "kk"]));
    expect(quick.find((option) => option.value === "npi")?.label).toBe(findOmniVoiceLanguage("npi")!.name);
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
