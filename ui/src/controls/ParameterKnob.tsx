import { useEffect, useRef, type CSSProperties } from "react";
import { rangePercent, resolveHelpText, snapToStep } from "../lib/parameters";
import { HelpTip } from "./HelpTip";
import "./controls.css";

export interface ParameterKnobProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  display: string;
  onChange: (value: number) => void;
  helpText?: string;
}

/** A rotary dial over an invisible range input; the mouse wheel moves it one step. */
export function ParameterKnob({ label, value, min, max, step = 0.05, display, onChange, helpText }: ParameterKnobProps) {
  const dialRef = useRef<HTMLDivElement>(null);
  const latest = useRef({ value, min, max, step, onChange });
  latest.current = { value, min, max, step, onChange };

  useEffect(() => {
    const dial = dialRef.current;
    if (!dial) return;
    // A native listener: React's wheel handlers are passive and cannot stop the page from scrolling.
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const { value: current, min: low, max: high, step: size, onChange: report } = latest.current;
      if (event.deltaY === 0) return;
      const next = Number(current) + (event.deltaY < 0 ? size : -size);
      report(snapToStep(next, low, high, size));
    };
    dial.addEventListener("wheel", onWheel, { passive: false });
    return () => dial.removeEventListener("wheel", onWheel);
  }, []);

  const percent = rangePercent(value, min, max);
  const help = resolveHelpText(label, helpText);

  return (
    <div className="parameter-knob">
      <div ref={dialRef} className="parameter-knob-dial" style={{ "--knob-percent": `${percent}%` } as CSSProperties}>
        <div className="parameter-knob-face">
          <span className="parameter-knob-pointer" style={{ transform: `rotate(${-135 + percent * 2.7}deg)` }} />
        </div>
        <input
          className="parameter-knob-input"
          type="range"
          aria-label={label}
          aria-valuetext={display}
          min={min}
          max={max}
          step={step}
          value={value}
          onChange={(event) => onChange(snapToStep(Number(event.target.value), min, max, step))}
        />
      </div>
      <div className="parameter-knob-label">
        <span>{label}</span>
        {help && <HelpTip label={`${label} help`}>{help}</HelpTip>}
      </div>
      <div className="parameter-knob-value">{display}</div>
    </div>
  );
}
