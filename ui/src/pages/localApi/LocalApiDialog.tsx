import type { ReactNode } from "react";
import { GlassButton } from "../../controls/GlassButton";
import { Modal } from "../../frame/Modal";

export interface LocalApiDialogProps {
  title: string;
  icon: ReactNode;
  /** Classes beside `local-api-dialog`. */
  className?: string;
  onClose: () => void;
  children: ReactNode;
}

/** A dialog of the Local API page that only shows information, closed with "Done". */
export function LocalApiDialog({ title, icon, className, onClose, children }: LocalApiDialogProps) {
  return (
    <Modal
      title={title}
      icon={icon}
      className={className ? `local-api-dialog ${className}` : "local-api-dialog"}
      onClose={onClose}
      footer={
        <GlassButton variant="glassPrimary" onClick={onClose}>
          Done
        </GlassButton>
      }
    >
      {children}
    </Modal>
  );
}
