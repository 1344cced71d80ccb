import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Check, Pencil, UserPlus } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { Modal } from "../../frame/Modal";

export interface SpeakerNameDialogProps {
  title: string;
  description: string;
  initialName: string;
  confirmLabel: string;
  error?: string | null;
  onConfirm: (name: string) => void;
  onCancel: () => void;
}

/** A small dialog asking for a speaker's name (rename or add); Enter confirms, the backdrop cancels. */
export function SpeakerNameDialog({ title, description, initialName, confirmLabel, error, onConfirm, onCancel }: SpeakerNameDialogProps) {
  const [name, setName] = useState(initialName);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.select(), []);
  const confirm = () => name.trim() && onConfirm(name);
  return createPortal(
    <Modal
      title={title}
      subtitle={description}
      onClose={onCancel}
      className="speaker-name-dialog"
      footer={
        <>
          <GlassButton onClick={onCancel}>Cancel</GlassButton>
          <GlassButton variant="glassPrimary" disabled={!name.trim()} onClick={confirm}>
            {confirmLabel}
          </GlassButton>
        </>
      }
    >
      <label className="speaker-name-field">
        <span>Speaker name</span>
        <input
          ref={input}
          value={name}
          placeholder="Speaker name"
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              confirm();
            }
          }}
        />
      </label>
      {error ? (
        <p className="speaker-name-error" role="alert">
          {error}
        </p>
      ) : null}
    </Modal>,
    document.body,
  );
}

export interface SpeakerMenuProps {
  speakers: readonly string[];
  current: string;
  onAssign: (speaker: string) => void;
  onRename: (speaker: string) => void;
  onAdd: () => void;
  onClose: () => void;
}

/** The menu under a segment's speaker button: assign, rename the current one, or add a new one. */
export function SpeakerMenu({ speakers, current, onAssign, onRename, onAdd, onClose }: SpeakerMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPointer = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [onClose]);
  return (
    <div ref={menu} className="speaker-menu" role="menu">
      {speakers.map((speaker) => (
        <button key={speaker} type="button" role="menuitemradio" aria-checked={speaker === current} onClick={() => onAssign(speaker)}>
          <span>{speaker}</span>
          {speaker === current ? <Check size={13} aria-hidden="true" /> : null}
        </button>
      ))}
      <hr />
      <button type="button" role="menuitem" onClick={() => onRename(current)}>
        <Pencil size={13} aria-hidden="true" /> Rename {current}…
      </button>
      <button type="button" role="menuitem" onClick={onAdd}>
        <UserPlus size={13} aria-hidden="true" /> Add New Speaker…
      </button>
    </div>
  );
}

export interface SpeakerNameFieldProps {
  speaker: string;
  draft: string | undefined;
  onDraftChange: (value: string) => void;
  onCommit: () => void;
  disabled?: boolean;
}

/** A speaker's editable name: Enter or leaving the field commits; a save button shows while it differs. */
export function SpeakerNameField({ speaker, draft, onDraftChange, onCommit, disabled }: SpeakerNameFieldProps) {
  const value = draft ?? speaker;
  return (
    <span className="speaker-name-inline">
      <input
        value={value}
        placeholder="Speaker name"
        title="Click to rename speaker"
        disabled={disabled}
        onChange={(event) => onDraftChange(event.target.value)}
        onBlur={onCommit}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            onCommit();
          }
        }}
      />
      {value !== speaker ? (
        <button type="button" className="speaker-name-save" title="Save speaker name" aria-label="Save speaker name" onMouseDown={(event) => event.preventDefault()} onClick={onCommit}>
          <Check size={13} />
        </button>
      ) : null}
    </span>
  );
}
