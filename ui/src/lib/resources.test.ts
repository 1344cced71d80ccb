import { describe, expect, it } from "vitest";
import type { ResourceReading } from "../engine/types";
import { hasGpu, modelHardwareFit, resourceSnapshotSummary, resourcesLookDifferent } from "./resources";

const GIB = 1024 ** 3;
const reading = (ram: number, vram: number, fields: Partial<ResourceReading> = {}): ResourceReading => ({
  active_model: null,
  cpu_percent: 10,
  gpu_percent: 0,
  cuda_available: vram > 0,
  memory_used_bytes: GIB,
  memory_total_bytes: ram * GIB,
  process_memory_bytes: GIB / 2,
  vram_used_bytes: 0,
  vram_total_bytes: vram * GIB,
  ...fields,
});

describe("modelHardwareFit", () => {
  it.each([
    ["qwen3_tts", reading(16, 8), null, "compatible"],
    ["qwen3_tts", reading(16, 10), null, "recommended"],
    ["kokoro", reading(7.8, 0), null, "compatible"],
    ["kokoro", reading(7.7, 0), null, "incompatible"],
    ["kokoro", reading(10, 0), null, "recommended"],
    ["qwen3_tts", reading(32, 0), null, "incompatible"],
    ["whisper_small", reading(32, 0, { cuda_available: false }), null, "limited"],
    ["qwen3_tts", reading(10, 7.5), { label: "Medium" }, "recommended"],
    ["qwen3_tts", reading(10, 7), { label: "Large" }, "incompatible"],
    ["unknown_model", reading(64, 24), null, "unknown"],
    ["kokoro", null, null, "unknown"],
  ])("%s on %j (%j): %s", (modelKey, snapshot, variant, level) => {
    expect(modelHardwareFit({ modelKey }, snapshot, variant).level).toBe(level);
  });

  it("names what an incompatible model needs", () => {
    expect(modelHardwareFit({ modelKey: "moss_tts_v15" }, reading(8, 0))).toEqual({
      level: "incompatible",
      title: "Not recommended",
      detail: "Needs about 24 GB RAM and 20 GB VRAM.",
      ramRequiredGB: 24,
      vramRequiredGB: 20,
    });
  });
});

describe("resource summaries", () => {
  it("a GPU name alone counts as a GPU when the reading does not say", () => {
    expect(hasGpu(reading(8, 0, { cuda_available: false, gpu_name: "Radeon" }))).toBe(true);
    expect(hasGpu(reading(8, 0, { gpu_available: false, gpu_name: "Radeon" }))).toBe(false);
  });

  it.each([
    [null, "Resource snapshot unavailable", "Quenari needs a live backend reading before it can score models."],
    [reading(15.6, 0, { cuda_available: false }), "15.6 GB RAM · No VRAM reading", "No dedicated GPU"],
    [reading(32, 8, { gpu_name: "RTX 4060" }), "32.0 GB RAM · 8.0 GB VRAM", "RTX 4060"],
    [reading(32, 8), "32.0 GB RAM · 8.0 GB VRAM", "Dedicated GPU"],
  ])("%j", (snapshot, title, detail) => {
    expect(resourceSnapshotSummary(snapshot)).toEqual({ title, detail });
  });
});

describe("resourcesLookDifferent", () => {
  const shown = reading(16, 0, { cpu_percent: 3.2, process_memory_bytes: 300 * 1024 ** 2 });
  it.each([
    ["a tenth of a percent of CPU", { cpu_percent: 3.4 }, 1, false],
    ["a few kilobytes of engine memory", { process_memory_bytes: 300 * 1024 ** 2 + 4096 }, 1, false],
    ["a whole percent of CPU, at full precision", { cpu_percent: 4.6 }, 1, true],
    ["two percent of CPU, when three are asked for", { cpu_percent: 5.1 }, 3, false],
    ["three percent of CPU, when three are asked for", { cpu_percent: 6.4 }, 3, true],
    ["a megabyte more engine memory", { process_memory_bytes: 302 * 1024 ** 2 }, 3, true],
    ["a quarter of a gigabyte more in use on the system, at full precision", { memory_used_bytes: 1.25 * GIB }, 1, true],
    ["a quarter of a gigabyte more in use on the system, when three percent are asked for", { memory_used_bytes: 1.25 * GIB }, 3, false],
    ["a loaded model", { active_model: "kokoro" }, 3, true],
  ])("%s", (_what, change, points, different) => {
    expect(resourcesLookDifferent(shown, { ...shown, ...change }, points)).toBe(different);
  });

  it("takes any reading as different from none", () => {
    expect(resourcesLookDifferent(null, shown, 3)).toBe(true);
  });
});
