import { useEffect, type ReactNode } from "react";
import { X } from "lucide-react";
import "./modal.css";

export interface ModalProps {
  title: string;
  icon?: ReactNode;
  subtitle?: string;
  onClose?: () => void;
  className?: string;
  children: ReactNode;
  footer?: ReactNode;
  /** The close button's accessible name. */
  closeLabel?: string;
}

/** A dialog over a dimmed backdrop; Escape and the close button call `onClose`. */
export function Modal({ title, icon, subtitle, onClose, className, children, footer, closeLabel = "Close" }: ModalProps) {
  useEffect(() => {
    if (!onClose) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose?.()}>
      <div className={`modal-card${className ? ` ${className}` : ""}`} role="dialog" aria-modal="true" aria-label={title}>
        <header className="modal-header">
          {icon ? <span className="modal-icon" aria-hidden="true">{icon}</span> : null}
          <div className="modal-heading">
            <h2>{title}</h2>
            {subtitle ? <p>{subtitle}</p> : null}
          </div>
          {onClose ? (
            <button type="button" className="modal-close" aria-label={closeLabel} onClick={onClose}>
              <X size={16} />
            </button>
          ) : null}
        </header>
        <div className="modal-body">{children}</div>
        {footer ? <footer className="modal-footer">{footer}</footer> : null}
      </div>
    </div>
  );
}
