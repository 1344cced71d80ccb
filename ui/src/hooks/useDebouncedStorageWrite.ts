// A value kept in web storage a short while after its last change (a draft
// being typed). The write still waiting when the component ends, or when the
// page is hidden, is made at once: leaving the page right after typing keeps
// what was typed.
import { useCallback, useEffect, useRef } from "react";
import { safeStorage } from "../lib/safeStorage";
import type { StorageKey } from "../lib/storageKeys";
import type { TextStore } from "../lib/text/textStore";

export function useDebouncedStorageWrite(key: StorageKey, value: string, delayMs: number): void {
  const write = useDebouncedWriter(delayMs);
  useEffect(() => write(key, value), [key, value, write]);
}

/** The same for a text store's text: written after each change of it, and once after mounting. */
export function useDebouncedStoreWrite(key: StorageKey, store: TextStore, delayMs: number): void {
  const write = useDebouncedWriter(delayMs);
  useEffect(() => {
    const changed = () => write(key, store.get());
    changed();
    return store.subscribe(changed);
  }, [key, store, write]);
}

interface PendingWrite {
  key: StorageKey;
  value: string;
}

/** `write(key, value)` replaces the write waiting and starts the delay again. */
function useDebouncedWriter(delayMs: number): (key: StorageKey, value: string) => void {
  const pending = useRef<PendingWrite | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => {
    const flush = () => writePending(pending);
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("pagehide", flush);
      clearTimeout(timer.current);
      flush();
    };
  }, []);

  return useCallback(
    (key: StorageKey, value: string) => {
      pending.current = { key, value };
      clearTimeout(timer.current);
      timer.current = setTimeout(() => writePending(pending), delayMs);
    },
    [delayMs],
  );
}

function writePending(pending: { current: PendingWrite | null }): void {
  const waiting = pending.current;
  if (!waiting) return;
  pending.current = null;
  safeStorage.setItem(waiting.key, waiting.value);
}
