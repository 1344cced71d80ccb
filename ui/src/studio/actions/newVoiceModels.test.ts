import { describe, expect, it } from "vitest";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import { newVoiceCandidates } from "./newVoiceModels";

const downloaded = (modelKey: string): DownloadedModelRecord =>
  ({ modelKey, status: "downloaded", nativeVariants: {} }) as unknown as DownloadedModelRecord;

describe("models for a new custom voice", () => {
  it("offers downloaded cloning models for the voice's language, the selected engine first, then Pocket TTS", () => {
    const records = [downloaded("chatterbox"), downloaded("pocket_tts"), downloaded("kokoro")];
    const engines = newVoiceCandidates("en", records, "chatterbox", "chatterbox").map((c) => c.engine);
    expect(engines[0]).toBe("chatterbox");
    expect(engines).toContain("pocket_tts");
    expect(engines).not.toContain("kokoro"); // Kokoro does not clone
  });

  it("offers nothing when no downloaded cloning model speaks the voice's language", () => {
    expect(newVoiceCandidates("en", [], "pocket_tts", "pocket_tts")).toEqual([]);
    expect(newVoiceCandidates("xx-unknown", [downloaded("pocket_tts")], "pocket_tts", "pocket_tts")).toEqual([]);
  });
});
