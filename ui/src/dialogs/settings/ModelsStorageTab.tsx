import { useState } from "react";
import { Database, FolderOpen, Loader2 } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { ErrorNotice } from "../../frame/ErrorNotice";
import { chooseFolderPath } from "../../host/bridge";
import { formatStorageSize } from "../../lib/export/exportNaming";
import {
  downloadRecordState,
  FOLDER_NOTE,
  MODEL_FOLDER_REFUSED,
  modelFolderButtons,
  moveStatusHeading,
  moveStatusLine,
  PACKAGED_FOLDER_NOTE,
} from "../../lib/settings/settingsDialog";
import type { SettingsDialogProps } from "../../studio/contract";
import { SettingsSection } from "./settingsWidgets";

const usageRows = [
  ["Models", "models_bytes"],
  ["Generated Audio", "generated_audio_bytes"],
  ["Saved Voices", "saved_voices_bytes"],
  ["Total Local Data", "total_bytes"],
] as const;

export function ModelsStorageTab({ props }: { props: SettingsDialogProps }) {
  const buttons = modelFolderButtons(props.modelStorageRoot, props.modelStorageIsCustom, props.modelStorageMoveStatus);
  const move = props.modelStorageMoveStatus;
  const usage = props.storageUsage;

  // The engine's reason for refusing the last folder asked for (the folder shown stays the one it uses).
  const [refusal, setRefusal] = useState<string | null>(null);
  const [changing, setChanging] = useState(false);
  const changeFolder = async (change: () => Promise<string | null>) => {
    setChanging(true);
    setRefusal(null);
    try {
      setRefusal(await change());
    } finally {
      setChanging(false);
    }
  };

  const chooseFolder = async () => {
    const path = await chooseFolderPath();
    if (path) await changeFolder(() => props.onModelStorageRootChange(path));
  };

  return (
    <>
      <SettingsSection title="Model Storage Location">
        <p className="settings-note">Downloaded models are stored here.</p>
        <input
          className="settings-path"
          readOnly
          aria-label="Model storage location"
          value={props.modelStorageRoot}
          placeholder={props.defaultModelStorageRoot}
        />
        <div className="settings-actions">
          <GlassButton disabled={buttons.chooseDisabled || changing} onClick={() => void chooseFolder()}>
            <FolderOpen size={15} aria-hidden="true" /> Choose Folder
          </GlassButton>
          <GlassButton
            disabled={buttons.resetDisabled || changing}
            onClick={() => void changeFolder(props.onResetModelStorageRoot)}
          >
            Reset to Default
          </GlassButton>
          <GlassButton disabled={buttons.moveDisabled} onClick={props.onMoveExistingModels}>
            {buttons.moving ? (
              <>
                <Loader2 className="spin" size={14} aria-hidden="true" /> Moving...
              </>
            ) : (
              "Move Existing Models Here"
            )}
          </GlassButton>
        </div>
        {refusal ? (
          <ErrorNotice title={MODEL_FOLDER_REFUSED} error={refusal} onDismiss={() => setRefusal(null)} />
        ) : null}
        <p className="settings-note">{buttons.packaged ? PACKAGED_FOLDER_NOTE : FOLDER_NOTE}</p>
        {move ? (
          <div className="settings-progress">
            <div className="settings-progress-head">
              <span>Moving existing models</span>
              <span>{moveStatusHeading(move)}</span>
            </div>
            <div className={`settings-progress-bar${move.state === "queued" ? " indeterminate" : ""}`}>
              <span style={{ width: move.state === "queued" ? "35%" : `${Math.min(100, Math.max(0, move.progress))}%` }} />
            </div>
            <span className="settings-row-note">{moveStatusLine(move)}</span>
          </div>
        ) : null}
      </SettingsSection>

      <SettingsSection title="Storage Usage">
        <dl className="settings-usage">
          {usageRows.map(([label, key]) => (
            <div key={key}>
              <dt>{label}</dt>
              <dd>{usage ? formatStorageSize(usage[key]) : props.storageUsageLoading ? "Calculating..." : "Unavailable"}</dd>
            </div>
          ))}
        </dl>
        {!usage && props.storageUsageError ? (
          <>
            <ErrorNotice title="Storage scan failed" error={props.storageUsageError} />
            <GlassButton onClick={props.onRetryStorageUsage}>Retry Storage Scan</GlassButton>
          </>
        ) : null}
      </SettingsSection>

      <SettingsSection title=" Downloaded Model Records" icon={<Database size={16} aria-hidden="true" />}>
        <p className="settings-note">
          {props.installedModelCount} of {props.totalModelCount} catalog models are currently available in local storage.
        </p>
        <ul className="settings-records">
          {props.downloadedModels.map((record) => (
            <li key={record.modelKey}>
              <span>{record.displayName}</span>
              <span className={`settings-record-state is-${record.status}`}>{downloadRecordState(record)}</span>
            </li>
          ))}
        </ul>
      </SettingsSection>
    </>
  );
}
