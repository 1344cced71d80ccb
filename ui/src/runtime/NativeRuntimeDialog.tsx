import { ChevronDown, Cpu, Download } from "lucide-react";
import { GlassButton } from "../controls/GlassButton";
import { Modal } from "../frame/Modal";
import type { NativeRuntimeDialogProps } from "../studio/contract";
import { nativeDialogPurpose, runtimeChoiceLabel, upgradeChoices } from "./runtimeChoices";
import { CancelDownloadButton, RuntimeInstallStatus } from "./RuntimeInstallStatus";
import "./runtimeSetup.css";

function installLabel(selection: string): string {
  return selection.startsWith("legacy-") ? "Restore Runtime" : "Install Runtime";
}

/** Offers the native runtime that fits this computer, or the older compatibility runtime, over an installed one. */
export function NativeRuntimeDialog(props: NativeRuntimeDialogProps) {
  const { status, selection, showOtherRuntimes, busy, cancelling, error, progress } = props;
  const purpose = nativeDialogPurpose(selection, status);
  const chosen = upgradeChoices.find((choice) => choice.id === selection);
  const installed = status.nativeRuntimeVersion;
  const latest = status.latestNativeRuntimeVersion;
  return (
    <Modal
      title={purpose.title}
      icon={<Cpu size={18} />}
      className="native-runtime-dialog"
      onClose={busy ? undefined : props.onDismiss}
      footer={
        <>
          <GlassButton onClick={props.onDismiss} disabled={busy}>
            Not Now
          </GlassButton>
          {busy ? (
            <CancelDownloadButton cancelling={cancelling} onCancel={props.onCancel} />
          ) : null}
          <GlassButton variant="glassPrimary" onClick={props.onInstall} disabled={busy}>
            <Download size={14} />
            {error ? "Retry" : installLabel(selection)}
          </GlassButton>
        </>
      }
    >
      <p className="native-runtime-text">{purpose.text}</p>
      {installed || latest ? (
        <dl className="native-runtime-versions">
          <div>
            <dt>Installed</dt>
            <dd>{installed ?? "None"}</dd>
          </div>
          {latest ? (
            <div>
              <dt>Available</dt>
              <dd>{latest}</dd>
            </div>
          ) : null}
        </dl>
      ) : null}
      <div className="native-runtime-choice">
        <span>Runtime to install</span>
        <strong>{runtimeChoiceLabel(selection)}</strong>
        {chosen ? <small>{chosen.detail}</small> : null}
      </div>
      <button
        type="button"
        className={`native-runtime-others${showOtherRuntimes ? " open" : ""}`}
        aria-expanded={showOtherRuntimes}
        disabled={busy}
        onClick={() => props.onShowOtherRuntimesChange(!showOtherRuntimes)}
      >
        <ChevronDown size={14} aria-hidden="true" />
        {showOtherRuntimes ? "Hide other runtimes" : "Show other runtimes"}
      </button>
      {showOtherRuntimes ? (
        <div className="runtime-setup-choices native-runtime-list" role="radiogroup" aria-label="Runtime">
          {upgradeChoices.map((choice) => (
            <button
              key={choice.id}
              type="button"
              role="radio"
              aria-checked={selection === choice.id}
              className={`runtime-choice${selection === choice.id ? " selected" : ""}`}
              disabled={busy}
              onClick={() => props.onSelectionChange(choice.id)}
            >
              <strong>{choice.label}</strong>
              <span>{choice.detail}</span>
            </button>
          ))}
        </div>
      ) : null}
      <RuntimeInstallStatus progress={progress} cancelling={cancelling} error={error} errorTitle="Runtime could not be installed" />
    </Modal>
  );
}
