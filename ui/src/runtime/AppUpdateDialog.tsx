import { Download, LoaderCircle, Sparkles } from "lucide-react";
import { GlassButton } from "../controls/GlassButton";
import { ErrorNotice } from "../frame/ErrorNotice";
import { Modal } from "../frame/Modal";
import { formatStorageSize } from "../lib/export/exportNaming";
import type { AppUpdateDialogProps } from "../studio/contract";
import { CancelDownloadButton, ProgressPanel } from "./RuntimeInstallStatus";
import type { AppUpdateProgress } from "./runtimeSetup";
import "./runtimeSetup.css";

/** The day of a publication date text ("2025-06-01 9:05:00.0 +00:00:00" reads 2025-06-01). */
function publishedDay(date: string | null): string | null {
  const day = date?.trim().split(" ")[0];
  return day ? day : null;
}

/** Whether the update can still be cancelled: only while it downloads. */
export function updateCancellable(installing: boolean, progress: AppUpdateProgress | null): boolean {
  return installing && (progress?.phase === "downloading" || progress?.phase === "cancelling");
}

/** A newer Quenari is published: its notes, and installing it with progress and cancel. */
export function AppUpdateDialog({ update, installing, cancelling, progress, error, onInstall, onCancel, onLater }: AppUpdateDialogProps) {
  const day = publishedDay(update.date);
  const notes = update.body?.trim();
  // A failed install keeps its last progress record; the failure alone is shown then.
  return (
    <Modal
      title={`Quenari ${update.version} is available`}
      subtitle={`You have ${update.currentVersion}${day ? ` · published ${day}` : ""}`}
      icon={<Sparkles size={18} />}
      className="app-update-dialog"
      onClose={installing ? undefined : onLater}
      footer={
        <>
          <GlassButton onClick={onLater} disabled={installing}>
            Later
          </GlassButton>
          {updateCancellable(installing, progress) ? (
            <CancelDownloadButton cancelling={cancelling} onCancel={onCancel} />
          ) : null}
          <GlassButton variant="glassPrimary" onClick={onInstall} disabled={installing}>
            {installing ? <LoaderCircle size={14} className="spin" /> : <Download size={14} />}
            {installing ? "Installing..." : "Install Update"}
          </GlassButton>
        </>
      }
    >
      <h3 className="app-update-notes-title">What's new</h3>
      <div className="app-update-notes" tabIndex={0}>
        {notes ? notes : <span className="app-update-no-notes">No release notes were published for this version.</span>}
      </div>
      <p className="app-update-hint">Installing closes Quenari and opens the new version. Your models, voices and history stay in place.</p>
      {progress && (installing || !error) ? (
        <ProgressPanel phase={progress.phase} label={progress.label} progress={progress.progress}>
          {progress.totalBytes !== null && progress.totalBytes !== undefined ? (
            <span className="app-update-bytes">
              {formatStorageSize(progress.downloadedBytes)} of {formatStorageSize(progress.totalBytes)}
            </span>
          ) : null}
        </ProgressPanel>
      ) : null}
      {error ? <ErrorNotice className="runtime-setup-error" title="Update could not be completed" error={error} /> : null}
    </Modal>
  );
}
