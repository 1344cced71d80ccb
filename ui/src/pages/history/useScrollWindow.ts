// The part of a long list that meets the viewport of its scrolling ancestor:
// only those rows are rendered, with the space of the others kept.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { rowWindow, type RowWindow } from "../../lib/history/historyView";

interface Viewport {
  top: number;
  height: number;
}

/** Tracks the list's viewport inside `scroller`; answers the rows to render. */
export function useScrollWindow(
  scroller: RefObject<HTMLElement | null>,
  list: RefObject<HTMLElement | null>,
  rows: number,
  pitch: number,
): RowWindow {
  const [viewport, setViewport] = useState<Viewport>({ top: 0, height: 900 });
  const frame = useRef<number | null>(null);

  const measure = useCallback(() => {
    frame.current = null;
    const scrollElement = scroller.current;
    const listElement = list.current;
    if (!scrollElement || !listElement) return;
    const offset = listElement.getBoundingClientRect().top - scrollElement.getBoundingClientRect().top;
    const next = { top: -offset, height: scrollElement.clientHeight || window.innerHeight };
    setViewport((current) =>
      Math.abs(current.top - next.top) < 1 && current.height === next.height ? current : next,
    );
  }, [scroller, list]);

  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const schedule = () => {
      if (frame.current === null) frame.current = requestAnimationFrame(measure);
    };
    element.addEventListener("scroll", schedule, { passive: true });
    window.addEventListener("resize", schedule);
    return () => {
      element.removeEventListener("scroll", schedule);
      window.removeEventListener("resize", schedule);
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    };
  }, [scroller, measure]);

  useLayoutEffect(measure, [measure, rows, pitch]);

  return rowWindow(rows, pitch, viewport.top, viewport.height);
}

/** Whether the window is at most `width` wide, following resizes. */
export function useNarrowWindow(width: number): boolean {
  const query = `(max-width: ${width}px)`;
  const [narrow, setNarrow] = useState(() => typeof window.matchMedia === "function" && window.matchMedia(query).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const list = window.matchMedia(query);
    const onChange = () => setNarrow(list.matches);
    onChange();
    list.addEventListener("change", onChange);
    return () => list.removeEventListener("change", onChange);
  }, [query]);
  return narrow;
}
