import { Download, RefreshCw, X } from "lucide-react";
import { GlassButton } from "../controls/GlassButton";
import { dragRegionHandlers } from "../frame/windowDrag";
import type { InstallProgress, RuntimeSetupStatus } from "./runtimeSetup";
import "./runtimeSetup.css";

export interface RuntimeSetupScreenProps {
  status: RuntimeSetupStatus;
  selection: string;
  onSelectionChange: (selection: string) => void;
  busy: boolean;
  cancelling: boolean;
  error: string | null;
  progress: InstallProgress | null;
  onInstall: () => void;
  onRefresh: () => void;
  onCancel: () => void;
}

const choices: { id: string; label: string; detail: string }[] = [
  { id: "cuda", label: "NVIDIA CUDA", detail: "Fastest on NVIDIA graphics cards." },
  { id: "rocm", label: "AMD ROCm", detail: "For recent AMD graphics cards." },
  { id: "rocm-rdna2", label: "AMD ROCm (RX 6000)", detail: "For AMD RX 6000 series cards." },
  { id: "cpu", label: "CPU", detail: "Works on every machine; slower on long scripts." },
];

/** Shown instead of the studio while no speech runtime is installed. */
export function RuntimeSetupScreen(props: RuntimeSetupScreenProps) {
  const { status, selection, busy, cancelling, error, progress } = props;
  return (
    <div className="runtime-setup" data-testid="app-shell">
      <div className="runtime-setup-card" {...dragRegionHandlers}>
        <p className="runtime-setup-label">Quenari</p>
        <h1>Set up the local runtime</h1>
        <p className="runtime-setup-intro">
          Quenari runs its voices on this computer. Choose the runtime for your hardware to download and install it once.
        </p>
        <div className="runtime-setup-choices" role="radiogroup" aria-label="Runtime">
          {choices.map((choice) => (
            <button
              key={choice.id}
              type="button"
              role="radio"
              aria-checked={selection === choice.id}
              className={`runtime-choice${selection === choice.id ? " selected" : ""}`}
              disabled={busy}
              onClick={() => props.onSelectionChange(choice.id)}
            >
              <strong>
                {choice.label}
                {status.recommended === choice.id ? <em>Recommended</em> : null}
              </strong>
              <span>{choice.detail}</span>
            </button>
          ))}
        </div>
        {progress ? (
          <div className="runtime-setup-progress" role="status">
            <span>{progress.label}</span>
            <span className="runtime-setup-bar" aria-hidden="true">
              <span style={{ width: `${Math.min(100, Math.max(0, progress.progress))}%` }} />
            </span>
          </div>
        ) : null}
        {error ? (
          <p className="runtime-setup-error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="runtime-setup-actions">
          <GlassButton onClick={props.onRefresh} disabled={busy}>
            <RefreshCw size={14} />
            Refresh
          </GlassButton>
          {busy ? (
            <GlassButton onClick={props.onCancel} disabled={cancelling}>
              <X size={14} />
              Cancel Download
            </GlassButton>
          ) : null}
          <GlassButton variant="glassPrimary" onClick={props.onInstall} disabled={busy}>
            <Download size={14} />
            {error ? "Retry" : "Install Runtime"}
          </GlassButton>
        </div>
      </div>
    </div>
  );
}
