// Decoding a reference file in the web view: its bytes come from the host
// inside the desktop app, from a file URL outside it.
import { isDesktopApp, readAudioFile } from "../../host/bridge";
import { maxCloneSeconds, minCloneSeconds, peakProfile, PROFILE_BINS, TOO_LONG, TOO_SHORT, type PeakProfile } from "./referenceSample";

export const NO_AUDIO_ANALYSIS = "Audio analysis is not supported in this webview.";

export interface Decoded {
  audio: AudioBuffer;
  context: AudioContext;
}

type AudioContextClass = typeof AudioContext;

export function audioContextClass(): AudioContextClass | null {
  const scope = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return scope.AudioContext ?? scope.webkitAudioContext ?? null;
}

export function fileUrl(path: string): string {
  return path.startsWith("file:") ? path : `file:///${path.replace(/\\/g, "/").replace(/^\/+/, "")}`;
}

async function fileBytes(path: string): Promise<ArrayBuffer> {
  if (isDesktopApp()) {
    const bytes = await readAudioFile(path);
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  }
  return (await fetch(fileUrl(path))).arrayBuffer();
}

/** The decoded file with its audio context; the caller closes the context. */
export async function decodeReferenceAudio(path: string): Promise<Decoded> {
  const Context = audioContextClass();
  if (!Context) throw new Error(NO_AUDIO_ANALYSIS);
  const bytes = await fileBytes(path);
  const context = new Context();
  try {
    return { audio: await context.decodeAudioData(bytes), context };
  } catch (error) {
    void context.close().catch(() => undefined);
    throw error;
  }
}

export async function analyzeReferenceAudio(path: string, bins = PROFILE_BINS): Promise<PeakProfile> {
  const { audio, context } = await decodeReferenceAudio(path);
  try {
    return peakProfile(audio, bins);
  } finally {
    void context.close().catch(() => undefined);
  }
}

/** Refuses a sample outside 5 to 12 seconds. */
export function checkCloneLength(duration: number): void {
  if (duration < minCloneSeconds) throw new Error(TOO_SHORT);
  if (duration > maxCloneSeconds) throw new Error(TOO_LONG);
}
