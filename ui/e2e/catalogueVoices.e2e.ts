// The model catalogue against the real engine's voice list: every language the
// catalogue gives a speech engine finds a voice the way the pages look for one,
// unless neither espeak-ng nor festival on this machine speaks it, and then the
// engine refuses it with a reason; and a card's preset-voice count is the number
// of voices the engine serves.
import { execFileSync } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { espeakVoiceFor, languageCodes, listEspeakVoices } from "../../scripts/omnivoice_languages.mjs";
import { catalogByKey, catalogEntries } from "../src/engine/modelCatalog";
import type { VoiceInfo } from "../src/engine/types";
import { findOmniVoiceLanguage, omniVoiceQuickLanguageCodes } from "../src/lib/omniVoiceLanguages";
import { entryBadges, voicesForEngine } from "../src/lib/voices";
import { startEngine, type EngineProcess } from "./engineProcess";

/** The languages (lower-case English names) of festival's installed voices, as festival describes them. */
function festivalLanguages(): Set<string> {
  const program =
    "(mapcar (lambda (v) (format t \"%s\\n\" (cadr (assoc 'language (cadr (voice.description v)))))) (voice.list))";
  const out = execFileSync("festival", ["--pipe"], { input: program, encoding: "utf8" });
  return new Set(out.split("\n").map((line) => line.trim().toLowerCase()).filter(Boolean));
}

const espeakVoices = listEspeakVoices();
const festival = festivalLanguages();
const englishNames = new Intl.DisplayNames(["en"], { type: "language", fallback: "none" });

/** Whether espeak-ng or festival here speaks a catalogue language code (an OmniVoice id brings its ISO 639-3 code). */
function spokenHere(code: string): boolean {
  const row = findOmniVoiceLanguage(code);
  const iso = row?.code === code ? row.iso6393 : undefined;
  if (espeakVoiceFor(languageCodes(code, iso), espeakVoices)) return true;
  return festival.has(englishNames.of(code)?.toLowerCase() ?? "");
}

let engine: EngineProcess;
let voices: VoiceInfo[];

beforeAll(async () => {
  engine = await startEngine();
  voices = (await (await fetch(`${engine.url}/v1/voices`)).json()).data;
});

afterAll(async () => {
  await engine?.stop();
});

describe("catalogue languages and the engine's voices", () => {
  it("every catalogue language of a speech engine has a voice unless nothing here speaks it, which the engine refuses", async () => {
    expect(festival).toContain("english");
    const unvoiced: [string, string][] = [];
    for (const entry of catalogEntries) {
      const engineId = entry.runtimeEngineId;
      if (!engineId) continue;
      // A fresh engine has no saved voices, so an engine's own voices are all a page can offer it.
      const own = voices.filter((voice) => voice.engine === engineId);
      for (const language of entry.supportedLanguages) {
        if (language === "auto" || language === "na" || language.startsWith("+")) continue;
        if (voicesForEngine(own, engineId, language).length === 0) unvoiced.push([engineId, language]);
      }
    }
    const spokenButUnvoiced = unvoiced.filter(([, language]) => spokenHere(language)).map((pair) => pair.join(":"));
    expect(spokenButUnvoiced).toEqual([]);
    // Khmer, Lao and Tagalog (VoxCPM2) and most of OmniVoice's table, such as Aromanian.
    const pairs = unvoiced.map((pair) => pair.join(":"));
    expect(pairs).toEqual(expect.arrayContaining(["voxcpm2:km", "voxcpm2:lo", "voxcpm2:tl", "omnivoice:rup"]));
    // The engine says why, for each engine's unvoiced languages but OmniVoice's, where it asks those of its short list.
    const asked = unvoiced.filter(([engineId, language]) => engineId !== "omnivoice" || omniVoiceQuickLanguageCodes.includes(language));
    expect(asked.length).toBeGreaterThan(3);
    for (const [engineId, language] of [...asked, ["omnivoice", "rup"]]) {
      const answer = await (await fetch(`${engine.url}/v1/tts/readiness?engine=${engineId}&language=${language}`)).json();
      expect(answer, `${engineId}:${language}`).toEqual({ ready: false, reason: `Language '${language}' is not supported.` });
    }
  }, 120_000); // hundreds of the pages' voice look-ups: a busy machine takes a while

  it("OmniVoice speaks the table's languages espeak-ng speaks, however the table codes them", async () => {
    const cases = [
      // table id, the voice's language as the engine names it
      ["af", "Afrikaans"],
      ["am", "Amharic"],
      ["sw", "Swahili"],
      ["et", "Estonian"],
      ["yue", "Cantonese"],
      ["zh", "Mandarin Chinese"], // ISO 639-3 cmn
      ["arb", "Standard Arabic"], // espeak-ng's ar
      ["npi", "Nepali"], // espeak-ng's ne
      ["no", "Norwegian"], // espeak-ng's nb
    ];
    for (const [code, language] of cases) {
      expect(spokenHere(code), code).toBe(true);
      const found = voicesForEngine(voices, "omnivoice", code).filter((voice) => voice.engine === "omnivoice");
      expect(found.map((voice) => voice.language), code).toEqual(expect.arrayContaining([language]));
      const answer = await (await fetch(`${engine.url}/v1/tts/readiness?engine=omnivoice&language=${code}`)).json();
      expect(answer.reason, code).not.toMatch(/not supported|does not speak/);
    }
  });

  it("a card's preset-voice count is what the engine serves", () => {
    const served = voices.filter((voice) => voice.engine === "supertonic").length;
    expect(served).toBeGreaterThan(31);
    expect(entryBadges(catalogByKey.supertonic, voices)).toContain(`${served} Preset Voices`);
  });
});
