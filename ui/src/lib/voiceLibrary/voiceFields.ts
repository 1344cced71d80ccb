// Typed reads of the voice list's library fields (the engine sends loose JSON).
import type { VoiceInfo } from "../../engine/types";

export function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

export function voiceName(voice: VoiceInfo): string {
  return textOf(voice.name) || voice.id;
}

export function voiceRating(voice: VoiceInfo): number {
  const rating = voice.rating;
  return typeof rating === "number" && Number.isFinite(rating) ? rating : 0;
}

/** The voice's tags and custom tags together. */
export function allTags(voice: VoiceInfo): string[] {
  return [...stringList(voice.tags), ...stringList(voice.custom_tags)];
}

export const UNASSIGNED = "Unassigned";
export const NORMAL_STYLE = "Normal";

export const characterOf = (voice: VoiceInfo) => textOf(voice.character).trim() || UNASSIGNED;
export const styleOf = (voice: VoiceInfo) => textOf(voice.style).trim() || NORMAL_STYLE;
