// Recording a new global shortcut from the keyboard while a row's "Change" is
// active: every key goes to the recording (no other shortcut of the app fires),
// Escape ends it, a valid combination is stored.
import { useEffect, useRef, useState } from "react";
import { recordKeyDown, releaseKey, type ShortcutModifier } from "../../lib/selectRead/shortcutRecording";

export type RecordingTarget = "read" | "stop";

export function useShortcutRecording(
  readShortcut: string,
  stopShortcut: string,
  onRecorded: (target: RecordingTarget, shortcut: string) => void,
) {
  const [target, setTarget] = useState<RecordingTarget | null>(null);
  const [error, setError] = useState("");
  const held = useRef<ShortcutModifier[]>([]);
  const latest = useRef({ readShortcut, stopShortcut, onRecorded });
  latest.current = { readShortcut, stopShortcut, onRecorded };

  useEffect(() => {
    if (!target) return;
    held.current = [];
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const other = target === "read" ? latest.current.stopShortcut : latest.current.readShortcut;
      const step = recordKeyDown(event, held.current, other);
      if (step.kind === "modifier") held.current = step.held;
      else if (step.kind === "error") setError(step.message);
      else {
        if (step.kind === "shortcut") latest.current.onRecorded(target, step.shortcut);
        setError("");
        setTarget(null);
      }
    };
    const onKeyUp = (event: KeyboardEvent) => {
      held.current = releaseKey(event.key, held.current);
    };
    const onBlur = () => {
      held.current = [];
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      window.removeEventListener("blur", onBlur);
      held.current = [];
    };
  }, [target]);

  return {
    target,
    error,
    start: (next: RecordingTarget) => {
      setError("");
      setTarget(next);
    },
    end: () => {
      setError("");
      setTarget(null);
    },
  };
}
