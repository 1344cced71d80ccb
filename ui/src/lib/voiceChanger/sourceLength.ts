// How long a voice changer source is where it counts: what the conversion
// converts and the export writes. A video's export keeps its picture's length
// (the new sound is padded or cut to it), so the tile shows the picture's
// length, and a sound that goes on past the picture is converted only as far
// as the picture goes.
import type { MediaInfo } from "../../engine/types";

export interface SourceLength {
  /** What the source tile shows: the picture's seconds for a video, else the sound's; null when unknown. */
  seconds: number | null;
  /** Where the conversion stops: the picture's end, when the sound outlasts it. */
  convertUntil?: number;
}

const known = (value: number | null | undefined): value is number => typeof value === "number" && Number.isFinite(value) && value > 0;

export function sourceLength(info: MediaInfo, video: boolean): SourceLength {
  const sound = known(info.audio_seconds) ? info.audio_seconds : null;
  const picture = video && known(info.video_seconds) ? info.video_seconds : null;
  if (picture === null) return { seconds: sound };
  return sound !== null && sound > picture ? { seconds: picture, convertUntil: picture } : { seconds: picture };
}

/** "Duration: 6.0s", or "Duration: ready" while the length is not known. */
export function durationText(seconds: number | null | undefined): string {
  return `Duration: ${known(seconds) ? `${seconds.toFixed(1)}s` : "ready"}`;
}
