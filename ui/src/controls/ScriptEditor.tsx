import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";
import "./controls.css";

export interface SelectionRange {
  start: number;
  end: number;
}

export interface ScriptEditorProps {
  value: string;
  onChange: (text: string) => void;
  className?: string;
  placeholder?: string;
  spellCheck?: boolean;
  maxLength?: number;
  selectionRange?: SelectionRange | null;
  onSelectionRangeChange?: (range: SelectionRange) => void;
  autoFocus?: boolean;
}

/** Spell checking long scripts makes typing sluggish; it is switched off from this length on. */
export const SPELLCHECK_LIMIT = 10_000;

/** The text area of every script: reports its selection so callers can insert tags at the caret. */
export const ScriptEditor = forwardRef<HTMLTextAreaElement, ScriptEditorProps>(function ScriptEditor(
  { value, onChange, className, placeholder, spellCheck = true, maxLength, selectionRange, onSelectionRangeChange, autoFocus },
  ref,
) {
  const areaRef = useRef<HTMLTextAreaElement>(null);
  useImperativeHandle(ref, () => areaRef.current as HTMLTextAreaElement);

  useEffect(() => {
    const area = areaRef.current;
    if (!area || !selectionRange) return;
    const length = area.value.length;
    const start = Math.min(Math.max(0, selectionRange.start), length);
    const end = Math.min(Math.max(0, selectionRange.end), length);
    if (area.selectionStart !== start || area.selectionEnd !== end) area.setSelectionRange(start, end);
  }, [selectionRange]);

  useEffect(() => {
    if (autoFocus) areaRef.current?.focus();
  }, [autoFocus]);

  return (
    <textarea
      ref={areaRef}
      className={className ? `mac-text-editor ${className}` : "mac-text-editor"}
      value={value}
      placeholder={placeholder}
      maxLength={maxLength}
      spellCheck={spellCheck && value.length < SPELLCHECK_LIMIT}
      onChange={(event) => onChange(event.target.value)}
      onSelect={(event) =>
        onSelectionRangeChange?.({ start: event.currentTarget.selectionStart, end: event.currentTarget.selectionEnd })
      }
    />
  );
});
