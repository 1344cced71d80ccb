// What the speech and transcription model pickers share: the pinned
// models, the chosen model with "Change", the floating pop-over, the model list with its rows, and the
// steps, choices and results of the "Help me select" wizard.
import { useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { ArrowLeft, Pin, PinOff, Sparkles, X } from "lucide-react";
import { GlassButton } from "./GlassButton";

/** The pinned models as stored, with a change that stores them. */
export function usePinnedModels(read: () => string[], write: (pinned: string[]) => void) {
  const [pinned, setPinned] = useState<string[]>(read);
  const updatePins = (next: string[]) => {
    setPinned(next);
    write(next);
  };
  const togglePin = (key: string) => updatePins(pinned.includes(key) ? pinned.filter((item) => item !== key) : [...pinned, key]);
  /** Pins each of `keys` not pinned yet, after the pinned ones. */
  const pinAll = (keys: readonly string[]) =>
    updatePins([...pinned, ...keys.filter((key, index) => !pinned.includes(key) && keys.indexOf(key) === index)]);
  return { pinned, togglePin, pinAll };
}

export interface ModelHeroProps {
  icon: ReactNode;
  title: ReactNode;
  description: ReactNode;
  open: boolean;
  onToggle: () => void;
  disabled?: boolean;
  heroRef?: RefObject<HTMLDivElement>;
  buttonRef?: RefObject<HTMLButtonElement>;
}

/** The chosen model, with "Change" opening and closing the list. */
export function ModelHero({ icon, title, description, open, onToggle, disabled, heroRef, buttonRef }: ModelHeroProps) {
  return (
    <div className="model-hero" ref={heroRef}>
      <span className="model-hero-icon">{icon}</span>
      <span className="model-hero-text">
        <strong>{title}</strong>
        <small>{description}</small>
      </span>
      <GlassButton ref={buttonRef} onClick={onToggle} aria-expanded={open} disabled={disabled}>
        Change
      </GlassButton>
    </div>
  );
}

export interface PopoverPlacement {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The list or the wizard, floating over the page at `placement`. */
export function ModelPickerPopover({
  placement,
  popoverRef,
  children,
}: {
  placement: PopoverPlacement;
  popoverRef: RefObject<HTMLDivElement>;
  children: ReactNode;
}) {
  return createPortal(
    <div
      ref={popoverRef}
      className="model-picker-popover"
      style={{ left: placement.left, top: placement.top, width: placement.width, maxHeight: placement.height }}
    >
      {children}
    </div>,
    document.body,
  );
}

export interface ModelPickerListProps {
  title: string;
  /** The accessible name of the rows. */
  label: string;
  onHelp: () => void;
  /** Shown between the head and the rows. */
  notice?: ReactNode;
  children: ReactNode;
}

/** The model list: its title, "Help me select" and the rows. */
export function ModelPickerList({ title, label, onHelp, notice, children }: ModelPickerListProps) {
  return (
    <div className="model-picker-list">
      <header className="model-picker-list-head">
        <h3>{title}</h3>
        <GlassButton onClick={onHelp}>
          <Sparkles size={14} /> Help me select
        </GlassButton>
      </header>
      {notice}
      <div className="model-picker-rows" role="listbox" aria-label={label}>
        {children}
      </div>
    </div>
  );
}

export interface ModelPickerRowProps {
  accent: string;
  selected: boolean;
  onChoose: () => void;
  icon: ReactNode;
  /** The name, with any badge. */
  title: ReactNode;
  description: ReactNode;
  /** Whether the model is chosen, downloaded or can be had faster. */
  state: ReactNode;
  pinned: boolean;
  onTogglePin: () => void;
}

/** One model of the list: chosen by a click, Enter or Space; its pin keeps it at the top. */
export function ModelPickerRow({ accent, selected, onChoose, icon, title, description, state, pinned, onTogglePin }: ModelPickerRowProps) {
  const pinLabel = pinned ? "Unpin model" : "Pin model to top";
  return (
    <div
      role="option"
      tabIndex={0}
      aria-selected={selected}
      className={`model-picker-row accent-${accent}${selected ? " selected" : ""}`}
      onClick={onChoose}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
        event.preventDefault();
        onChoose();
      }}
    >
      <span className="model-picker-icon">{icon}</span>
      <span className="model-picker-text">
        <strong>{title}</strong>
        <small>{description}</small>
      </span>
      <span className="model-picker-state">{state}</span>
      <button
        type="button"
        className="model-picker-pin"
        aria-label={pinLabel}
        title={pinLabel}
        onClick={(event) => {
          event.stopPropagation();
          onTogglePin();
        }}
      >
        {pinned ? <PinOff size={13} /> : <Pin size={13} />}
      </button>
    </div>
  );
}

