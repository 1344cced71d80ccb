import { resolveHelpText } from "../lib/parameters";
import { HelpTip } from "./HelpTip";
import "./controls.css";

export interface ParameterSliderProps {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  display: string;
  onChange: (value: number) => void;
  helpText?: string;
}

/** One row: label with its help tip, a range input and the value as text. */
export function ParameterSlider({ label, min, max, step, value, display, onChange, helpText }: ParameterSliderProps) {
  const help = resolveHelpText(label, helpText);
  return (
    <div className="parameter-slider">
      <div className="parameter-slider-label">
        <span>{label}</span>
        {help && <HelpTip label={`${label} help`}>{help}</HelpTip>}
      </div>
      <input
        type="range"
        aria-label={label}
        aria-valuetext={display}
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(event) => onChange(Number(event.target.value))}
      />
      <span className="parameter-slider-value">{display}</span>
    </div>
  );
}
