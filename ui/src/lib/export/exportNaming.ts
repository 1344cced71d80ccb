// Names and formats of exported audio: safe file stems, the extension of an
// item's audio, whether its file is on this machine, and storage sizes.
import type { AudioItem } from "../../engine/types";

export type AudioFormat = "wav" | "mp3" | "m4a" | "m4b";
const AUDIO_FORMATS: readonly string[] = ["wav", "mp3", "m4a", "m4b"];

// Characters no file system of ours accepts in a name, and the control characters.
const FORBIDDEN = /[<>:"/\\|?*\u0000-\u001f]+/g;
const STEM_LIMIT = 80;

export function sanitizeFileStem(text: string): string {
  const stem = String(text ?? "")
    .replace(FORBIDDEN, "-")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, STEM_LIMIT);
  return stem || "audio";
}

/** The voice part of a file name: the voice's display name, else its id. */
export function voiceFileStem(item: Pick<AudioItem, "voice" | "voice_name">): string {
  return sanitizeFileStem(item.voice_name?.trim() || item.voice);
}

/** "{engine}-{voice}-{id}", each part made safe. */
export function exportStem(item: Pick<AudioItem, "engine" | "voice" | "voice_name" | "id">): string {
  return `${sanitizeFileStem(item.engine)}-${voiceFileStem(item)}-${sanitizeFileStem(item.id)}`;
}

/**
 * True when the item's file is on this machine, where the host's media
 * commands can read it: an absolute Windows or POSIX path, or a path inside
 * the engine's runtime folder.
 */
export function isLocalOutputPath(item: Pick<AudioItem, "output_path">): boolean {
  const path = item.output_path ?? "";
  return /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("/") || path.includes(".runtime");
}

function extensionOf(text: string | undefined): string | null {
  const match = /\.([A-Za-z0-9]+)$/.exec(text ?? "");
  return match ? match[1].toLowerCase() : null;
}

export function audioFileExtension(item: Pick<AudioItem, "output_path" | "audio_url">, blob?: Blob): string {
  const fromPath = extensionOf(item.output_path);
  if (fromPath) return fromPath;
  const fromUrl = extensionOf((item.audio_url ?? "").split("?")[0]);
  if (fromUrl) return fromUrl;
  const type = blob?.type ?? "";
  if (type === "audio/mpeg") return "mp3";
  if (type === "audio/mp4" || type === "audio/x-m4a") return "m4a";
  return "wav";
}

/** The audio format a destination's name asks for, else the given default. */
export function destinationFormat(path: string, fallback: AudioFormat): AudioFormat {
  const extension = extensionOf(path);
  return extension && AUDIO_FORMATS.includes(extension) ? (extension as AudioFormat) : fallback;
}

const MIB = 1024 * 1024;
const GIB = 1024 * MIB;

export function formatStorageSize(bytes: number | null | undefined): string {
  if (!bytes) return "0 MB";
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  return `${Math.round(bytes / MIB)} MB`;
}

/** The last non-empty segment of a path, or "Audio file". */
export function exportedFileName(path: string): string {
  return path.split(/[\\/]/).filter((segment) => segment !== "").at(-1) ?? "Audio file";
}
