// Copying a snippet: the text goes to the clipboard and its key stays marked
// as copied for a moment, unless another copy replaced it.
import { useCallback, useEffect, useRef, useState } from "react";
import { writeClipboardText } from "../../frame/clipboard";

export const COPY_MARK_MS = 1400;

export function useCopyMark() {
  const [copiedKey, setCopiedKey] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = useCallback(async (key: string, text: string) => {
    if (!(await writeClipboardText(text))) return;
    if (timer.current) clearTimeout(timer.current);
    setCopiedKey(key);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopiedKey((current) => (current === key ? null : current));
    }, COPY_MARK_MS);
  }, []);
  return { copiedKey, copy };
}
