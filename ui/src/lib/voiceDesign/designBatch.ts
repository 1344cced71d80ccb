// Batch voice design: the candidates the user edits (kept in web storage),
// which of them can be rendered, and the planned time of a batch.
import type { AudioItem } from "../../engine/types";
import { safeStorage } from "../safeStorage";
import { storageKeys } from "../storageKeys";
import { MAX_DESIGN_SCRIPT, templateScript, voiceTemplates, type VoiceTemplate } from "./designCatalog";
import { plannedSeconds } from "./designProgress";
import { nounFor } from "../text/counts";

export type DesignGender = "Male" | "Female";

export interface BatchCandidate {
  id: string;
  name: string;
  gender: DesignGender;
  description: string;
  text: string;
}

/** One rendered candidate: its audio, or the error that stopped it. */
export interface BatchResult {
  candidate: BatchCandidate;
  language: string;
  item?: AudioItem;
  error?: string;
  saved: boolean;
}

const randomPart = () => Math.random().toString(36).slice(2, 7).padEnd(5, "0");

/** A candidate made from a template, rendered in a language; `index` is its place in the list. */
export function batchCandidate(template: VoiceTemplate, index: number, languageLabel: string, now = Date.now(), random = randomPart): BatchCandidate {
  return {
    id: `voice-design-batch-${now}-${index}-${random()}`,
    name: `${template.title} ${index + 1}`,
    gender: template.gender,
    description: template.prompt,
    text: templateScript(template, languageLabel).slice(0, MAX_DESIGN_SCRIPT),
  };
}

/** The candidate "Add Voice" appends: the templates in turn, in the current language. */
export function nextBatchCandidate(candidates: readonly BatchCandidate[], languageLabel: string, now = Date.now()): BatchCandidate {
  const index = candidates.length;
  return batchCandidate(voiceTemplates[index % voiceTemplates.length], index, languageLabel, now);
}

export function defaultBatchCandidates(now = Date.now()): BatchCandidate[] {
  return [batchCandidate(voiceTemplates[0], 0, "English", now), batchCandidate(voiceTemplates[1], 1, "English", now)];
}

const isText = (value: unknown): value is string => typeof value === "string";

function storedCandidate(value: unknown): BatchCandidate | null {
  if (!value || typeof value !== "object") return null;
  const { id, name, gender, description, text } = value as Record<string, unknown>;
  if (!isText(id) || !isText(name) || !isText(description) || !isText(text)) return null;
  return { id, name, gender: gender === "Female" ? "Female" : "Male", description, text: text.slice(0, MAX_DESIGN_SCRIPT) };
}

/** The stored candidates; a missing, unreadable or empty list starts with the first two templates. */
export function readBatchCandidates(): BatchCandidate[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(safeStorage.getItem(storageKeys.voiceDesignBatchDrafts) ?? "null");
  } catch {
    parsed = null;
  }
  const candidates = Array.isArray(parsed) ? parsed.map(storedCandidate).filter((entry): entry is BatchCandidate => entry !== null) : [];
  return candidates.length > 0 ? candidates : defaultBatchCandidates();
}

export function writeBatchCandidates(candidates: readonly BatchCandidate[]): void {
  safeStorage.setItem(storageKeys.voiceDesignBatchDrafts, JSON.stringify(candidates));
}

/** The candidates a batch renders: those with both a description and a script. */
export function renderableCandidates(candidates: readonly BatchCandidate[]): BatchCandidate[] {
  return candidates.filter((candidate) => candidate.description.trim() !== "" && candidate.text.trim() !== "");
}

/** A candidate a batch leaves out: its place in the list and what it lacks. */
export interface SkippedCandidate {
  candidate: BatchCandidate;
  index: number;
  reason: string;
}

/** The candidates a batch leaves out, in list order, each with why. */
export function skippedCandidates(candidates: readonly BatchCandidate[]): SkippedCandidate[] {
  return candidates.flatMap((candidate, index) => {
    const noDescription = candidate.description.trim() === "";
    const noScript = candidate.text.trim() === "";
    if (!noDescription && !noScript) return [];
    const reason = noDescription && noScript ? "no voice description or script" : noDescription ? "no voice description" : "no script";
    return [{ candidate, index, reason }];
  });
}

