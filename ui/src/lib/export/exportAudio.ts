// Exporting generated audio to the user's disk. Inside the desktop host the
// host's media commands write the file (converting it to the chosen format);
// in a browser the audio is downloaded. Bytes are written unchanged only when
// they already are in the destination's format, so a failed conversion never
// leaves WAV data under an MP3, M4A or M4B name.
import { backendFetch } from "../../engine/backendFetch";
import { localBackend } from "../../engine/localBackend";
import type { AudioItem } from "../../engine/types";
import { invoke } from "../../host/core";
import {
  blobBytes,
  chooseAudioSavePath,
  chooseFolder,
  isDesktopApp,
  saveTempAudioFile,
  transcodeAudioFile,
} from "../../host/bridge";
import { readDefaultExportFormat } from "../appSettings";
import {
  audioFileExtension,
  destinationFormat,
  exportStem,
  isLocalOutputPath,
  sanitizeFileStem,
  voiceFileStem,
  type AudioFormat,
} from "./exportNaming";

export const EXPORT_COMPLETE_EVENT = "quenari:export-complete";

export interface ExportCompleteDetail {
  path: string;
}

export function notifyExportComplete(path: string): void {
  window.dispatchEvent(new CustomEvent<ExportCompleteDetail>(EXPORT_COMPLETE_EVENT, { detail: { path } }));
}

export async function saveBlobToPath(path: string, blob: Blob): Promise<void> {
  await invoke("save_audio_file", { path, bytes: await blobBytes(blob) });
}

export function downloadBlob(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  window.setTimeout(() => URL.revokeObjectURL(url), 0);
}

async function fetchAudio(item: AudioItem): Promise<Blob> {
  const response = await backendFetch(localBackend.audioUrl(item));
  if (!response.ok) throw new Error(`Unable to export audio (${response.status})`);
  return response.blob();
}

/** Writes one item to `destination` through the host, converting it when its bytes are in another format. */
async function writeThroughHost(item: AudioItem, destination: string, fallbackFormat: AudioFormat): Promise<void> {
  const format = destinationFormat(destination, fallbackFormat);
  let conversionError: unknown = null;
  if (isLocalOutputPath(item)) {
    try {
      await transcodeAudioFile(item.output_path, destination, format, false);
      return;
    } catch (error) {
      conversionError = error;
    }
  }
  const audio = await fetchAudio(item);
  const sourceFormat = audioFileExtension(item, audio);
  if (sourceFormat === format) {
    await saveBlobToPath(destination, audio);
    return;
  }
  // The engine's bytes are in another format: they must be converted, never renamed.
  if (conversionError) throw conversionError;
  const scratch = await saveTempAudioFile(`${sanitizeFileStem(item.id)}.${sourceFormat}`, audio);
  if (!scratch) throw new Error("Audio transcoding is only available in the desktop app.");
  await transcodeAudioFile(scratch, destination, format, true);
}

function logged<T>(run: () => Promise<T>): Promise<T> {
  return run().catch((error: unknown) => {
    console.error("Export failed", error);
    throw error;
  });
}

/**
 * Asks where to save the item and saves it there. Answers true once it is written (or
 * offered as a download), false when the save dialog was cancelled; a failure rejects.
 */
export function exportAudio(item: AudioItem): Promise<boolean> {
  return logged(async () => {
    const format = readDefaultExportFormat();
    const destination = await chooseAudioSavePath(`${exportStem(item)}.${format}`);
    if (!destination) return false;
    if (isDesktopApp()) {
      await writeThroughHost(item, destination, format);
      notifyExportComplete(destination);
      return true;
    }
    const audio = await fetchAudio(item);
    downloadBlob(`${exportStem(item)}.${audioFileExtension(item, audio)}`, audio);
    return true;
  });
}

function joinFolder(folder: string, name: string): { path: string; folder: string } {
  const separator = folder.includes("/") && !folder.includes("\\") ? "/" : "\\";
  const trimmed = folder.replace(/[\\/]+$/, "");
  return { folder: trimmed, path: `${trimmed}${separator}${name}` };
}

/** Exports every item into one chosen folder; answers the folder, or null (cancelled, empty, or a browser). */
export function exportAudioBatch(
  items: readonly AudioItem[],
  onProgress: (done: number, total: number) => void = () => undefined,
): Promise<string | null> {
  return logged(async () => {
    if (items.length === 0) return null;
    const format = readDefaultExportFormat();
    const number = (index: number) => String(index + 1).padStart(2, "0");
    if (!isDesktopApp()) {
      for (const [index, item] of items.entries()) {
        const audio = await fetchAudio(item);
        const name = `${number(index)}-${voiceFileStem(item)}-${sanitizeFileStem(item.id)}.${audioFileExtension(item, audio)}`;
        downloadBlob(name, audio);
        onProgress(index + 1, items.length);
      }
      return null;
    }
    const chosen = await chooseFolder("Select folder for batch export");
    if (!chosen) return null;
    let folder = chosen;
    for (const [index, item] of items.entries()) {
      const target = joinFolder(chosen, `${number(index)}-${exportStem(item)}.${format}`);
      folder = target.folder;
      await writeThroughHost(item, target.path, format);
      onProgress(index + 1, items.length);
    }
    notifyExportComplete(folder);
    return folder;
  });
}
