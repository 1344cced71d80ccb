import { useState } from "react";
import { Download, Eraser, ShieldCheck, Trash2, Upload } from "lucide-react";
import { errorMessage } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import { GlassButton } from "../../controls/GlassButton";
import { chooseVoiceBackupFile, chooseVoiceBackupSavePath } from "../../host/bridge";
import { backupExportMessage, backupImportMessage } from "../../lib/settings/settingsDialog";
import type { SettingsDialogProps } from "../../studio/contract";
import { SettingsSection, SettingsToggleRow } from "./settingsWidgets";

function useVoiceBackup(onVoicesChanged: () => Promise<void>) {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const run = async (choose: () => Promise<string | null>, work: (path: string) => Promise<string>) => {
    const path = await choose();
    if (!path) return;
    setBusy(true);
    setMessage("");
    try {
      setMessage(await work(path));
    } catch (error) {
      setMessage(errorMessage(error));
    } finally {
      setBusy(false);
    }
  };
  return {
    busy,
    message,
    exportBackup: () =>
      run(chooseVoiceBackupSavePath, async (path) => backupExportMessage(await localBackend.exportVoiceBackup(path))),
    importBackup: () =>
      run(chooseVoiceBackupFile, async (path) => {
        const imported = await localBackend.importVoiceBackup(path);
        await onVoicesChanged();
        return backupImportMessage(imported);
      }),
  };
}

export function DataPrivacyTab({ props }: { props: SettingsDialogProps }) {
  const backup = useVoiceBackup(props.onVoicesChanged);
  return (
    <>
      <SettingsSection title=" Privacy Guarantee" icon={<ShieldCheck size={16} aria-hidden="true" />}>
        <p className="settings-note settings-privacy">
          All processing happens locally on your device. No telemetry, no analytics, no cloud sync. Audio files never leave
          your computer.
        </p>
      </SettingsSection>

      <SettingsSection title="Monitoring">
        <SettingsToggleRow
          label="Show resource monitor"
          note="Display CPU/RAM usage in sidebar"
          on={props.showResourceMonitor}
          onChange={props.onShowResourceMonitorChange}
        />
      </SettingsSection>

      <SettingsSection title="Local Data">
        <dl className="settings-usage">
          <div>
            <dt>History entries</dt>
            <dd data-testid="history-count">{props.historyCount}</dd>
          </div>
          <div>
            <dt>Cloned voices</dt>
            <dd>{props.clonedVoiceCount}</dd>
          </div>
        </dl>
      </SettingsSection>

      <SettingsSection title="Portable Voice Backup">
        <div className="settings-row-label">
          <span className="settings-row-title">Voice library and organization</span>
          <span className="settings-row-note">ZIP backups include saved voices, thumbnails, characters, styles, ratings, and tags.</span>
        </div>
        <div className="settings-actions">
          <GlassButton disabled={backup.busy} onClick={() => void backup.exportBackup()}>
            <Download size={15} aria-hidden="true" /> Export Backup
          </GlassButton>
          <GlassButton disabled={backup.busy} onClick={() => void backup.importBackup()}>
            <Upload size={15} aria-hidden="true" /> Import Backup
          </GlassButton>
        </div>
        {backup.message ? <p className="settings-note settings-backup-message">{backup.message}</p> : null}
      </SettingsSection>

      <SettingsSection title="Clear Data">
        <div className="settings-actions settings-clear-actions">
          <GlassButton onClick={props.onClearHistory}>
            <Eraser size={15} aria-hidden="true" /> Clear generation history
          </GlassButton>
          <GlassButton onClick={props.onClearGeneratedAudio}>
            <Eraser size={15} aria-hidden="true" /> Clear generated audio files
          </GlassButton>
          <GlassButton onClick={props.onClearModelCache}>
            <Eraser size={15} aria-hidden="true" /> Clear model cache
          </GlassButton>
          <GlassButton className="settings-danger" onClick={props.onClearAllLocalData}>
            <Trash2 size={15} aria-hidden="true" /> Clear all local data
          </GlassButton>
          <GlassButton onClick={props.onResetWelcome}>Reset welcome screen</GlassButton>
        </div>
      </SettingsSection>
    </>
  );
}
