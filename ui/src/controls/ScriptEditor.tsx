import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState } from "react";
import { insertAtCaret } from "../lib/speech/speechRequest";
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

/**
 * The caret of a script's editor: `insert` puts a tag in at the selection and
 * the caret after it; `replace` sets a new script with the caret at its end.
 * Spread `editorProps` on the `ScriptEditor`.
 */
export function useScriptCaret(script: string, setScript: (text: string) => void, { startAtEnd }: { startAtEnd: boolean }) {
  // Kept aside, not as state: the selection moves with every keystroke, and only an insertion reads it.
  const selection = useRef<SelectionRange>({ start: script.length, end: script.length });
  const [caret, setCaret] = useState<SelectionRange | null>(() => (startAtEnd ? { start: script.length, end: script.length } : null));
  const onSelectionRangeChange = useCallback((range: SelectionRange) => {
    selection.current = range;
  }, []);

  const insert = (tag: string) => {
    const { text, caret: at } = insertAtCaret(script, selection.current, tag);
    setScript(text);
    requestAnimationFrame(() => setCaret({ start: at, end: at }));
  };

  const replace = useCallback(
    (text: string) => {
      setScript(text);
      setCaret({ start: text.length, end: text.length });
    },
    [setScript],
  );

  return { insert, replace, editorProps: { selectionRange: caret, onSelectionRangeChange } };
}
