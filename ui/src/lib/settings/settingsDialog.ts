// The settings dialog's texts and rules: the engines of the generation
// defaults, the model-folder buttons, the move progress line, the state of a
// download record, and the backup and clearing messages.
import { isPackagedAppModelFolder } from "../../engine/modelCatalog";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { ModelStorageMoveStatus } from "../../engine/types";
import { formatStorageSize } from "../export/exportNaming";
import { countOf, nounFor } from "../text/counts";

export const generationDefaultEngines = [
  { id: "kokoro", label: "Kokoro" },
  { id: "pocket_tts", label: "Pocket TTS" },
  { id: "omnivoice", label: "OmniVoice" },
  { id: "qwen3_tts", label: "Qwen" },
  { id: "supertonic", label: "Supertonic" },
  { id: "chatterbox", label: "Turbo" },
  { id: "chatterbox_multilingual", label: "Multilingual" },
] as const;

export interface ModelFolderButtons {
  chooseDisabled: boolean;
  resetDisabled: boolean;
  moveDisabled: boolean;
  moving: boolean;
  packaged: boolean;
}

export function modelFolderButtons(
  root: string,
  isCustom: boolean,
  move: ModelStorageMoveStatus | null,
): ModelFolderButtons {
  const moving = move?.state === "queued" || move?.state === "running";
  const packaged = isPackagedAppModelFolder(root);
  return {
    chooseDisabled: moving || packaged,
    resetDisabled: moving,
    moveDisabled: moving || packaged || !isCustom,
    moving,
    packaged,
  };
}

export const PACKAGED_FOLDER_NOTE =
  "For the installed Microsoft Store app, Windows manages this writable local app storage. Model downloads use the same app-local storage family as the portable runtime.";
/** The title over the engine's reason for refusing a model folder. */
export const MODEL_FOLDER_REFUSED = "Model folder not changed";
export const FOLDER_NOTE =
  "Changing this affects future model downloads and cache lookups. The default location keeps the current behavior.";

export function moveStatusHeading(move: ModelStorageMoveStatus): string {
  if (move.state === "queued") return "Queued";
  if (move.state === "failed") return "Failed";
  return `${Math.round(move.progress)}%`;
}

export function moveStatusLine(move: ModelStorageMoveStatus): string {
  let line = move.error || move.message || "";
  if (move.total) line += ` ${move.current ?? 0}/${move.total} ${nounFor(move.total, "item")}.`;
  if (move.state === "completed") line += ` ${move.moved ?? 0} moved, ${move.skipped ?? 0} skipped.`;
  return line.trim();
}

export function downloadRecordState(record: DownloadedModelRecord): string {
  if (record.status === "downloaded") return "Downloaded";
  if (record.status !== "downloading") return "Not downloaded";
  const percent = Math.round(record.downloadProgress);
  if (record.totalBytes) {
    return `Downloading ${formatStorageSize(record.bytesDownloaded)} / ${formatStorageSize(record.totalBytes)} (${percent}%)`;
  }
  return `Downloading ${percent}%`;
}

const savedVoices = (count: number) => countOf(count, "saved voice");

export const backupExportMessage = (answer: { voice_count: number; path: string }) =>
  `Backed up ${savedVoices(answer.voice_count)} and Voice Manager metadata to ${answer.path}.`;

export const backupImportMessage = (imported: number) =>
  `Restored ${savedVoices(imported)} and available Voice Manager metadata.`;
