// A long list drawn a slice at a time: the first rows at once, then one more
// slice after each painted frame, so that showing a book of many chapters
// never holds the window's thread for long. Another list (a new key) starts
// again from the first slice; once every row is shown, rows added later are
// shown at once.
import { useEffect, useState } from "react";

export interface Slices {
  /** Rows drawn at once: enough to fill the list's view. */
  first: number;
  /** Rows added after each frame until every row is drawn. */
  next: number;
}

export const LIST_SLICES: Slices = { first: 24, next: 24 };

interface Shown {
  key: string;
  /** Rows to draw; Infinity once every row was drawn. */
  count: number;
}

const startOf = (key: string, total: number, slices: Slices): Shown => ({
  key,
  count: total <= slices.first ? Infinity : slices.first,
});

/** Runs `then` once the next frame has been painted; answers a cancel. */
function afterNextFrame(then: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  if (typeof requestAnimationFrame !== "function") {
    timer = setTimeout(then, 0);
    return () => clearTimeout(timer!);
  }
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(then, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
  };
}

/** How many of a list's `total` rows to draw now; `key` names the list (a new key starts from the first slice). */
export function useSlicedCount(total: number, key: string, slices: Slices = LIST_SLICES): number {
  const [shown, setShown] = useState(() => startOf(key, total, slices));
  const current = shown.key === key ? shown : startOf(key, total, slices);
  if (current !== shown) setShown(current);

  useEffect(() => {
    if (current.count >= total) {
      // Rows removed while the list was still growing: it is complete now.
      if (current.count !== Infinity) setShown({ key, count: Infinity });
      return;
    }
    return afterNextFrame(() =>
      setShown((last) => {
        if (last.key !== key) return last;
        const count = last.count + slices.next;
        return { key, count: count >= total ? Infinity : count };
      }),
    );
  }, [current.count, key, total, slices.next]);

  return Math.min(total, current.count);
}
