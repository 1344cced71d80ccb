// Fetches the rendered clips of a conversation, joins them and has the engine
// store the result as one generated audio item.
import { backendFetch } from "../../engine/backendFetch";
import { localBackend } from "../../engine/localBackend";
import type { AudioItem } from "../../engine/types";
import { concatWavBytes, NO_CLIPS } from "./wavClips";
import { countOf } from "../text/counts";

const BASE64_BLOCK = 32768;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += BASE64_BLOCK) {
    binary += String.fromCharCode(...bytes.subarray(at, at + BASE64_BLOCK));
  }
  return btoa(binary);
}

export async function mergeConversationClips(clips: readonly AudioItem[], engine: string, now = Date.now()): Promise<AudioItem> {
  if (clips.length === 0) throw new Error(NO_CLIPS);
  const bodies = await Promise.all(
    clips.map(async (clip) => {
      const response = await backendFetch(localBackend.audioUrl(clip));
      if (!response.ok) throw new Error(`Could not read generated clip ${clip.id}.`);
      return new Uint8Array(await response.arrayBuffer());
    }),
  );
  const merged = concatWavBytes(bodies);
  const duration = clips.reduce((sum, clip) => sum + (typeof clip.duration_seconds === "number" ? clip.duration_seconds : 0), 0);
  return localBackend.persistGeneratedAudio({
    id: `conversation-${now}`,
    engine,
    voice: "conversation",
    sample_rate: clips[0].sample_rate,
    duration_seconds: (duration || null) as number,
    audio_base64: bytesToBase64(merged),
    output_path: "",
    audio_url: "",
    message: `Merged ${countOf(clips.length, "conversation clip")}.`,
  });
}
