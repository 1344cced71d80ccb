// Figures of an engine resource reading as the studio shows them.
import type { ResourceReading } from "../engine/types";
import { formatStorageSize } from "./export/exportNaming";

export type LoadTone = "success" | "warning" | "danger";
export type MemoryTone = "cool" | "warning" | "danger";

const clampPercent = (value: number) => Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));

export function loadTone(percent: number): LoadTone {
  if (percent > 80) return "danger";
  if (percent >= 50) return "warning";
  return "success";
}

export function memoryTone(percent: number): MemoryTone {
  if (percent > 85) return "danger";
  if (percent >= 65) return "warning";
  return "cool";
}

/** A GPU is present when the reading says so, or (without that field) when CUDA or a GPU name is reported. */
export function hasGpu(reading: ResourceReading): boolean {
  if (typeof reading.gpu_available === "boolean") return reading.gpu_available;
  return reading.cuda_available || !!reading.gpu_name;
}

function share(part: number | null | undefined, total: number | null | undefined): number {
  return total ? clampPercent(((part ?? 0) / total) * 100) : 0;
}

export function resourcePercents(reading: ResourceReading) {
  return {
    cpu: clampPercent(reading.cpu_percent ?? 0),
    gpu: clampPercent(reading.gpu_percent ?? 0),
    app: share(reading.process_memory_bytes, reading.memory_total_bytes),
    system: share(reading.memory_used_bytes, reading.memory_total_bytes),
    vram: share(reading.vram_used_bytes, reading.vram_total_bytes),
  };
}

/**
 * Whether `next` would look different from the reading `shown`: another
 * model or GPU, another size as written, or a meter moved by `points` or more
 * whole percents. The system memory's written size counts only at full
 * precision (`points` 1), where the resource dialog shows it.
 */
export function resourcesLookDifferent(shown: ResourceReading | null, next: ResourceReading, points = 1): boolean {
  if (!shown) return true;
  const written = (reading: ResourceReading) =>
    JSON.stringify([
      reading.active_model,
      hasGpu(reading),
      reading.gpu_name ?? null,
      reading.cuda_available,
      ...[
        reading.process_memory_bytes,
        reading.memory_total_bytes,
        reading.vram_used_bytes,
        reading.vram_total_bytes,
        points <= 1 ? reading.memory_used_bytes : null,
      ].map((bytes) => formatStorageSize(bytes)),
    ]);
  if (written(shown) !== written(next)) return true;
  const before = resourcePercents(shown);
  const after = resourcePercents(next);
  return (Object.keys(before) as (keyof typeof before)[]).some(
    (meter) => Math.abs(Math.round(after[meter]) - Math.round(before[meter])) >= points,
  );
}

// ------------------------------------------------------- memory guidance

interface Requirement {
  ram: number;
  vram: number;
  cuda: boolean;
}

const req = (ram: number, vram: number, cuda: boolean): Requirement => ({ ram, vram, cuda });

const REQUIREMENTS: Readonly<Record<string, Requirement>> = {
  kokoro: req(8, 0, false),
  pocket_tts: req(4, 0, false),
  omnivoice: req(8, 5, true),
  qwen3_tts: req(12, 8, true),
  qwen3_tts_8bit: req(8, 6, true),
  supertonic: req(4, 0, false),
  vibevoice: req(12, 8, true),
  chatterbox: req(8, 6, true),
  chatterbox_multilingual: req(8, 6, true),
  fireredtts3: req(12, 8, true),
  audio8_tts: req(8, 4, true),
  sopro_tts: req(4, 0, false),
  voxcpm2: req(10, 8, true),
  moss_tts_v15: req(24, 20, true),
  ming3_tts: req(8, 4, true),
  qwen3_tts_voice_design_4bit: req(12, 8, true),
  whisper_base: req(6, 0, false),
  whisper_small: req(8, 2, false),
  whisper_large_v3_turbo: req(12, 8, false),
  parakeet_tdt_0_6b_v3: req(8, 3, false),
  nemotron_3_5_asr_streaming_0_6b: req(8, 3, false),
  local_translation: req(8, 3, false),
  vc_chatterbox: req(8, 4, true),
  sortformer_diarization: req(4, 2, false),
  htdemucs: req(4, 2, false),
};

