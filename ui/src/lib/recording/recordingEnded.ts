// A microphone recording that ended by itself: the host's recorder stops at its
// time limit or when the microphone's stream fails, keeps what it recorded and
// tells the pages; the page that recorded says so on the status line.
import { formatClock } from "../parameters";

export interface RecordingEnded {
  path: string;
  /** "limit" or "stream". */
  reason: string;
  durationSeconds: number;
  limitSeconds: number;
  /** Why the file could not be completed; empty when it was. */
  error: string;
}

/** The host's event payload, or null when it is not one. */
export function readRecordingEnded(payload: unknown): RecordingEnded | null {
  if (!payload || typeof payload !== "object") return null;
  const value = payload as Record<string, unknown>;
  if (typeof value.path !== "string" || typeof value.reason !== "string") return null;
  const number = (field: unknown) => (typeof field === "number" && Number.isFinite(field) ? field : 0);
  return {
    path: value.path,
    reason: value.reason,
    durationSeconds: number(value.durationSeconds),
    limitSeconds: number(value.limitSeconds),
    error: typeof value.error === "string" ? value.error : "",
  };
}

function limitText(seconds: number): string {
  const whole = Math.round(seconds);
  return whole >= 60 && whole % 60 === 0 ? `${whole / 60}-minute` : `${whole}-second`;
}

/** The status line for it: why it stopped and the length kept (or why nothing could be kept). */
export function recordingEndedText(ended: RecordingEnded): string {
  const why =
    ended.reason === "limit"
      ? `Recording stopped at its ${limitText(ended.limitSeconds)} limit`
      : "Recording stopped because the microphone stopped sending sound";
  if (ended.error) return `${why}, and its file could not be completed: ${ended.error}.`;
  return `${why}; ${formatClock(ended.durationSeconds)} of audio was kept.`;
}
