import { describe, expect, it } from "vitest";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { VoiceInfo } from "../../engine/types";
import { dubModelRows, dubVoiceAlternatives } from "./dubModels";

const voice = (engine: string, id: string, language: string): VoiceInfo => ({ id, engine, name: id, language, gender: "Female", tags: [] });

const downloaded = (modelKey: string) => ({ modelKey, status: "downloaded" }) as DownloadedModelRecord;

// Supertonic speaks English only here; Spanish voices exist for Kokoro, Pocket TTS, Chatterbox Multilingual and
// Qwen3 (both of its models), and a saved voice would be offered by every engine that clones.
const voices = [
  voice("supertonic", "supertonic_f1", "English"),
  voice("supertonic", "supertonic_f1_fr", "French"),
  voice("kokoro", "ef_dora", "Spanish"),
  voice("pocket_tts", "pocket_ava_es", "es"),
  voice("chatterbox_multilingual", "chatterbox_ml_sofia_es", "Spanish"),
  voice("chatterbox_multilingual", "chatterbox_ml_sofia", "English"),
  voice("qwen3_tts", "qwen3_vivian_es", "Spanish"),
  voice("vibevoice", "vibevoice_alice_zh", "Spanish"), // VibeVoice's catalogue has no Spanish: never offered for it
];

describe("dub voice alternatives", () => {
  it.each([
    {
      name: "other models with a Spanish voice, downloaded first, one row per engine, and this model's voiced languages",
      engine: "supertonic",
      records: [downloaded("pocket_tts"), downloaded("qwen3_tts"), downloaded("qwen3_tts_8bit")],
      language: "es",
      rows: ["Pocket TTS", "Qwen3 0.6B Large", "Kokoro"],
      languages: ["en", "fr"],
    },
    {
      name: "nothing downloaded: catalogue order",
      engine: "supertonic",
      records: [],
      language: "es",
      rows: ["Kokoro", "Pocket TTS", "Qwen3 0.6B Large"],
      languages: ["en", "fr"],
    },
    {
      name: "English first among this model's languages",
      engine: "chatterbox_multilingual",
      records: [],
      language: "et",
      rows: [],
      languages: ["en", "es"],
    },
    {
      name: "a language no model has a voice for: only other languages",
      engine: "supertonic",
      records: [],
      language: "et",
      rows: [],
      languages: ["en", "fr"],
    },
  ])("$name", ({ engine, records, language, rows, languages }) => {
    const found = dubVoiceAlternatives(voices, dubModelRows(records), engine, undefined, language);
    expect(found.rows.map((row) => row.name)).toEqual(rows);
    expect(found.languages).toEqual(languages);
  });
});
