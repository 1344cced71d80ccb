// Progress of voice design jobs: the fraction of a polled job, the status
// text shown, and the planned total time of a single design or a batch.
import type { BackendJob } from "../../engine/types";
import { messageChunk } from "../speech/generationTiming";

const SHOWN_AS_IS = ["generated with", "voice design completed", "failed", "cancelled", "error:"];

export function designStatusLabel(message: string | null | undefined): string {
  const text = message ?? "";
  if (!text) return "";
  if (text === "Loading Model" || text === "Finalizing audio") return text;
  const lower = text.toLowerCase();
  return SHOWN_AS_IS.some((part) => lower.includes(part)) ? text : "Designing voice...";
}

export function jobFractionOf(job: Pick<BackendJob, "progress" | "current" | "total">): number {
  const total = Math.max(1, job.total || 1);
  const current = Math.min(total, Math.max(0, job.current ?? 0));
  const fraction = job.progress || current / total;
  return Math.min(1, Math.max(0, fraction));
}

/** The planned seconds of a text without a learned estimate. */
export function plannedSeconds(characters: number, estimate: number | null): number {
  return estimate ?? Math.max(5, characters * 0.05 + 4);
}

export interface PlanInput {
  plan: number | null;
  planMinimum: number;
  elapsed: number;
  fraction: number;
  index: number;
  count: number;
  message?: string | null;
}

const smooth = (plan: number | null, estimate: number, minimum: number) =>
  Math.max(minimum, plan === null ? estimate : plan * 0.8 + estimate * 0.2);

/** The planned total seconds after one poll; null means "Calculating". */
export function nextPlan({ plan, planMinimum, elapsed, fraction, index, count, message }: PlanInput): number | null {
  if (count > 1) {
    const overall = (index + fraction) / count;
    if (overall > 0.03 && overall < 1) return smooth(plan, Math.max(planMinimum, elapsed / overall), planMinimum);
    return plan;
  }
  if (fraction <= 0.03 && elapsed > 1) return null;
  const chunk = messageChunk(message);
  if (chunk) return Math.max(planMinimum, elapsed + (elapsed / chunk.current) * Math.max(0, chunk.total - chunk.current));
  if (fraction > 0 && fraction < 1) return smooth(plan, elapsed / fraction, planMinimum);
  return plan;
}
