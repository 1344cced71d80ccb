// The overlay window's view: a dark notch hanging from the top edge of the
// screen that shows what Select & Read is doing. It follows the status the main
// window keeps in the host (the host sends each one as it stores it, so the
// hidden page waits without a timer), can be dragged sideways, and stops the
// reading.
import { useEffect, useRef, useState, type CSSProperties, type PointerEvent } from "react";
import { CircleAlert, LoaderCircle, X } from "lucide-react";
import {
  cancelSelectReadNotch,
  currentWindowPlacement,
  getSelectReadNotch,
  HIDDEN_NOTCH,
  moveSelectReadNotch,
  onSelectReadNotchStatus,
  type NotchStatus,
} from "../host/selectRead";
import { createNotchMoveQueue, notchBarHeight, notchBarLit, notchDragTargetX, notchProgress, NOTCH_BARS } from "./notchMotion";
import "./notch.css";

const SHAPE = "M21 0 Q37 0 37 16 L37 34 Q37 62 65 62 L333 62 Q361 62 361 34 L361 16 Q361 0 377 0 Z";

interface Drag {
  pointerId: number;
  startScreenX: number;
  lastScreenX: number;
  startWindowX: number;
  scale: number;
  ready: boolean;
}

const queueNotchMove = createNotchMoveQueue(async () => (move) => moveSelectReadNotch(move.x, move.persist));

export function SelectReadNotchView() {
  const [status, setStatus] = useState<NotchStatus>(HIDDEN_NOTCH);
  const drag = useRef<Drag | null>(null);

  const endDrag = (finalScreenX: number) => {
    const current = drag.current;
    drag.current = null;
    if (current?.ready && finalScreenX !== current.startScreenX) {
      void queueNotchMove({ x: notchDragTargetX(current.startWindowX, current.startScreenX, finalScreenX, current.scale), persist: true });
    }
  };
  const endDragRef = useRef(endDrag);
  endDragRef.current = endDrag;

  useEffect(() => {
    let stopped = false;
    let heard = false;
    let unlisten: (() => void) | null = null;
    const apply = (answer: NotchStatus) => {
      if (stopped) return;
      if (answer.phase === "hidden" && drag.current) endDragRef.current(drag.current.lastScreenX);
      setStatus(answer);
    };
    // Listening first, then one look at the status stored before: an answer
    // that comes after a sent status is older than it and is dropped.
    onSelectReadNotchStatus((answer) => {
      heard = true;
      apply(answer);
    })
      .then(
        (remove) => {
          if (stopped) remove();
          else unlisten = remove;
        },
        (error: unknown) => console.error("Could not follow the Select & Read status", error),
      )
      .then(() => getSelectReadNotch())
      .then(
        (answer) => {
          if (!heard) apply(answer);
        },
        () => undefined,
      );
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, []);

  if (status.phase === "hidden") return null;

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || (event.target instanceof Element && event.target.closest("button"))) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const started: Drag = { pointerId: event.pointerId, startScreenX: event.screenX, lastScreenX: event.screenX, startWindowX: 0, scale: 1, ready: false };
    drag.current = started;
    currentWindowPlacement().then(
      ({ x, scale }) => {
        if (drag.current !== started) return;
        Object.assign(started, { startWindowX: x, scale, ready: true });
        if (started.lastScreenX !== started.startScreenX) {
          void queueNotchMove({ x: notchDragTargetX(x, started.startScreenX, started.lastScreenX, scale), persist: false });
        }
      },
      (error: unknown) => console.error("Could not read the Select & Read overlay position", error),
    );
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (!current || event.pointerId !== current.pointerId) return;
    current.lastScreenX = event.screenX;
    if (current.ready) {
      void queueNotchMove({ x: notchDragTargetX(current.startWindowX, current.startScreenX, event.screenX, current.scale), persist: false });
    }
  };

  const onPointerEnd = (event: PointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (!current || event.pointerId !== current.pointerId) return;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    endDrag(event.type === "pointercancel" ? current.lastScreenX : event.screenX);
  };

  const onStop = (event: PointerEvent<HTMLButtonElement>) => {
    event.preventDefault();
    event.stopPropagation();
    setStatus(HIDDEN_NOTCH);
    cancelSelectReadNotch().catch(() => undefined);
  };

  const { clamped, percent } = notchProgress(status.progress);
  const queued = status.queueCount > 0;
  let left;
  let centre;
  if (status.phase === "loading") {
    left = <LoaderCircle className="spin" size={17} aria-hidden="true" />;
    centre = <span className="select-read-notch-text">{status.label ? `Loading Model · ${status.label}` : "Loading Model"}</span>;
  } else if (status.phase === "error") {
    left = <CircleAlert className="select-read-notch-alert" size={17} aria-hidden="true" />;
    centre = <span className="select-read-notch-text">{status.label || "Model Not Downloaded"}</span>;
  } else {
    left = <span className="select-read-notch-percent">{`${percent}%`}</span>;
    centre = (
      <span className="select-read-notch-bars" aria-hidden="true">
        {Array.from({ length: NOTCH_BARS }, (_, index) => (
          <span
            key={index}
            className={notchBarLit(index, clamped) ? "lit" : undefined}
            style={{ "--bar-height": `${notchBarHeight(index)}px`, "--bar-index": index } as CSSProperties}
          />
        ))}
      </span>
    );
  }

  return (
    <div
      className={`select-read-notch-shell phase-${status.phase}`}
      role="status"
      aria-live="polite"
      title="Drag horizontally to move the overlay"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
    >
      <svg className="select-read-notch-shape" viewBox="0 0 398 94" preserveAspectRatio="none" aria-hidden="true">
        <defs>
          <linearGradient id="select-read-notch-fill" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stopColor="#000" />
            <stop offset="1" stopColor="#040405" />
          </linearGradient>
        </defs>
        <path d={SHAPE} fill="url(#select-read-notch-fill)" stroke="rgba(255, 255, 255, 0.02)" strokeWidth="1" />
      </svg>
      <div className={`select-read-notch-content${queued ? " queued" : ""}`}>
        <div className="select-read-notch-left">{left}</div>
        <div className="select-read-notch-centre">
          {centre}
          {queued && status.phase !== "error" ? <span className="select-read-notch-queue-count">{`${status.queueCount} queued`}</span> : null}
        </div>
        <div className="select-read-notch-right">
          <button type="button" className="select-read-notch-stop" aria-label="Stop Select & Read" title="Stop Select & Read" onPointerDown={onStop}>
            <X size={11} strokeWidth={3} />
          </button>
        </div>
      </div>
    </div>
  );
}
