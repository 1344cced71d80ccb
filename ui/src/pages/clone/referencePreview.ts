// Playing a local audio file in the page's own audio element: inside the
// desktop app through its bytes, outside it through its file URL.
import { isDesktopApp, readAudioFile } from "../../host/bridge";
import { fileUrl } from "../../lib/voiceClone/decodeAudio";

const MIME_BY_EXTENSION: Readonly<Record<string, string>> = {
  mp3: "audio/mpeg",
  m4a: "audio/mp4",
  ogg: "audio/ogg",
  flac: "audio/flac",
};

export function audioMimeType(path: string): string {
  const extension = path.toLowerCase().split(".").pop() ?? "";
  return MIME_BY_EXTENSION[extension] ?? "audio/wav";
}

/** A playable address of a local file; an object URL the caller releases when `revocable`. */
export async function localAudioUrl(path: string): Promise<{ url: string; revocable: boolean }> {
  if (!isDesktopApp()) return { url: fileUrl(path), revocable: false };
  const bytes = await readAudioFile(path);
  return { url: URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: audioMimeType(path) })), revocable: true };
}
