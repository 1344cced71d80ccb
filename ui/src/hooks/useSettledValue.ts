// A value that follows another once it has stopped changing for a while: work
// derived from text being typed runs when the typing pauses, not on every
// keystroke.
import { useEffect, useState } from "react";

/** `value` as it stood `delayMs` after its last change (at first, `value` itself). */
export function useSettledValue<T>(value: T, delayMs: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    if (Object.is(settled, value)) return;
    const timer = setTimeout(() => setSettled(value), delayMs);
    return () => clearTimeout(timer);
  }, [value, settled, delayMs]);
  return settled;
}
