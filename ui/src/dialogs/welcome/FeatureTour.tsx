import { useEffect, useLayoutEffect, useState } from "react";
import { createPortal } from "react-dom";
import { X, type LucideIcon } from "lucide-react";
import {
  calloutPosition,
  featureTourSteps,
  navMarkerBox,
  showsNavMarker,
  spotlightBox,
  type Box,
} from "../../lib/tour/featureTour";
import type { FeatureTourProps } from "../../studio/contract";
import * as tourIcons from "./tourIcons";
import "./welcome.css";

const icons: Record<string, LucideIcon | undefined> = tourIcons;

const MEASURE_DELAY_MS = 120;

/** The bounding rectangle of the first element whose `attribute` has the value, or none. */
function markedRect(attribute: string, value: string): Box | null {
  const element = document.querySelector(`[${attribute}="${CSS.escape(value)}"]`);
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  return { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
}

/** The bounding rectangle of the first element whose `data-tour` is the target, or none. */
export const tourTargetRect = (target: string) => markedRect("data-tour", target);

const navItemRect = (page: string) => markedRect("data-tour-nav", page);

interface Measured {
  target: Box | null;
  nav: Box | null;
  view: { width: number; height: number };
}

export function FeatureTour({ active, onNavigate, onFinish, onCloseModals }: FeatureTourProps) {
  const [index, setIndex] = useState(0);
  const [remember, setRemember] = useState(true);
  const [measured, setMeasured] = useState<Measured | null>(null);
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

  useLayoutEffect(() => {
    if (!active) return;
    setMeasured(null);
    let frame = 0;
    const measure = () => {
      frame = 0;
      setMeasured({
        target: tourTargetRect(step.target),
        nav: showsNavMarker(step) ? navItemRect(step.page) : null,
        view: { width: window.innerWidth, height: window.innerHeight },
      });
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    const timer = setTimeout(() => {
      document.querySelector(`[data-tour="${CSS.escape(step.target)}"]`)?.scrollIntoView({ block: "nearest", inline: "nearest" });
      schedule();
    }, MEASURE_DELAY_MS);
    window.addEventListener("resize", schedule);
    document.addEventListener("scroll", schedule, true);
    return () => {
      clearTimeout(timer);
      if (frame) cancelAnimationFrame(frame);
      window.removeEventListener("resize", schedule);
      document.removeEventListener("scroll", schedule, true);
    };
  }, [active, step]);

  if (!active) return null;
  const view = measured?.view ?? { width: window.innerWidth, height: window.innerHeight };
  const spot = spotlightBox(measured?.target ?? null, view);
  const callout = calloutPosition(spot, view, index === 0);
  const Icon = icons[step.icon] ?? tourIcons.Sparkles;
  const last = index === featureTourSteps.length - 1;
  const finish = () => onFinish(remember);

  return createPortal(
    <div className="tour-layer" role="dialog" aria-modal="true" aria-label="Quenari feature tour" data-step={step.id}>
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
