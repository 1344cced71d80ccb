import { useState } from "react";
import { Download, LoaderCircle, RefreshCw, Trash2 } from "lucide-react";
import { GlassButton } from "../controls/GlassButton";
import type { RuntimeSettingsPanelProps } from "../studio/contract";
import { hardwareSummary, upgradeChoices } from "./runtimeChoices";
import { CancelDownloadButton, RuntimeInstallStatus } from "./RuntimeInstallStatus";
import { nativeUpgradeSelection, type RuntimeSetupStatus } from "./runtimeSetup";
import "./runtimeSetup.css";

const nativeChoices = upgradeChoices.filter((choice) => choice.id.startsWith("native-"));

const compatibilityRuntimes = [
  { id: "legacy-cuda", label: "Compatibility NVIDIA CUDA", installed: "hasLegacyCuda", removable: "hasRemovableLegacyCuda" },
  { id: "legacy-cpu", label: "Compatibility CPU", installed: "hasLegacyCpu", removable: "hasRemovableLegacyCpu" },
] as const;

function nativeSummary(status: RuntimeSetupStatus): string {
  if (!status.hasNativeRuntime) return "Not installed";
  const backend = status.nativeBackend ? status.nativeBackend.toUpperCase() : "Native";
  const variant = status.nativeRuntimeVariant ? ` (${status.nativeRuntimeVariant})` : "";
  const version = status.nativeRuntimeVersion ? `, version ${status.nativeRuntimeVersion}` : "";
  return `${backend}${variant}${version}`;
}

function pythonSummary(status: RuntimeSetupStatus): string {
  const kinds = [status.hasCpu ? "CPU" : null, status.hasCuda ? "NVIDIA CUDA" : null].filter(Boolean);
  return kinds.length ? kinds.join(" and ") : "Not installed";
}

/** The settings' Runtime tab: what is installed, native upgrades, the compatibility runtimes and the developer switch. */
export function RuntimeSettingsPanel(props: RuntimeSettingsPanelProps) {
  const status = props.runtimeSetupStatus;
  const busy = props.runtimeInstallBusy;
  const [nativeChoice, setNativeChoice] = useState<string | null>(null);
  const [lastAction, setLastAction] = useState<"install" | "remove">("install");
  const [refreshing, setRefreshing] = useState(false);
  const refresh = async () => {
    setRefreshing(true);
    try {
      await props.onRefreshRuntimeStatus();
    } finally {
      setRefreshing(false);
    }
  };
  const install = (selection: string) => {
    setLastAction("install");
    props.onInstallRuntime(selection);
  };
  const remove = (selection: string, label: string) => {
    if (!window.confirm(`Remove the ${label} runtime? Quenari restarts its local runtime afterwards.`)) return;
    setLastAction("remove");
    props.onDeleteLegacyRuntime(selection);
  };

  if (!status) {
    return (
      <section className="runtime-settings">
        <p className="runtime-settings-empty">Reading the runtime status...</p>
      </section>
    );
  }
  const chosenNative = nativeChoice ?? nativeUpgradeSelection(status);
  return (
    <section className="runtime-settings">
      <div className="runtime-settings-card">
        <header>
          <h3>Installed Runtime</h3>
          <GlassButton onClick={() => void refresh()} disabled={busy || refreshing}>
            {refreshing ? <LoaderCircle size={14} className="spin" /> : <RefreshCw size={14} />}
            Refresh
          </GlassButton>
        </header>
        <dl className="runtime-settings-facts">
          <div>
            <dt>Native runtime</dt>
            <dd>{nativeSummary(status)}</dd>
          </div>
          <div>
            <dt>Native transcription</dt>
            <dd>{status.hasNativeTranscription ? "Available" : "Not available"}</dd>
          </div>
          <div>
            <dt>Python runtime</dt>
            <dd>{pythonSummary(status)}</dd>
          </div>
          <div>
            <dt>Graphics</dt>
            <dd>{hardwareSummary(status)}</dd>
          </div>
          {status.runtimeRoot ? (
            <div>
              <dt>Runtime folder</dt>
              <dd className="runtime-settings-path">{status.runtimeRoot}</dd>
            </div>
          ) : null}
        </dl>
      </div>

      <div className="runtime-settings-card">
        <header>
          <h3>Native Runtime</h3>
        </header>
        {status.nativeRuntimeUpdateAvailable && status.latestNativeRuntimeVersion ? (
          <p className="runtime-settings-note">Native runtime {status.latestNativeRuntimeVersion} is available.</p>
        ) : null}
        <div className="runtime-settings-row">
          <select
            aria-label="Native runtime"
            value={chosenNative}
            disabled={busy}
            onChange={(event) => setNativeChoice(event.target.value)}
          >
            {nativeChoices.map((choice) => (
              <option key={choice.id} value={choice.id}>
                {choice.label}
              </option>
            ))}
          </select>
          <GlassButton variant="glassPrimary" disabled={busy} onClick={() => install(chosenNative)}>
            <Download size={14} />
            {status.hasNativeRuntime ? "Update Runtime" : "Install Runtime"}
          </GlassButton>
        </div>
      </div>

      <div className="runtime-settings-card">
        <header>
          <h3>Compatibility Runtimes</h3>
        </header>
        <p className="runtime-settings-note">The older Python runtimes that some voices and languages still need.</p>
        {compatibilityRuntimes.map((runtime) => {
          const installed = status[runtime.installed] === true;
          return (
            <div className="runtime-settings-row" key={runtime.id}>
              <span className="runtime-settings-name">
                {runtime.label}
                <small>{installed ? "Installed" : "Not installed"}</small>
              </span>
              {installed ? (
                <GlassButton
                  disabled={busy || status[runtime.removable] !== true}
                  onClick={() => remove(runtime.id, runtime.label)}
                >
                  <Trash2 size={14} />
                  Remove
                </GlassButton>
              ) : (
                <GlassButton disabled={busy} onClick={() => install(runtime.id)}>
                  <Download size={14} />
                  Restore
                </GlassButton>
              )}
            </div>
          );
        })}
      </div>

      <RuntimeInstallStatus
        progress={props.runtimeInstallProgress}
        cancelling={props.runtimeInstallCancelling}
        error={props.runtimeInstallError}
        errorTitle={lastAction === "remove" ? "Runtime could not be removed" : "Runtime could not be installed"}
      />
      {busy && lastAction === "install" ? (
        <div className="runtime-settings-row runtime-settings-cancel">
          <CancelDownloadButton cancelling={props.runtimeInstallCancelling} onCancel={props.onCancelRuntimeDownload} />
        </div>
      ) : null}

      {props.devRuntimeSettings?.available ? (
        <div className="runtime-settings-card">
          <header>
            <h3>Developer</h3>
          </header>
          <label className="runtime-settings-row">
            <span className="runtime-settings-name">
              Force CPU runtime
              <small>Applies after restarting Quenari.</small>
            </span>
            <input
              type="checkbox"
              checked={props.devRuntimeSettings.forceCpu}
              onChange={(event) => props.onDevForceCpuChange(event.target.checked)}
            />
          </label>
        </div>
      ) : null}
    </section>
  );
}
