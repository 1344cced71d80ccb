// Trying Select & Read inside Quenari: the shortcuts shown on a keyboard, and a
// sample text read through the same pipeline as a selection.
import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { Play, Square, X } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { KEYBOARD_ROWS, keyRole } from "../../lib/selectRead/pageRules";

/** A shortcut as key caps joined by "+". */
export function ShortcutKeys({ shortcut }: { shortcut: string }) {
  const parts = shortcut.split("+");
  return (
    <span className="select-read-keys" aria-label={shortcut}>
      {parts.map((part, index) => (
        <span key={`${part}-${index}`}>
          {index > 0 ? <span className="select-read-plus">+</span> : null}
          <kbd>{part}</kbd>
        </span>
      ))}
    </span>
  );
}

export interface TrySelectReadDialogProps {
  readShortcut: string;
  stopShortcut: string;
  enabled: boolean;
  text: string;
  onTextChange: (text: string) => void;
  onRead: () => void;
  onStop: () => void;
  onClose: () => void;
}

export function TrySelectReadDialog(props: TrySelectReadDialogProps) {
  const field = useRef<HTMLTextAreaElement>(null);
  useEffect(() => field.current?.focus(), []);
  return createPortal(
    <div className="modal-backdrop select-read-try-backdrop">
      <div className="modal-card select-read-try-dialog" role="dialog" aria-modal="true" aria-label="Try Select & Read">
        <header className="modal-header">
          <div className="modal-heading">
            <h2>Try Select & Read</h2>
            <p>Test the selected model and voice without leaving Quenari.</p>
          </div>
          <button type="button" className="modal-close" aria-label="Close" onClick={props.onClose}>
            <X size={16} />
          </button>
        </header>
        <div className="modal-body">
          <div className="select-read-keyboard" aria-hidden="true">
            {KEYBOARD_ROWS.map((row, rowIndex) => (
              <div key={rowIndex} className="select-read-keyboard-row">
                {row.map((caption, index) => {
                  const role = keyRole(caption, props.readShortcut, props.stopShortcut);
                  return (
                    <kbd key={`${caption}-${index}`} className={`key-${caption.length > 1 ? "wide" : "letter"}${role ? ` key-${role}` : ""}`}>
                      {caption}
                    </kbd>
                  );
                })}
              </div>
            ))}
          </div>
          <div className="select-read-legend">
            <span>
              <span className="select-read-legend-dot read" />
              <ShortcutKeys shortcut={props.readShortcut} /> Read selection
            </span>
            <span>
              <span className="select-read-legend-dot stop" />
              <ShortcutKeys shortcut={props.stopShortcut} /> Stop reading
            </span>
          </div>
          <textarea
            ref={field}
            className="select-read-sample"
            rows={9}
            value={props.text}
            onChange={(event) => props.onTextChange(event.target.value)}
            aria-label="Test text"
          />
        </div>
        <footer className="modal-footer">
          <GlassButton onClick={props.onStop}>
            <Square size={13} /> Stop
          </GlassButton>
          <GlassButton variant="glassPrimary" disabled={!props.enabled || !props.text.trim()} onClick={props.onRead}>
            <Play size={13} /> Read Test Text
          </GlassButton>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
