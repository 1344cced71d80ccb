import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { insertAtCaret } from "../lib/speech/speechRequest";
import type { TextStore } from "../lib/text/textStore";
import "./controls.css";

export interface SelectionRange {
  start: number;
  end: number;
}

interface EditorOptions {
  className?: string;
  placeholder?: string;
  spellCheck?: boolean;
  maxLength?: number;
  selectionRange?: SelectionRange | null;
  onSelectionRangeChange?: (range: SelectionRange) => void;
  autoFocus?: boolean;
}

/**
 * Either the text is React state (`value` and `onChange`), or it lives in a
 * `text` store: the text area then holds it itself, tells the store of each
 * edit and shows the store's other changes, so a keystroke draws nothing else
 * (React would otherwise also rewrite the text area's default text, the whole
 * script, on every keystroke).
 */
export type ScriptEditorProps = EditorOptions &
  ({ value: string; onChange: (text: string) => void; text?: undefined } | { text: TextStore; value?: undefined; onChange?: undefined });

const subscribeNothing = () => () => undefined;

/** Spell checking long scripts makes typing sluggish; it is switched off from this length on. */
export const SPELLCHECK_LIMIT = 10_000;

/** The text area of every script: reports its selection so callers can insert tags at the caret. */
export const ScriptEditor = forwardRef<HTMLTextAreaElement, ScriptEditorProps>(function ScriptEditor(
  { value, onChange, text, className, placeholder, spellCheck = true, maxLength, selectionRange, onSelectionRangeChange, autoFocus },
  ref,
) {
  const areaRef = useRef<HTMLTextAreaElement>(null);
  useImperativeHandle(ref, () => areaRef.current as HTMLTextAreaElement);
  const shortText = useSyncExternalStore(text ? text.subscribe : subscribeNothing, () => (text ? text.get() : value!).length < SPELLCHECK_LIMIT);

  // Before the selection below is applied: the text the caret is placed in.
  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!area || !text) return;
    const show = () => {
      const current = text.get();
      if (area.value !== current) area.value = current;
    };
    show();
    return text.subscribe(show);
  }, [text]);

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
      spellCheck={spellCheck && shortText}
      onChange={(event) => (text ? text.set(event.target.value) : onChange!(event.target.value))}
      onSelect={(event) =>
        onSelectionRangeChange?.({ start: event.currentTarget.selectionStart, end: event.currentTarget.selectionEnd })
      }
    />
  );
});

/**
 * The caret of a script's editor (its text as state, or a text store): `insert`
 * puts a tag in at the selection and the caret after it; `replace` sets a new
 * script with the caret at its end. Spread `editorProps` on the `ScriptEditor`.
 */
export function useScriptCaret(
  script: string | TextStore,
  setScript: (text: string) => void,
  { startAtEnd }: { startAtEnd: boolean },
) {
  const current = () => (typeof script === "string" ? script : script.get());
  // Kept aside, not as state: the selection moves with every keystroke, and only an insertion reads it.
  const selection = useRef<SelectionRange>({ start: current().length, end: current().length });
  const [caret, setCaret] = useState<SelectionRange | null>(() => (startAtEnd ? { start: current().length, end: current().length } : null));
  const onSelectionRangeChange = useCallback((range: SelectionRange) => {
    selection.current = range;
  }, []);

  const insert = (tag: string) => {
    const { text, caret: at } = insertAtCaret(current(), selection.current, tag);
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
