import { beforeEach, describe, expect, it } from "vitest";
import { catalogByKey } from "../engine/modelCatalog";
import type { DownloadedModelRecord } from "../engine/modelDownloads";
import type { ResourceReading } from "../engine/types";
import { storageKeys } from "./storageKeys";
import {
  pickerRows,
  popoverPlacement,
  rankSpeechModels,
  readPinnedModels,
  wizardCandidates,
  writePinnedModels,
  type WizardAnswers,
} from "./speechModels";

const GIB = 1024 ** 3;
const gpuMachine: ResourceReading = {
  active_model: null,
  cpu_percent: 5,
  gpu_percent: 5,
  cuda_available: true,
  gpu_available: true,
  memory_used_bytes: 4 * GIB,
  memory_total_bytes: 64 * GIB,
  process_memory_bytes: GIB,
  vram_used_bytes: 0,
  vram_total_bytes: 24 * GIB,
};
const cpuMachine: ResourceReading = { ...gpuMachine, cuda_available: false, gpu_available: false, vram_total_bytes: 0 };
const answers = (fields: Partial<WizardAnswers>): WizardAnswers => ({
  languageMode: "english",
  languages: ["en"],
  needsCloning: false,
  priority: "balanced",
  ...fields,
});
const keys = (list: { entry: { modelKey: string } }[]) => list.map((item) => item.entry.modelKey);
const record = (modelKey: string, fields: Partial<DownloadedModelRecord> = {}) =>
  ({ modelKey, status: "downloaded", runtimeFormat: "native_gguf", modelId: "", fallbackAvailable: false, ...fields }) as DownloadedModelRecord;

beforeEach(() => localStorage.clear());

describe("rankSpeechModels", () => {
  const candidates = wizardCandidates([]);

  it("without a reading adds no hardware bonus and says the check is pending", () => {
    const ranked = rankSpeechModels(candidates, answers({}), null);
    expect(ranked).toHaveLength(3);
    for (const recommendation of ranked) {
      expect(recommendation.compatibility.level).toBe("unknown");
      expect(recommendation.reason).toMatch(/will be checked against your runtime when its resource reading is available\.$/);
    }
  });

  it("recommends nothing for a language no model speaks", () => {
    expect(rankSpeechModels(candidates, answers({ languages: ["tlh"] }), gpuMachine)).toEqual([]);
  });

  it("drops OmniVoice when a strong full-coverage engine fits, unless expression matters", () => {
    // OmniVoice's table lists Arabic as "arb" and Tagalog not at all: it speaks only "en" of these.
    const many = answers({ languageMode: "multiple", languages: ["en", "ar", "tl"] });
    expect(keys(rankSpeechModels(candidates, many, gpuMachine))).not.toContain("omnivoice");
    const expressive = rankSpeechModels(candidates, { ...many, priority: "expressive" }, gpuMachine);
    expect(keys(expressive)).toContain("omnivoice");
    expect(expressive.find((item) => item.entry.modelKey === "omnivoice")?.reason).toBe(
      "Supports 1 of 3 selected languages, voice expression controls, and can use your CUDA runtime.",
    );
  });

  it("favours light engines on a CPU-only machine and cloning engines when cloning is wanted", () => {
    const fast = rankSpeechModels(candidates, answers({ priority: "speed" }), cpuMachine);
    expect(keys(fast)).toEqual(["kokoro", "supertonic", "pocket_tts"]);
    expect(fast[0].reason).toBe("Fast generation for your selected language and is optimized for your CPU runtime.");
    const cloning = rankSpeechModels(candidates, answers({ needsCloning: true }), gpuMachine);
    for (const item of cloning) expect(item.entry.supportsCloning).toBe(true);
    expect(cloning[0].reason).toMatch(/^Supports voice cloning in your selected language and /);
  });

  it("Qwen3's two editions are two candidates", () => {
    expect(candidates.map((entry) => entry.modelKey)).toEqual(expect.arrayContaining(["qwen3_tts", "qwen3_tts_8bit"]));
    expect(candidates.map((entry) => entry.modelKey)).not.toContain("qwen3_tts_voice_design_4bit");
  });
});

describe("picker rows and pins", () => {
  it("pinned first, then Pocket TTS, Qwen3 as two rows, and the faster-version mark", () => {
    const records = [record("qwen3_tts", { runtimeFormat: "safetensors", modelId: "Qwen/old" }), record("kokoro")];
    const rows = pickerRows({ pinned: ["supertonic"], records, models: [], selectedModel: "qwen3_tts", selectedVariant: "qwen3_tts" });
    expect(rows.slice(0, 3).map((row) => row.modelKey ?? row.card.id)).toEqual(["supertonic", "pocket_tts", "kokoro"]);
    const qwen = rows.filter((row) => row.card.id === "qwen3_tts");
    expect(qwen.map((row) => [row.modelKey, row.name, row.selected, row.fasterAvailable])).toEqual([
      ["qwen3_tts_8bit", catalogByKey.qwen3_tts_8bit.displayName, false, false],
      ["qwen3_tts", catalogByKey.qwen3_tts.displayName, true, true],
    ]);
    expect(rows.find((row) => row.card.id === "kokoro")?.downloaded).toBe(true);
  });

  it("drops stored pins that are no engine card", () => {
    localStorage.setItem(storageKeys.pinnedSpeechModels, JSON.stringify(["kokoro", "gone", 3]));
    expect(readPinnedModels()).toEqual(["kokoro"]);
    writePinnedModels(readPinnedModels());
    expect(localStorage.getItem(storageKeys.pinnedSpeechModels)).toBe('["kokoro"]');
    localStorage.setItem(storageKeys.pinnedSpeechModels, "{bad");
    expect(readPinnedModels()).toEqual([]);
  });

  it("places the popover below the hero, inside the window", () => {
    expect(popoverPlacement({ right: 1500, bottom: 200 }, { width: 1600, height: 900 }, null)).toEqual({
      width: 390,
      height: 430,
      left: 1122,
      top: 226,
    });
    expect(popoverPlacement({ right: 300, bottom: 700 }, { width: 1000, height: 800 }, "results")).toEqual({
      width: 520,
      height: 570,
      left: 18,
      top: 212,
    });
  });
});
