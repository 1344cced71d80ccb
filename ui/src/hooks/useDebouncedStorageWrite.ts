// A value kept in web storage a short while after its last change (a draft
// being typed). The write still waiting when the component ends, or when the
// page is hidden, is made at once: leaving the page right after typing keeps
// what was typed.
import { useEffect, useRef } from "react";
import { safeStorage } from "../lib/safeStorage";
import type { StorageKey } from "../lib/storageKeys";

export function useDebouncedStorageWrite(key: StorageKey, value: string, delayMs: number): void {
  const pending = useRef<{ key: StorageKey; value: string } | null>(null);

  useEffect(() => {
    pending.current = { key, value };
    const timer = setTimeout(() => writePending(pending), delayMs);
    return () => clearTimeout(timer);
  }, [key, value, delayMs]);

  useEffect(() => {
    const flush = () => writePending(pending);
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("pagehide", flush);
      flush();
    };
  }, []);
}

function writePending(pending: { current: { key: StorageKey; value: string } | null }): void {
  const waiting = pending.current;
  if (!waiting) return;
  pending.current = null;
  safeStorage.setItem(waiting.key, waiting.value);
}
