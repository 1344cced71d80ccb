import { Mic, Square, UploadCloud } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { errorMessage } from "../../engine/errors";
import { chooseMediaFile, fileNameFromPath, saveTempAudioFile } from "../../host/bridge";
import { FileDropZone } from "../../hooks/FileDropZone";
import { useSourceRecording } from "../../hooks/useSourceRecording";
import type { JobStore } from "../../lib/jobs/jobStore";
import { MEDIA_EXTENSIONS, unsupportedMediaText } from "../../lib/transcript/dubbing";

/** A dropped file as a path the engine can read: desktop paths as they are, file contents copied to the scratch folder. */
export async function droppedFilePath(dropped: { paths: string[]; files: File[] }): Promise<string> {
  if (dropped.paths[0]) return dropped.paths[0];
  const file = dropped.files[0];
  const path = file ? await saveTempAudioFile(file.name, file) : null;
  if (!path) throw new Error("Dropped media can only be imported in the desktop app.");
  return path;
}

export interface MediaDropZoneProps {
  path: string;
  extensions: readonly string[];
  disabled: boolean;
  /** Shown while dragging. */
  dragText: string;
  emptyText: string;
  /** The line under the file name, e.g. the formats. */
  formats: string;
  /** Replaces the "or click to browse" line when set. */
  detail?: string;
  onBrowse: () => void;
  onDropped: (dropped: { paths: string[]; files: File[] }) => void;
  /** Files were dropped, but none of the kinds it takes. */
  onRejected?: (files: File[]) => void;
}

/** A drop target that is also a button opening the file dialog. */
export function MediaDropZone({ path, extensions, disabled, dragText, emptyText, formats, detail, onBrowse, onDropped, onRejected }: MediaDropZoneProps) {
  const drop = FileDropZone<HTMLButtonElement>({ extensions, disabled, onDrop: onDropped, onRejected });
  return (
    <button
      ref={drop.dropRef}
      {...drop.dropHandlers}
      type="button"
      className={`media-drop-zone${drop.isDragging ? " is-dragging" : ""}${path ? " has-file" : ""}`}
      disabled={disabled}
      onClick={onBrowse}
    >
      <UploadCloud size={26} aria-hidden="true" />
      <strong>{drop.isDragging ? dragText : path ? fileNameFromPath(path) : emptyText}</strong>
      <span>{detail ?? (path ? "Click or drop to replace" : "or click to browse")}</span>
      <small>{formats}</small>
    </button>
  );
}

export interface RecordPanelProps {
  recording: boolean;
  disabled: boolean;
  recordingHint: string;
  onStart: () => void;
  onStop: () => void;
}

export function RecordPanel({ recording, disabled, recordingHint, onStart, onStop }: RecordPanelProps) {
  return (
    <div className={`record-panel${recording ? " is-recording" : ""}`}>
      <span className="record-panel-icon" aria-hidden="true">
        <Mic size={22} />
      </span>
      <strong>{recording ? "Recording audio..." : "Record from your microphone"}</strong>
      <span>{recording ? recordingHint : "Your recording stays on this device."}</span>
      {recording ? (
        <GlassButton variant="glassPrimary" onClick={onStop}>
          <Square size={13} /> Stop Recording
        </GlassButton>
      ) : (
        <GlassButton variant="glassPrimary" disabled={disabled} onClick={onStart}>
          <Mic size={14} /> Start Recording
        </GlassButton>
      )}
    </div>
  );
}

export interface MediaSourceOptions {
  /** A file was chosen, dropped or recorded (`recorded`); `status` is the line to show for it. */
  onSource: (path: string, status: string, recorded: boolean) => void;
  onRecordingStarted: () => void;
  onError: (message: string) => void;
}

/**
 * The media file a page works on: chosen in the file dialog, dropped, or
 * recorded from the microphone (the recording is held under `recordingKey` of
 * the job store, so it outlives a visit to another page).
 */
export function useMediaSource(jobs: JobStore, recordingKey: string, { onSource, onRecordingStarted, onError }: MediaSourceOptions) {
  const recorder = useSourceRecording(jobs, recordingKey, {
    onStarted: onRecordingStarted,
    onRecorded: (path, status) => onSource(path, status ?? "Recorded Audio.wav is ready to transcribe.", true),
    onError,
  });

  const browse = async () => {
    try {
      const path = await chooseMediaFile();
      if (path) onSource(path, `Selected ${fileNameFromPath(path)}.`, false);
    } catch (failure) {
      onError(errorMessage(failure));
    }
  };

  const drop = async (dropped: { paths: string[]; files: File[] }) => {
    try {
      const path = await droppedFilePath(dropped);
      onSource(path, `Selected ${dropped.files[0]?.name || fileNameFromPath(path)}.`, false);
    } catch (failure) {
      onError(errorMessage(failure));
    }
  };

  /** A drop of files it does not take says which it does. */
  const reject = (files: File[]) => onError(unsupportedMediaText(files[0]?.name ?? ""));

  return { ...recorder, browse, drop, reject };
}

export type MediaSource = ReturnType<typeof useMediaSource>;

export interface MediaSourceInputProps {
  source: MediaSource;
  /** The record panel in place of the drop zone. */
  record: boolean;
  path: string;
  disabled: boolean;
  formats: string;
  recordingHint: string;
}

/** The drop zone for an audio or video file, or the record panel. */
export function MediaSourceInput({ source, record, path, disabled, formats, recordingHint }: MediaSourceInputProps) {
  return record ? (
    <RecordPanel
      recording={source.recording}
      disabled={disabled}
      recordingHint={recordingHint}
      onStart={() => void source.startRecording()}
      onStop={() => void source.stopRecording()}
    />
  ) : (
    <MediaDropZone
      path={path}
      extensions={MEDIA_EXTENSIONS}
      disabled={disabled}
      dragText="Drop to import media"
      emptyText="Drop audio or video here"
      formats={formats}
      onBrowse={() => void source.browse()}
      onDropped={(dropped) => void source.drop(dropped)}
      onRejected={source.reject}
    />
  );
}
