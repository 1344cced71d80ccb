// A text that changes with every keystroke (a long script being typed), kept
// outside React's state. Whoever shows a part of it (its length, whether it is
// blank) subscribes to that part, so a keystroke draws what it changed and not
// the whole page around the editor.

export interface TextStore {
  get(): string;
  /** Replaces the text; listeners hear of it only when it differs. */
  set(text: string): void;
  /** Calls `listener` after each change; answers the function that stops it. */
  subscribe(listener: () => void): () => void;
}

export function createTextStore(initial: string): TextStore {
  let text = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => text,
    set: (next) => {
      if (next === text) return;
      text = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}
