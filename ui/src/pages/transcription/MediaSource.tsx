import { Mic, Square, UploadCloud } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { fileNameFromPath, saveTempAudioFile } from "../../host/bridge";
import { FileDropZone } from "../../hooks/FileDropZone";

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
}

/** A drop target that is also a button opening the file dialog. */
export function MediaDropZone({ path, extensions, disabled, dragText, emptyText, formats, detail, onBrowse, onDropped }: MediaDropZoneProps) {
  const drop = FileDropZone<HTMLButtonElement>({ extensions, disabled, onDrop: onDropped });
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
