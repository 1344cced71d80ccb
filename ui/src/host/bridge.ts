// The pages' way to the desktop host: native file dialogs and host commands,
// each a small async function. Outside the desktop host (the browser preview)
// the dialogs fall back to the browser's prompt box or a download, and the
// host-only operations fail with a sentence naming the desktop app.
import { readStoredExportBitrate } from "../lib/appSettings";
import { isDesktopApp, listen } from "./core";
import type { DialogFilter, OpenDialogOptions, SaveDialogOptions } from "./dialog";

export { isDesktopApp } from "./core";

type DialogPlugin = typeof import("./dialog");
type InvokeFn = (typeof import("./core"))["invoke"];

let dialogPlugin: Promise<DialogPlugin> | null = null;
let coreModule: Promise<InvokeFn> | null = null;

/** The dialog plug-in's module, loaded on first use; null when it cannot be loaded. */
export async function loadDialogPlugin(): Promise<DialogPlugin | null> {
  dialogPlugin ??= import("./dialog");
  try {
    return await dialogPlugin;
  } catch (error) {
    dialogPlugin = null; // try again next time
    console.warn("[bridge] The dialog plug-in could not be loaded:", error);
    return null;
  }
}

function loadInvoke(): Promise<InvokeFn> {
  coreModule ??= import("./core").then((core) => core.invoke);
  return coreModule;
}

export function firstPath(answer: string | string[] | null | undefined): string | null {
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer ?? null;
}

// ------------------------------------------------------------------ dialogs

function promptForPath(message: string, defaultValue?: string): string | null {
  const answer = window.prompt(message, defaultValue);
  const trimmed = answer?.trim();
  return trimmed ? trimmed : null;
}

async function openDialog(options: OpenDialogOptions, fallback: () => string | null): Promise<string | null> {
  const plugin = isDesktopApp() ? await loadDialogPlugin() : null;
  if (!plugin) return fallback();
  return firstPath(await plugin.open(options));
}

async function saveDialog(options: SaveDialogOptions, fallback: () => string | null): Promise<string | null> {
  const plugin = isDesktopApp() ? await loadDialogPlugin() : null;
  if (!plugin) return fallback();
  return firstPath(await plugin.save(options));
}

const filter = (name: string, ...extensions: string[]): DialogFilter[] => [{ name, extensions }];
const VOICE_BACKUP_NAME = "Quenari-Voice-Backup.zip";
const voiceBackupFilters = filter("Quenari voice backup", "zip");

export function chooseAudioSavePath(defaultPath: string): Promise<string | null> {
  return saveDialog({ defaultPath, filters: filter("Audio files", "wav", "mp3", "m4a", "m4b", "flac", "ogg") }, () =>
    promptForPath("Save audio as", defaultPath),
  );
}

export function chooseFolder(title = "Select folder"): Promise<string | null> {
  return openDialog({ title, multiple: false, directory: true }, () => promptForPath(title, ""));
}

export function chooseVoiceReferenceFile(): Promise<string | null> {
  return openDialog(
    { multiple: false, filters: filter("Voice reference media", "wav", "mp3", "m4a", "mp4", "mov") },
    () => promptForPath("Voice reference file path", "/path/to/reference.wav"),
  );
}

export function chooseMediaFile(): Promise<string | null> {
  return openDialog(
    {
      multiple: false,
      filters: filter("Audio and video", "wav", "mp3", "m4a", "flac", "ogg", "mp4", "mov", "mkv", "webm", "avi"),
    },
    () => promptForPath("Media file path"),
  );
}

export function chooseSrtFile(): Promise<string | null> {
  return openDialog({ multiple: false, filters: filter("SubRip subtitles", "srt") }, () =>
    promptForPath("SRT file path"),
  );
}

export function chooseVideoSavePath(defaultPath: string): Promise<string | null> {
  return saveDialog({ defaultPath, filters: filter("MP4 video", "mp4") }, () =>
    promptForPath("Save video as", defaultPath),
  );
}

export function chooseCoverImage(): Promise<string | null> {
  return openDialog({ multiple: false, filters: filter("Cover images", "jpg", "jpeg", "png", "webp") }, () => null);
}

export function chooseFolderPath(): Promise<string | null> {
  return openDialog({ multiple: false, directory: true }, () => promptForPath("Folder path"));
}

