import { Cpu, Download, RefreshCw } from "lucide-react";
import { GlassButton } from "../controls/GlassButton";
import { dragRegionHandlers } from "../frame/windowDrag";
import type { RuntimeSetupScreenProps } from "../studio/contract";
import { choiceAvailable, choiceDownloadSize, downloadSizeText, hardwareSummary, setupChoices } from "./runtimeChoices";
import { CancelDownloadButton, RuntimeInstallStatus } from "./RuntimeInstallStatus";
import "./runtimeSetup.css";

export type { RuntimeSetupScreenProps } from "../studio/contract";

/** Shown instead of the studio while no speech runtime is installed. */
export function RuntimeSetupScreen(props: RuntimeSetupScreenProps) {
  const { status, selection, busy, cancelling, error, progress } = props;
  const chosen = setupChoices.find((choice) => choice.id === selection);
  const installable = !chosen || choiceAvailable(chosen, status);
  return (
    <div className="runtime-setup" data-testid="app-shell">
      <div className="runtime-setup-card" {...dragRegionHandlers}>
        <p className="runtime-setup-label">Quenari</p>
        <h1>Set up the local runtime</h1>
        <p className="runtime-setup-intro">
          Quenari runs its voices on this computer. Choose the runtime for your hardware to download and install it once.
        </p>
        <p className="runtime-setup-hardware">
          <Cpu size={15} aria-hidden="true" />
          {hardwareSummary(status)}
        </p>
        <div className="runtime-setup-choices" role="radiogroup" aria-label="Runtime">
          {setupChoices.map((choice) => {
            const available = choiceAvailable(choice, status);
            const bytes = choiceDownloadSize(choice, status);
            const size = bytes === null ? null : downloadSizeText(bytes);
            return (
              <button
                key={choice.id}
                type="button"
                role="radio"
                aria-checked={selection === choice.id}
                className={`runtime-choice${selection === choice.id ? " selected" : ""}`}
                disabled={busy || !available}
                onClick={() => props.onSelectionChange(choice.id)}
              >
                <strong>
                  {choice.label}
                  {status.recommended === choice.id ? <em>Recommended</em> : null}
                </strong>
                <span>{choice.detail}</span>
                {size ? <small>{size}</small> : null}
              </button>
            );
          })}
        </div>
        {/* A failure report is text to select and details to open, not a handle to drag the window by. */}
        <div onMouseDown={(event) => event.stopPropagation()}>
          <RuntimeInstallStatus
            progress={progress}
            cancelling={cancelling}
            error={error}
            errorTitle="Runtime installation failed"
          />
        </div>
        <div className="runtime-setup-actions">
          <GlassButton onClick={props.onRefresh} disabled={busy}>
            <RefreshCw size={14} />
            Refresh
          </GlassButton>
          <span className="runtime-setup-spacer" />
          {busy ? (
            <CancelDownloadButton cancelling={cancelling} onCancel={props.onCancel} />
          ) : null}
          <GlassButton variant="glassPrimary" onClick={props.onInstall} disabled={busy || !installable}>
            <Download size={14} />
            {error ? "Retry" : "Install Runtime"}
          </GlassButton>
        </div>
        {status.manifestUrl ? <p className="runtime-setup-source">Runtime source: {status.manifestUrl}</p> : null}
      </div>
    </div>
  );
}
