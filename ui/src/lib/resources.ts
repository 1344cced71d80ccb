// Figures of an engine resource reading as the studio shows them.
import type { ResourceReading } from "../engine/types";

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
