import { CheckCircle2, FolderOpen } from "lucide-react";
import { GlassButton } from "../controls/GlassButton";
import { revealInExplorer } from "../host/bridge";
import { errorMessage } from "../engine/errors";
import { exportedFileName } from "../lib/export/exportNaming";
import { Modal } from "./Modal";

export interface ExportCompleteDialogProps {
  path: string;
  onDone: () => void;
  onStatus: (text: string) => void;
}

export function ExportCompleteDialog({ path, onDone, onStatus }: ExportCompleteDialogProps) {
  const reveal = () => revealInExplorer(path).catch((error: unknown) => onStatus(errorMessage(error)));
  return (
    <Modal
      title="Export Complete"
      icon={<CheckCircle2 size={18} />}
      className="export-complete-dialog"
      footer={
        <>
          <GlassButton onClick={reveal}>
            <FolderOpen size={14} />
            Show in Files
          </GlassButton>
          <GlassButton variant="glassPrimary" onClick={onDone}>
            Done
          </GlassButton>
        </>
      }
    >
      <p className="export-complete-text">{exportedFileName(path)} was saved successfully.</p>
      <div className="export-complete-path">{path}</div>
    </Modal>
  );
}
