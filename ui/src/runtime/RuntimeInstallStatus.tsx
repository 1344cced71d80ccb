import type { ReactNode } from "react";
import { Info, X } from "lucide-react";
import { GlassButton } from "../controls/GlassButton";
import { ErrorNotice } from "../frame/ErrorNotice";
import { INSTALL_CANCELLED, type InstallProgress } from "./runtimeSetup";
import "./runtimeSetup.css";

export interface RuntimeInstallStatusProps {
  progress: InstallProgress | null;
  cancelling: boolean;
  error: string | null;
  /** Title of the error panel. */
  errorTitle: string;
}

export interface ProgressPanelProps {
  phase: string;
  label: string;
  /** Percent, 0 to 100; anything else reads as 0. */
  progress: number | null;
  children?: ReactNode;
}

/** A long operation's label, whole percent and bar. */
export function ProgressPanel({ phase, label, progress, children }: ProgressPanelProps) {
  const value = Number(progress);
  const percent = Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));
  return (
    <div className="runtime-progress" role="status" aria-live="polite" data-phase={phase}>
      <div className="runtime-progress-text">
        <span>{label}</span>
        <strong>{Math.round(percent)}%</strong>
      </div>
      <span className="runtime-progress-bar" aria-hidden="true">
        <span style={{ width: `${percent}%` }} />
      </span>
      {children}
    </div>
  );
}

/** Cancels a running download; shows that it is cancelling once asked. */
export function CancelDownloadButton({ cancelling, onCancel }: { cancelling: boolean; onCancel: () => void }) {
  return (
    <GlassButton onClick={onCancel} disabled={cancelling}>
      <X size={14} />
      {cancelling ? "Cancelling..." : "Cancel Download"}
    </GlassButton>
  );
}

/** A runtime operation's progress (label, percent and bar) and how it ended when it failed or was cancelled. */
export function RuntimeInstallStatus({ progress, cancelling, error, errorTitle }: RuntimeInstallStatusProps) {
  return (
    <>
      {progress ? (
        <ProgressPanel
          phase={progress.phase}
          label={cancelling && progress.phase !== "cancelling" ? "Cancelling runtime download..." : progress.label}
          progress={progress.progress}
        />
      ) : null}
      {error === INSTALL_CANCELLED ? (
        <p className="runtime-note" role="status">
          <Info size={15} aria-hidden="true" />
          {error}
        </p>
      ) : error ? (
        <ErrorNotice className="runtime-setup-error" title={errorTitle} error={error} />
      ) : null}
    </>
  );
}