export interface WizardHeadProps {
  /** This step's number, from 1. */
  step: number;
  steps: number;
  onBack: () => void;
  onClose: () => void;
  backLabel: string;
  closeLabel: string;
  /** A word beside the back arrow. */
  backText?: string;
}

/** The wizard's back button, its step dots and its close button. */
export function WizardHead({ step, steps, onBack, onClose, backLabel, closeLabel, backText }: WizardHeadProps) {
  return (
    <header className="model-wizard-head">
      <GlassButton variant="glassIcon" aria-label={backLabel} onClick={onBack}>
        <ArrowLeft size={14} />
        {backText ? ` ${backText}` : null}
      </GlassButton>
      <span className="model-wizard-dots" aria-label={`Step ${step} of ${steps}`}>
        {Array.from({ length: steps }, (_, index) => index + 1).map((n) => (
          <span key={n} className={n <= step ? "on" : undefined} />
        ))}
      </span>
      <GlassButton variant="glassIcon" aria-label={closeLabel} onClick={onClose}>
        <X size={14} />
      </GlassButton>
    </header>
  );
}

/** One answer to a wizard question. */
export function WizardChoice({ label, detail, onClick, active = false }: { label: string; detail?: string; onClick: () => void; active?: boolean }) {
  return (
    <button type="button" className={active ? "wizard-choice active" : "wizard-choice"} onClick={onClick}>
      <strong>{label}</strong>
      {detail ? <small>{detail}</small> : null}
    </button>
  );
}

export interface WizardResultProps {
  best: boolean;
  onChoose: () => void;
  icon: ReactNode;
  /** The name and the reasons. */
  children: ReactNode;
  pin?: { pinned: boolean; onToggle: () => void };
}

/** One recommended model: chosen by a click or Enter, with its pin. */
export function WizardResult({ best, onChoose, icon, children, pin }: WizardResultProps) {
  return (
    <div
      role="button"
      tabIndex={0}
      className={best ? "model-wizard-result best" : "model-wizard-result"}
      onClick={onChoose}
      onKeyDown={(event) => event.key === "Enter" && onChoose()}
    >
      <span className="model-picker-icon">{icon}</span>
      <span className="model-picker-text">{children}</span>
      {pin ? (
        <button
          type="button"
          className="model-picker-pin"
          onClick={(event) => {
            event.stopPropagation();
            pin.onToggle();
          }}
        >
          {pin.pinned ? "Unpin" : "Pin"}
        </button>
      ) : null}
    </div>
  );
}

/** "Start over" and "Pin All & Select Best" under the recommendations. */
export function WizardFooter({ onStartOver, onPinAll, disabled }: { onStartOver: () => void; onPinAll: () => void; disabled?: boolean }) {
  return (
    <div className="model-wizard-footer">
      <GlassButton onClick={onStartOver}>Start over</GlassButton>
      <GlassButton variant="glassPrimary" disabled={disabled} onClick={onPinAll}>
        Pin All & Select Best
      </GlassButton>
    </div>
  );
}
