// Conversation scripts: "[Speaker]: text" lines, speakers and their voices,
// CSV import, and the render's time estimate.
import type { VoiceInfo } from "../../engine/types";
import { parseCsv } from "../text/csv";

export const MAX_CONVERSATION_SPEAKERS = 16;

export const DEFAULT_CONVERSATION_SCRIPT = [
  "[Host]: Welcome to Quenari Conversations.",
  "[Guest]: This makes dialogue, interviews, skits, and scenes much easier to produce.",
  "[Host]: Pick a voice for each speaker, then generate one polished conversation.",
].join("\n");

export interface DialogueLine {
  speakerName: string;
  text: string;
}

export interface Speaker {
  id: string;
  name: string;
  voiceId: string;
}

const LINE = /^\[(.+?)\]:\s*(.+)$/;

export function parseDialogueLines(script: string): DialogueLine[] {
  const lines: DialogueLine[] = [];
  for (const raw of script.split(/\r?\n/)) {
    const match = LINE.exec(raw.trim());
    if (!match) continue;
    const speakerName = match[1].trim();
    const text = match[2].trim();
    if (text) lines.push({ speakerName, text });
  }
  return lines;
}

const SPEAKER_HEADERS = ["speaker", "speaker_name", "name", "role"];
const TEXT_HEADERS = ["text", "line", "dialogue", "sentence", "script"];

/** A file's text as a script: CSV rows become "[speaker]: text" lines, anything else is trimmed. */
export function importConversationScript(fileName: string, text: string): string {
  const extension = fileName.toLowerCase().split(".").pop();
  if (!fileName.includes(".") || extension !== "csv") return text.trim();
  const rows = parseCsv(text);
  if (rows.length === 0) throw new Error("The CSV file could not be read.");
  const headers = rows[0].map((cell) => cell.trim().toLowerCase().replace(/\s+/g, "_"));
  const speakerColumn = headers.findIndex((header) => SPEAKER_HEADERS.includes(header));
  const textColumn = headers.findIndex((header) => TEXT_HEADERS.includes(header));
  if (speakerColumn < 0 || textColumn < 0) throw new Error("Conversation CSV must include speaker/name and text/line columns.");
  const lines = rows.slice(1).flatMap((row) => {
    const line = (row[textColumn] ?? "").trim();
    if (!line) return [];
    return [`[${(row[speakerColumn] ?? "").trim() || "Speaker"}]: ${line}`];
  });
  if (lines.length === 0) throw new Error("No conversation lines were found in that CSV.");
  return lines.join("\n");
}

/** The voice of a line: its speaker's voice, else the default voice, else the first voice ("" for none). */
export function lineVoiceId(line: DialogueLine, speakers: readonly Speaker[], defaultVoiceId: string, firstVoiceId: string): string {
  const speaker = speakers.find((candidate) => candidate.name === line.speakerName);
  return speaker?.voiceId || defaultVoiceId || firstVoiceId;
}

export function initialSpeakers(voices: readonly VoiceInfo[], defaultVoice: VoiceInfo | null): Speaker[] {
  const first = voices[0]?.id ?? "";
  const fallback = defaultVoice?.id || first;
  return [
    { id: "speaker-host", name: "Host", voiceId: fallback },
    { id: "speaker-guest", name: "Guest", voiceId: voices[1]?.id || fallback },
  ];
}

/** Speakers whose voice left the list get the default voice, else the first, else none. */
export function speakersWithKnownVoices(speakers: Speaker[], voices: readonly VoiceInfo[], defaultVoice: VoiceInfo | null): Speaker[] {
  const ids = new Set(voices.map((voice) => voice.id));
  const fallback = defaultVoice && ids.has(defaultVoice.id) ? defaultVoice.id : (voices[0]?.id ?? "");
  const keeps = (speaker: Speaker) => ids.has(speaker.voiceId) || speaker.voiceId === fallback;
  if (speakers.every(keeps)) return speakers;
  return speakers.map((speaker) => (keeps(speaker) ? speaker : { ...speaker, voiceId: fallback }));
}

/** The render's estimate: each line's learned seconds plus 3, or null when any line has none. */
export function conversationEstimate(lines: readonly DialogueLine[], secondsOf: (characters: number) => number | null): number | null {
  if (lines.length === 0) return null;
  let total = 3;
  for (const line of lines) {
    const seconds = secondsOf(line.text.length);
    if (seconds === null) return null;
    total += seconds;
  }
  return total;
}

/** Seconds left while rendering: from the clips done, else from the estimate. */
export function conversationEta(elapsed: number, clips: number, lines: number, estimate: number | null): number | null {
  if (clips > 0) return Math.max(0, (elapsed / clips) * (lines + 1 - clips));
  return estimate === null ? null : Math.max(0, estimate - elapsed);
}
