import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { placeHelpCard } from "../lib/parameters";
import { GlassButton } from "./GlassButton";
import "./controls.css";

export interface HelpTipProps {
  label?: string;
  children: ReactNode;
}

interface Placement {
  open: boolean;
  top: number;
  left: number;
  measured: boolean;
}

const closed: Placement = { open: false, top: 0, left: 0, measured: false };

/** A small "?" button that toggles a help card placed beside it, inside the window. */
export function HelpTip({ label, children }: HelpTipProps) {
  const [state, setState] = useState<Placement>(closed);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  const cardId = useId();

  const place = useCallback(() => {
    const button = buttonRef.current;
    const card = cardRef.current;
    if (!button || !card) return;
    const buttonRect = button.getBoundingClientRect();
    const cardRect = card.getBoundingClientRect();
    const { top, left } = placeHelpCard(
      { top: buttonRect.top, left: buttonRect.left, width: buttonRect.width, height: buttonRect.height },
      { width: cardRect.width, height: cardRect.height },
      { width: window.innerWidth, height: window.innerHeight },
    );
    setState((current) => (current.open ? { open: true, top, left, measured: true } : current));
  }, []);

  useLayoutEffect(() => {
    if (state.open && !state.measured) place();
  }, [state.open, state.measured, place]);

  useEffect(() => {
    if (!state.open) return;
    const close = () => setState(closed);
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (buttonRef.current?.contains(target) || cardRef.current?.contains(target))) return;
      close();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    document.addEventListener("pointerdown", onPointerDown);
    document.addEventListener("keydown", onKeyDown);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
      document.removeEventListener("pointerdown", onPointerDown);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, [state.open, place]);

  return (
    <>
      <GlassButton
        ref={buttonRef}
        variant="glassIcon"
        className="help-tip-button"
        aria-label={label || "Show help"}
        aria-expanded={state.open}
        aria-controls={state.open ? cardId : undefined}
        onClick={() => setState((current) => (current.open ? closed : { ...closed, open: true }))}
      >
        ?
      </GlassButton>
      {state.open &&
        createPortal(
          <div
            ref={cardRef}
            id={cardId}
            role="tooltip"
            className="help-tip-card"
            style={{ top: state.top, left: state.left, visibility: state.measured ? "visible" : "hidden" }}
          >
            {children}
          </div>,
          document.body,
        )}
    </>
  );
}
