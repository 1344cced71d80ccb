// React's side of a text store: one store per component, a part of its text
// that redraws its reader only when that part changes, and the text as it
// stood once typing paused.
import { useEffect, useState, useSyncExternalStore } from "react";
import { createTextStore, type TextStore } from "../lib/text/textStore";

/** A store that lives as long as the component, starting from `initial()`. */
export function useTextStore(initial: () => string): TextStore {
  return useState(() => createTextStore(initial()))[0];
}

/** `select(text)`, redrawing the caller only when it changes (answer a string, number or boolean). */
export function useTextStoreValue<T extends string | number | boolean>(store: TextStore, select: (text: string) => T): T {
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}

/** The store's text as it stood `delayMs` after its last change (at first, its text then). */
export function useSettledText(store: TextStore, delayMs: number): string {
  const [settled, setSettled] = useState(store.get);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const wait = () => {
      clearTimeout(timer);
      timer = setTimeout(() => setSettled(store.get()), delayMs);
    };
    // A change made before this subscription (an effect that ran first) settles too.
    wait();
    const stop = store.subscribe(wait);
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [store, delayMs]);
  return settled;
}