/** "Skipped Voice 3 (Warm Narrator): no script." for the left-out candidates, as the batch card numbers them; empty for none. */
export function skippedNote(skipped: readonly SkippedCandidate[]): string {
  if (skipped.length === 0) return "";
  const parts = skipped.map(({ candidate, index, reason }) => {
    const name = candidate.name.trim();
    return `Voice ${index + 1}${name ? ` (${name})` : ""}: ${reason}`;
  });
  return `Skipped ${parts.join("; ")}.`;
}

/**
 * The shortest design that can be saved as a voice: the engine makes a saved
 * voice only from a recording of at least this many seconds.
 */
export const MIN_SAVED_VOICE_SECONDS = 3;

/** A design's length when it is too short to save as a voice; null when it can be saved (or its length is unknown). */
export function tooShortToSave(item: Pick<AudioItem, "duration_seconds"> | null | undefined): number | null {
  const seconds = item?.duration_seconds;
  return typeof seconds === "number" && Number.isFinite(seconds) && seconds < MIN_SAVED_VOICE_SECONDS ? seconds : null;
}

// A length shown to one decimal never rounds up to the minimum it falls short of.
const shortLength = (seconds: number) => (Math.floor(seconds * 10) / 10).toFixed(1);

/** Why a design offers no Save Voice: "{name} is 1.8 seconds long, too short to save as a voice: …". */
export function tooShortNote(name: string, seconds: number): string {
  return (
    `${name} is ${shortLength(seconds)} seconds long, too short to save as a voice: a saved voice needs at least ` +
    `${MIN_SAVED_VOICE_SECONDS} seconds of speech. Give it a longer script and generate it again.`
  );
}

/** A rendered candidate too short to save: its place in the list (as the batch card numbers it) and its length. */
export interface ShortDesign {
  candidate: BatchCandidate;
  index: number;
  seconds: number;
}

function shortNote(short: readonly ShortDesign[]): string {
  if (short.length === 0) return "";
  const parts = short.map(({ candidate, index, seconds }) => {
    const name = candidate.name.trim();
    return `Voice ${index + 1}${name ? ` (${name})` : ""} at ${shortLength(seconds)} s`;
  });
  return `Too short to save as a voice (a saved voice needs at least ${MIN_SAVED_VOICE_SECONDS} seconds): ${parts.join("; ")}.`;
}

/**
 * The status at the end of a batch: how many of the candidates it was given
 * came out, what it left out and why, and which results are too short to save.
 */
export function batchFinishedStatus(succeeded: number, rendered: number, skipped: readonly SkippedCandidate[], short: readonly ShortDesign[] = []): string {
  const count = rendered + skipped.length;
  return [`Generated ${succeeded} of ${count} ${nounFor(count, "voice design")}.`, skippedNote(skipped), shortNote(short)].filter(Boolean).join(" ");
}

/**
 * The planned seconds of a batch: the sum of the learned estimates when every
 * text has one (`estimate` is then that sum), else the sum of the planned seconds.
 */
export function batchPlan(texts: readonly string[], estimateOf: (characters: number) => number | null): { estimate: number | null; plan: number } {
  const lengths = texts.map((text) => text.trim().length);
  const estimates = lengths.map(estimateOf);
  const known = estimates.every((value): value is number => value !== null);
  const estimate = known ? estimates.reduce((sum, value) => sum + value, 0) : null;
  const plan = estimate ?? lengths.reduce((sum, characters, index) => sum + plannedSeconds(characters, estimates[index]), 0);
  return { estimate, plan };
}

/** The status of the running candidate: "Designing voice {k} of {n}...", k counting the results so far. */
export function batchRunningStatus(finished: number, count: number): string {
  return `Designing voice ${Math.min(finished + 1, count)} of ${count}...`;
}

export const batchResultName = (result: BatchResult, index: number) => result.candidate.name || `Designed Voice ${index + 1}`;