const MEDIUM_REQUIREMENTS: Readonly<Record<string, Requirement>> = {
  vibevoice: req(8, 6, true),
  omnivoice: req(6, 4, true),
  qwen3_tts: req(8, 6, true),
  qwen3_tts_8bit: req(6, 4, true),
  chatterbox_multilingual: req(6, 4, true),
  moss_tts_v15: req(16, 16, true),
  voxcpm2: req(8, 6, true),
  qwen3_tts_voice_design_4bit: req(8, 6, true),
  parakeet_tdt_0_6b_v3: req(6, 2, false),
  nemotron_3_5_asr_streaming_0_6b: req(6, 2, false),
  vc_chatterbox: req(6, 3, true),
  sortformer_diarization: req(4, 1, false),
  htdemucs: req(4, 1, false),
};

export type FitLevel = "unknown" | "incompatible" | "limited" | "recommended" | "compatible";

export interface HardwareFit {
  level: FitLevel;
  title: string;
  detail: string;
  ramRequiredGB: number;
  vramRequiredGB: number;
}

const GIB = 1024 ** 3;
const TOLERANCE_GB = 0.25;

function requirementOf(modelKey: string, variant: { label?: string } | null | undefined): Requirement | undefined {
  if (variant?.label === "Medium" && Object.hasOwn(MEDIUM_REQUIREMENTS, modelKey)) return MEDIUM_REQUIREMENTS[modelKey];
  return Object.hasOwn(REQUIREMENTS, modelKey) ? REQUIREMENTS[modelKey] : undefined;
}

/** How well a model fits this machine, judged from the engine's reading. */
export function modelHardwareFit(
  entry: { modelKey: string },
  reading: ResourceReading | null | undefined,
  variant?: { label?: string } | null,
): HardwareFit {
  const need = requirementOf(entry.modelKey, variant);
  const required = { ramRequiredGB: need?.ram ?? 0, vramRequiredGB: need?.vram ?? 0 };
  if (!reading || !need) {
    return {
      level: "unknown",
      title: "Hardware check pending",
      detail: "Download is available. Quenari will score this model when resource readings are ready.",
      ...required,
    };
  }
  const ram = (reading.memory_total_bytes ?? 0) / GIB;
  const vram = (reading.vram_total_bytes ?? 0) / GIB;
  const ramOk = ram + TOLERANCE_GB >= need.ram;
  const ramComfortable = ram >= need.ram * 1.25;
  const vramNeeded = need.vram > 0;
  const vramOk = !vramNeeded || vram + TOLERANCE_GB >= need.vram;
  const vramComfortable = !vramNeeded || vram >= need.vram * 1.2;
  if (!ramOk || (vramNeeded && !vramOk && need.cuda)) {
    const detail = vramNeeded
      ? `Needs about ${need.ram} GB RAM and ${need.vram} GB VRAM.`
      : `Needs about ${need.ram} GB RAM.`;
    return { level: "incompatible", title: "Not recommended", detail, ...required };
  }
  if (vramNeeded && !hasGpu(reading)) {
    return {
      level: "limited",
      title: "CPU fallback",
      detail: "Dedicated GPU accelerator was not detected; generation may be slow or unavailable for this model.",
      ...required,
    };
  }
  if (ramComfortable && vramComfortable) {
    return { level: "recommended", title: "Recommended", detail: "This machine has comfortable headroom for the model.", ...required };
  }
  return {
    level: "compatible",
    title: "Compatible",
    detail: "This model should run, with limited headroom during long generations.",
    ...required,
  };
}

/** One line on this machine's memory and one on its GPU. */
export function resourceSnapshotSummary(reading: ResourceReading | null | undefined): { title: string; detail: string } {
  if (!reading) {
    return {
      title: "Resource snapshot unavailable",
      detail: "Quenari needs a live backend reading before it can score models.",
    };
  }
  const ram = (reading.memory_total_bytes ?? 0) / GIB;
  const vram = (reading.vram_total_bytes ?? 0) / GIB;
  const vramText = vram > 0 ? `${vram.toFixed(1)} GB VRAM` : "No VRAM reading";
  const detail = reading.gpu_name || (reading.gpu_available || reading.cuda_available ? "Dedicated GPU" : "No dedicated GPU");
  return { title: `${ram.toFixed(1)} GB RAM · ${vramText}`, detail };
}
