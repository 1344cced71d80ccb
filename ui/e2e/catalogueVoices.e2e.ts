// The model catalogue against the real engine's voice list: every language the
// catalogue gives a speech engine finds a voice the way the pages look for one,
// except the few languages neither espeak-ng nor festival can speak, which the
// engine refuses with a reason; and a card's preset-voice count is the number
// of voices the engine serves.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { catalogByKey, catalogEntries } from "../src/engine/modelCatalog";
import type { VoiceInfo } from "../src/engine/types";
import { entryBadges, voicesForEngine } from "../src/lib/voices";
import { startEngine, type EngineProcess } from "./engineProcess";

// Languages no speech program here can speak (Khmer, Lao, Tagalog, Aromanian).
const UNSPEAKABLE = ["omnivoice:rup", "voxcpm2:km", "voxcpm2:lo", "voxcpm2:tl"];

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
  it("every catalogue language of a speech engine has a voice, but for those nothing here speaks", async () => {
    const unvoiced: string[] = [];
    for (const entry of catalogEntries) {
      const engineId = entry.runtimeEngineId;
      if (!engineId) continue;
      for (const language of entry.supportedLanguages) {
        if (language === "auto" || language === "na" || language.startsWith("+")) continue;
        if (voicesForEngine(voices, engineId, language).length === 0) unvoiced.push(`${engineId}:${language}`);
      }
    }
    expect(unvoiced.sort()).toEqual(UNSPEAKABLE);
    for (const pair of UNSPEAKABLE) {
      const [engineId, language] = pair.split(":");
      const answer = await (await fetch(`${engine.url}/v1/tts/readiness?engine=${engineId}&language=${language}`)).json();
      expect(answer).toEqual({ ready: false, reason: `Language '${language}' is not supported.` });
    }
  });

  it("a card's preset-voice count is what the engine serves", () => {
    const served = voices.filter((voice) => voice.engine === "supertonic").length;
    expect(served).toBeGreaterThan(31);
    expect(entryBadges(catalogByKey.supertonic, voices)).toContain(`${served} Preset Voices`);
  });
});
