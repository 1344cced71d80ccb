import { useId } from "react";
import { resolveHelpText } from "../lib/parameters";
import { HelpTip } from "./HelpTip";
import "./controls.css";

export interface CheckboxControlRowProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  helpText?: string;
}

export function CheckboxControlRow({ label, checked, onChange, helpText }: CheckboxControlRowProps) {
  const id = useId();
  const help = resolveHelpText(label, helpText);
  return (
    <div className="checkbox-control-row">
      <input id={id} type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <label htmlFor={id}>{label}</label>
      {help && <HelpTip label={`${label} help`}>{help}</HelpTip>}
    </div>
  );
}