export function chooseVoiceBackupSavePath(): Promise<string | null> {
  return saveDialog({ defaultPath: VOICE_BACKUP_NAME, filters: voiceBackupFilters }, () =>
    promptForPath("Save voice backup as", VOICE_BACKUP_NAME),
  );
}

export function chooseVoiceBackupFile(): Promise<string | null> {
  return openDialog({ multiple: false, filters: voiceBackupFilters }, () =>
    promptForPath("Quenari voice backup path"),
  );
}

// ---------------------------------------------------------- host operations

/** Invokes a host command, or fails with `browserMessage` outside the desktop host. */
async function hostCommand<T>(command: string, args: Record<string, unknown>, browserMessage: string): Promise<T> {
  if (!isDesktopApp()) throw new Error(browserMessage);
  const invoke = await loadInvoke();
  return invoke<T>(command, args);
}

export function readBlob(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === "function") return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

export async function blobBytes(blob: Blob): Promise<number[]> {
  return Array.from(new Uint8Array(await readBlob(blob)));
}

function offerDownload(blob: Blob, fileName: string, revoke: "now" | "next-tick"): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.rel = "noopener";
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  if (revoke === "now") URL.revokeObjectURL(url);
  else window.setTimeout(() => URL.revokeObjectURL(url), 0);
}

/** The save-dialog filter for a text export, chosen by the file name's last dot-separated part. */
export function textFileFilter(fileName: string): DialogFilter {
  const extension = fileName.split(".").pop()?.toLowerCase() || "txt";
  const name = extension === "srt" ? "SubRip subtitles" : extension === "csv" ? "CSV files" : "Text files";
  return { name, extensions: [extension] };
}

/** Writes the blob's bytes to a path the user chose; callers check for the desktop host first. */
export async function saveBlobToPath(path: string, blob: Blob): Promise<void> {
  const bytes = await blobBytes(blob);
  const invoke = await loadInvoke();
  await invoke("save_audio_file", { path, bytes });
}

/** Asks where to save a text export and writes it; answers the path, or null when cancelled or downloaded. */
export async function saveTextFile(fileName: string, text: string): Promise<string | null> {
  const plugin = isDesktopApp() ? await loadDialogPlugin() : null;
  if (!plugin) {
    offerDownload(new Blob([text], { type: "text/csv;charset=utf-8" }), fileName, "next-tick");
    return null;
  }
  const path = firstPath(await plugin.save({ defaultPath: fileName, filters: [textFileFilter(fileName)] }));
  if (!path) return null;
  const invoke = await loadInvoke();
  await invoke("save_audio_file", { path, bytes: Array.from(new TextEncoder().encode(text)) });
  return path;
}

/** Stores audio in the host's scratch folder so the engine can read it; downloads it in the browser. */
export async function saveTempAudioFile(fileName: string, audio: Blob): Promise<string | null> {
  if (!isDesktopApp()) {
    offerDownload(audio, fileName, "now");
    return null;
  }
  const bytes = await blobBytes(audio);
  const invoke = await loadInvoke();
  return invoke<string>("save_temp_audio_file", { filename: fileName, bytes });
}

export async function readAudioFile(path: string): Promise<Uint8Array> {
  const bytes = await hostCommand<number[]>(
    "read_audio_file",
    { path },
    "Audio preview is only available in the desktop app.",
  );
  return Uint8Array.from(bytes);
}

/** The last non-empty segment of a Windows or POSIX path, or "imported-file". */
export function fileNameFromPath(path: string): string {
  const segments = path.split(/[\\/]/).filter((segment) => segment !== "");
  return segments.at(-1) ?? "imported-file";
}

export async function readLocalFileAsFile(path: string): Promise<File> {
  const bytes = await readAudioFile(path);
  return new File([bytes as Uint8Array<ArrayBuffer>], fileNameFromPath(path));
}

export async function readTextFile(path: string): Promise<string> {
  const bytes = await hostCommand<number[]>(
    "read_audio_file",
    { path },
    "File import is only available in the desktop app.",
  );
  return new TextDecoder("utf-8").decode(Uint8Array.from(bytes));
}

export type TranscodeFormat = "wav" | "mp3" | "m4a" | "m4b";

