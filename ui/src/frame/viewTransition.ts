// Page and dialog changes animate through the document's view transitions;
// without them, with reduced motion, or when starting one fails, the change
// applies directly.
import { flushSync } from "react-dom";

type TransitionDocument = Document & { startViewTransition?: (update: () => void) => unknown };

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function withViewTransition(change: () => void): void {
  const doc = document as TransitionDocument;
  if (prefersReducedMotion() || typeof doc.startViewTransition !== "function") {
    change();
    return;
  }
  let applied = false;
  const apply = () => {
    if (applied) return;
    applied = true;
    flushSync(change);
  };
  try {
    doc.startViewTransition(apply);
  } catch {
    apply();
  }
}
