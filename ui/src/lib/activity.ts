// Whether someone is using the window: figures that only matter while someone
// looks (the machine's load in the sidebar) may be read less often while the
// user rests, and are read again the moment the user comes back.

/** How long without input before the user counts as resting. */
export const REST_AFTER_MS = 30_000;

/** The input that shows someone is at the window; a page's own script makes none of it. */
const INPUT_EVENTS = ["pointermove", "pointerdown", "keydown", "wheel", "focus"] as const;

export interface ActivityWatch {
  /** No input for `restAfterMs`, or the window is hidden. */
  resting(): boolean;
  /** Calls `listener` each time the user comes back after resting; answers the unsubscribe. */
  onReturn(listener: () => void): () => void;
  /** Follows the window's input until the answered function is called. */
  listen(): () => void;
}

export interface ActivityOptions {
  target: Pick<Window, "addEventListener" | "removeEventListener">;
  document: Pick<Document, "visibilityState" | "addEventListener" | "removeEventListener">;
  restAfterMs?: number;
  now?: () => number;
  /** Input a person made; by default only what the browser itself dispatched. */
  isUserInput?: (event: Event) => boolean;
}

export function createActivityWatch({
  target,
  document,
  restAfterMs = REST_AFTER_MS,
  now = Date.now,
  isUserInput = (event) => event.isTrusted,
}: ActivityOptions): ActivityWatch {
  let lastInput = now();
  let wasHidden = document.visibilityState === "hidden";
  const listeners = new Set<() => void>();
  const resting = () => document.visibilityState === "hidden" || now() - lastInput >= restAfterMs;

  const onInput = (event: Event) => {
    if (document.visibilityState === "hidden") {
      wasHidden = true;
      return;
    }
    if (!isUserInput(event)) return;
    const returning = wasHidden || now() - lastInput >= restAfterMs;
    wasHidden = false;
    lastInput = now();
    if (returning) for (const listener of [...listeners]) listener();
  };
  return {
    resting,
    onReturn(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    listen() {
      for (const name of INPUT_EVENTS) target.addEventListener(name, onInput, { capture: true, passive: true });
      document.addEventListener("visibilitychange", onInput);
      return () => {
        for (const name of INPUT_EVENTS) target.removeEventListener(name, onInput, { capture: true });
        document.removeEventListener("visibilitychange", onInput);
      };
    },
  };
}
