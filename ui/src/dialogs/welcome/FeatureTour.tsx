import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { X, type LucideIcon } from "lucide-react";
import {
  calloutPosition,
  featureTourSteps,
  navMarkerBox,
  showsNavMarker,
  spotlightBox,
  type Box,
  type TourStep,
} from "../../lib/tour/featureTour";
import type { FeatureTourProps } from "../../studio/contract";
import * as tourIcons from "./tourIcons";
import "./welcome.css";

const icons: Record<string, LucideIcon | undefined> = tourIcons;

const MEASURE_DELAY_MS = 120;

const tourElement = (attribute: string, value: string) => document.querySelector(`[${attribute}="${CSS.escape(value)}"]`);

function boxOf(element: Element | null): Box | null {
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  return { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
}

/** The bounding rectangle of the first element whose `data-tour` is the target, or none. */
export const tourTargetRect = (target: string) => boxOf(tourElement("data-tour", target));

interface Measured {
  target: Box | null;
  nav: Box | null;
  view: { width: number; height: number };
}

const sameBox = (a: Box | null, b: Box | null) =>
  a === b || (!!a && !!b && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height);

const sameMeasure = (a: Measured | null, b: Measured) =>
  !!a && sameBox(a.target, b.target) && sameBox(a.nav, b.nav) && a.view.width === b.view.width && a.view.height === b.view.height;

/** Attributes whose change can move, show or hide a target. */
const LAYOUT_ATTRIBUTES = ["class", "style", "hidden", "data-tour", "data-tour-nav"];

/**
 * Measures the step's target (and its sidebar item) 120 ms after the step
 * begins, and again whenever it can have moved: the page changed (a page that
 * loads later brings its target then), the target changed size, the window was
 * resized, something scrolled, or an animation or transition ended. The
 * target is scrolled into view once, when it is first found. Nothing runs
 * while nothing changes; the watch ends with the step. Changes inside the
 * tour's own layer are not watched.
 */
function watchTarget(step: TourStep, layer: () => Element | null, onMeasured: (measured: Measured) => void): () => void {
  let started = false;
  let frame = 0;
  let watched: Element | null = null;
  let scrolledTo: Element | null = null;
  const outsideLayer = (node: EventTarget | Node | null) => !(node instanceof Node && layer()?.contains(node));

  const resizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => schedule());
  const measure = () => {
    frame = 0;
    const target = tourElement("data-tour", step.target);
    if (target !== watched) {
      if (watched) resizes?.unobserve(watched);
      if (target) resizes?.observe(target);
      watched = target;
    }
    if (target && target !== scrolledTo) {
      scrolledTo = target;
      target.scrollIntoView({ block: "nearest", inline: "nearest" });
    }
    onMeasured({
      target: boxOf(target),
      nav: showsNavMarker(step) ? boxOf(tourElement("data-tour-nav", step.page)) : null,
      view: { width: window.innerWidth, height: window.innerHeight },
    });
  };
  const schedule = () => {
    if (started && !frame) frame = requestAnimationFrame(measure);
  };
  const onEvent = (event: Event) => {
    if (outsideLayer(event.target)) schedule();
  };

  const mutations = new MutationObserver((records) => {
    if (records.some((record) => outsideLayer(record.target))) schedule();
  });
  mutations.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: LAYOUT_ATTRIBUTES });
  const timer = setTimeout(() => {
    started = true;
    schedule();
  }, MEASURE_DELAY_MS);
  window.addEventListener("resize", schedule);
  document.addEventListener("scroll", onEvent, true);
  document.addEventListener("animationend", onEvent, true);
  document.addEventListener("transitionend", onEvent, true);
  return () => {
    clearTimeout(timer);
    if (frame) cancelAnimationFrame(frame);
    mutations.disconnect();
    resizes?.disconnect();
    window.removeEventListener("resize", schedule);
    document.removeEventListener("scroll", onEvent, true);
    document.removeEventListener("animationend", onEvent, true);
    document.removeEventListener("transitionend", onEvent, true);
  };
}

export function FeatureTour({ active, onNavigate, onFinish, onCloseModals }: FeatureTourProps) {
  const [index, setIndex] = useState(0);
  const [remember, setRemember] = useState(true);
  const [measured, setMeasured] = useState<Measured | null>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  const step = featureTourSteps[index];

  useEffect(() => {
    if (active) return;
    setIndex(0);
    setRemember(true);
    setMeasured(null);
  }, [active]);

  // While the tour runs the studio stays on the step's page with its dialogs closed.
  useEffect(() => {
    if (!active) return;
    onCloseModals();
    if (step.page) onNavigate(step.page);
  });

  // The spotlight follows the step's target from when it appears until the step ends.
  useLayoutEffect(() => {
    if (!active) return;
    setMeasured(null);
    return watchTarget(step, () => layerRef.current, (next) =>
      setMeasured((current) => (sameMeasure(current, next) ? current : next)),
    );
  }, [active, step]);

  if (!active) return null;
  const view = measured?.view ?? { width: window.innerWidth, height: window.innerHeight };
  const spot = spotlightBox(measured?.target ?? null, view);
  const callout = calloutPosition(spot, view, index === 0);
  const Icon = icons[step.icon] ?? tourIcons.Sparkles;
  const last = index === featureTourSteps.length - 1;
  const finish = () => onFinish(remember);

  return createPortal(
    <div ref={layerRef} className="tour-layer" role="dialog" aria-modal="true" aria-label="Quenari feature tour" data-step={step.id}>
      <div className={`tour-dimmer${spot ? "" : " dark"}`} />
      {spot ? (
        <div
          className="tour-spotlight"
          style={{ left: spot.left, top: spot.top, width: spot.width, height: spot.height, "--tour-tone": step.tone } as React.CSSProperties}
        />
      ) : null}
      {measured?.nav ? (
        <div className="tour-nav-marker" style={{ ...navMarkerBox(measured.nav), "--tour-tone": step.tone } as React.CSSProperties} />
      ) : null}
      <div
        className="tour-callout"
        style={{ left: callout.left, top: callout.top, width: callout.width, "--tour-tone": step.tone } as React.CSSProperties}
      >
        <div className="tour-callout-head">
          <span className="tour-icon" aria-hidden="true">
            <Icon size={18} />
          </span>
          <h3>{step.title}</h3>
          <button type="button" className="tour-close" aria-label="Close tour" onClick={finish}>
            <X size={16} />
          </button>
        </div>
        <p>{step.message}</p>
        {index === 0 ? (
          <label className="tour-remember">
            <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} />
            Don&apos;t show this tour again
          </label>
        ) : null}
        <footer className="tour-footer">
          <span className="tour-count">
            {index + 1} / {featureTourSteps.length}
          </span>
          <button type="button" className="tour-skip" onClick={finish}>
            Skip Tour
          </button>
          {index > 0 ? (
            <button type="button" className="tour-back" onClick={() => setIndex(index - 1)}>
              Back
            </button>
          ) : null}
          <button type="button" className="tour-next" onClick={last ? finish : () => setIndex(index + 1)}>
            {last ? "Finish" : "Next"}
          </button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