export function transcodeAudioFile(
  sourcePath: string,
  destinationPath: string,
  format: TranscodeFormat,
  deleteSource = false,
): Promise<string> {
  return hostCommand(
    "transcode_audio_file",
    { sourcePath, destinationPath, format, deleteSource, bitrateKbps: readStoredExportBitrate() },
    "Audio transcoding is only available in the desktop app.",
  );
}

export function extractMediaAudio(sourcePath: string): Promise<string> {
  return hostCommand("extract_media_audio", { sourcePath }, "Media conversion is only available in the desktop app.");
}

export function exportVideoWithAudio(
  sourceVideoPath: string,
  audioPath: string,
  destinationPath: string,
): Promise<string> {
  return hostCommand(
    "export_video_with_audio",
    { sourceVideoPath, audioPath, destinationPath, bitrateKbps: readStoredExportBitrate() },
    "Video export is only available in the desktop app.",
  );
}

export function persistAudiobookChapterAudio(sourcePath: string, bookId: string, chapterId: string): Promise<string> {
  return hostCommand(
    "persist_audiobook_chapter_audio",
    { sourcePath, bookId, chapterId },
    "Audiobook chapter persistence is only available in the desktop app.",
  );
}

export interface AudiobookChapterExport {
  title: string;
  durationSeconds: number;
}

export interface MergeAudioOptions {
  title?: string | null;
  chapters?: AudiobookChapterExport[] | null;
  coverPath?: string | null;
}

export function mergeAudioFiles(
  sourcePaths: string[],
  destinationPath: string,
  format: TranscodeFormat,
  options: MergeAudioOptions = {},
): Promise<string> {
  return hostCommand(
    "merge_audio_files",
    {
      sourcePaths,
      destinationPath,
      format,
      bitrateKbps: readStoredExportBitrate(),
      title: options.title ?? null,
      chapters: options.chapters ?? null,
      coverPath: options.coverPath ?? null,
    },
    "Audio merging is only available in the desktop app.",
  );
}

export async function saveAudiobookCover(bookId: string, image: Blob, extension = "jpg"): Promise<string | null> {
  if (!isDesktopApp()) return null;
  const bytes = await blobBytes(image);
  const invoke = await loadInvoke();
  return invoke<string>("save_audiobook_cover", { bookId, extension, bytes });
}

const BOOK_TEXTS_ONLY_IN_APP = "Audiobook text files are only available in the desktop app.";

/** Keeps a book's text in its file under the data root; answers the file's path. */
export function saveAudiobookText(bookId: string, text: string): Promise<string> {
  return hostCommand("save_audiobook_text", { bookId, text }, BOOK_TEXTS_ONLY_IN_APP);
}

/** The text last kept for the book, or null when none was. */
export function loadAudiobookText(bookId: string): Promise<string | null> {
  return hostCommand("load_audiobook_text", { bookId }, BOOK_TEXTS_ONLY_IN_APP);
}

export async function deleteAudioFiles(paths: string[]): Promise<void> {
  if (!isDesktopApp() || paths.length === 0) return;
  const invoke = await loadInvoke();
  await invoke("delete_audio_files", { paths });
}

export async function revealInExplorer(path: string): Promise<void> {
  if (!isDesktopApp() || !path) return;
  const invoke = await loadInvoke();
  await invoke("reveal_in_explorer", { path });
}

export interface NativeRecordingStarted {
  path: string;
  sample_rate: number;
  channels: number;
}

export interface NativeRecordingStopped {
  path: string;
}

const RECORDING_ONLY_IN_APP = "Native microphone recording is only available in the desktop app.";

export function startNativeRecording(): Promise<NativeRecordingStarted> {
  return hostCommand("start_native_recording", {}, RECORDING_ONLY_IN_APP);
}

export function stopNativeRecording(): Promise<NativeRecordingStopped> {
  return hostCommand("stop_native_recording", {}, RECORDING_ONLY_IN_APP);
}

/**
 * Calls `onEnded` with the payload of each recording that ends by itself (its
 * time limit, a failed stream); answers the function that stops listening.
 */
export async function onNativeRecordingEnded(onEnded: (payload: unknown) => void): Promise<() => void> {
  if (!isDesktopApp()) return () => undefined;
  return listen("quenari://recording-ended", (event) => onEnded(event.payload));
}
