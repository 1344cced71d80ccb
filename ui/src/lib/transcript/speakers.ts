// Speaker labels of a timed transcript: the engine's labels made readable, the
// transcript text by speaker turns, and the rules for naming, renaming and
// adding speakers that the transcription and dubbing pages share.
import type { TranscriptSegment } from "./srt";

export const DEFAULT_SPEAKER = "Speaker 1";
export const DUPLICATE_SPEAKER_MESSAGE = "Use a unique, non-empty name for each speaker.";
export const EMPTY_SPEAKER_MESSAGE = "Enter a valid speaker name.";

/** "SPEAKER_00" and "0" become "Speaker 1"; "Speaker 2" stays; other names are trimmed. */
export function normalizeSpeakerLabel(label: string | null | undefined): string | undefined {
  const text = String(label ?? "").trim();
  if (!text) return undefined;
  if (/^Speaker [1-9]\d*$/.test(text)) return text;
  const numbered = /^speaker[_ ]?(\d+)$/i.exec(text) ?? /^(\d+)$/.exec(text);
  if (numbered) return `Speaker ${Number(numbered[1]) + 1}`;
  return text;
}

/** A typed name without brackets, trimmed. */
export function cleanSpeakerName(name: string): string {
  return name.replace(/[[\]]/g, "").trim();
}

/** The transcript as "[speaker]: words" turns separated by blank lines; the fallback when nobody speaks. */
export function joinSpeakerTurns(segments: readonly Pick<TranscriptSegment, "text" | "speaker">[], fallback: string): string {
  if (!segments.some((segment) => (segment.speaker ?? "").trim())) return fallback;
  const turns: { speaker: string; texts: string[] }[] = [];
  for (const segment of segments) {
    const speaker = segment.speaker?.trim() || DEFAULT_SPEAKER;
    const last = turns.at(-1);
    if (last && last.speaker === speaker) last.texts.push(segment.text.trim());
    else turns.push({ speaker, texts: [segment.text.trim()] });
  }
  return turns.map((turn) => `[${turn.speaker}]: ${turn.texts.join(" ")}`).join("\n\n");
}

/** The distinct trimmed speaker labels in order of first appearance. */
export function speakersOf(segments: readonly Pick<TranscriptSegment, "speaker">[], unlabelled?: string): string[] {
  const seen: string[] = [];
  for (const segment of segments) {
    const speaker = segment.speaker?.trim() || unlabelled;
    if (speaker && !seen.includes(speaker)) seen.push(speaker);
  }
  return seen;
}

/** The first "Speaker {n}" nobody uses, n counting up from the number of speakers plus one. */
export function firstFreeSpeakerName(speakers: readonly string[]): string {
  const taken = new Set(speakers.map((speaker) => speaker.toLowerCase()));
  for (let n = speakers.length + 1; ; n += 1) {
    const name = `Speaker ${n}`;
    if (!taken.has(name.toLowerCase())) return name;
  }
}

export type RenameCheck = { kind: "unchanged" } | { kind: "refused"; message: string } | { kind: "rename"; name: string };

/** Whether speaker `from` may become `typed`: nothing to do, refused as a duplicate, or the clean new name. */
export function checkSpeakerRename(speakers: readonly string[], from: string, typed: string): RenameCheck {
  const name = cleanSpeakerName(typed);
  if (!name || name === from) return { kind: "unchanged" };
  const lower = name.toLowerCase();
  if (speakers.some((speaker) => speaker !== from && speaker.toLowerCase() === lower)) {
    return { kind: "refused", message: DUPLICATE_SPEAKER_MESSAGE };
  }
  return { kind: "rename", name };
}

export function renameSpeakerInSegments<T extends Pick<TranscriptSegment, "speaker">>(segments: readonly T[], from: string, to: string): T[] {
  return segments.map((segment) => (segment.speaker?.trim() === from ? { ...segment, speaker: to } : segment));
}

/** Every "[from]" in the text becomes "[to]", `from` taken literally. */
export function renameSpeakerInText(text: string, from: string, to: string): string {
  return text.split(`[${from}]`).join(`[${to}]`);
}

/** Moves a map entry (voice assignment, name draft) from one speaker to another. */
export function moveSpeakerKey<V>(map: Readonly<Record<string, V>>, from: string, to: string): Record<string, V> {
  if (!Object.hasOwn(map, from)) return { ...map };
  const { [from]: value, ...rest } = map;
  return { ...rest, [to]: value };
}

/** The engine's timed segments as transcript segments: included, source text kept, speaker labels normalised. */
export function segmentsFromTranscript(raw: readonly unknown[] | undefined): TranscriptSegment[] {
  return (raw ?? []).map((item, index) => {
    const segment = (item ?? {}) as Record<string, unknown>;
    const text = String(segment.text ?? "").trim();
    return {
      id: typeof segment.id === "number" ? segment.id : index,
      start: Number(segment.start) || 0,
      end: Number(segment.end) || 0,
      sourceText: text,
      text,
      included: true,
      speaker: normalizeSpeakerLabel(typeof segment.speaker === "string" ? segment.speaker : undefined),
    };
  });
}
