// The small controls the settings tabs share.
import type { ReactNode } from "react";
import { HelpTip } from "../../controls/HelpTip";
import { rangePercent } from "../../lib/parameters";

function ToggleSwitch({ on, label, onChange }: { on: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      className={`toggle-switch${on ? " on" : ""}`}
      aria-pressed={on}
      aria-label={label}
      onClick={() => onChange(!on)}
    >
      <span className="toggle-switch-knob" aria-hidden="true" />
    </button>
  );
}

function RowLabel({ label, help, note }: { label: string; help?: string; note?: string }) {
  return (
    <div className="settings-row-label">
      <span className="settings-row-title">
        {label}
        {help ? <HelpTip label={`${label} help`}>{help}</HelpTip> : null}
      </span>
      {note ? <span className="settings-row-note">{note}</span> : null}
    </div>
  );
}

/** A labelled settings row with its control on the right. */
export function SettingsRow(props: { label: string; help?: string; note?: string; className?: string; children: ReactNode }) {
  return (
    <div className={props.className ? `settings-row ${props.className}` : "settings-row"}>
      <RowLabel label={props.label} help={props.help} note={props.note} />
      {props.children}
    </div>
  );
}

export function SettingsToggleRow(props: { label: string; help?: string; note?: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <SettingsRow label={props.label} help={props.help} note={props.note}>
      <ToggleSwitch on={props.on} label={props.label} onChange={props.onChange} />
    </SettingsRow>
  );
}

interface RangeProps {
  label: string;
  help?: string;
  value: number;
  min: number;
  max: number;
  step: number;
  display: string;
  onChange: (value: number) => void;
}

function RangeInput({ label, value, min, max, step, onChange }: RangeProps) {
  return (
    <input
      type="range"
      className="settings-range"
      aria-label={label}
      min={min}
      max={max}
      step={step}
      value={value}
      style={{ "--fill": `${rangePercent(value, min, max)}%` } as React.CSSProperties}
      onChange={(event) => onChange(Number(event.target.value))}
    />
  );
}

export function SettingsRangeRow(props: RangeProps & { note: string }) {
  return (
    <SettingsRow label={props.label} help={props.help} note={props.note} className="settings-range-row">
      <div className="settings-range-control">
        <span className="settings-range-value">{props.display}</span>
        <RangeInput {...props} />
      </div>
    </SettingsRow>
  );
}

export const SettingsParameterSlider = (props: RangeProps) => (
  <div className="settings-parameter-slider">
    <div className="settings-parameter-head">
      <RowLabel label={props.label} help={props.help} />
      <span className="settings-range-value">{props.display}</span>
    </div>
    <RangeInput {...props} />
  </div>
);

export function Segmented<T extends string>(props: {
  label: string;
  options: readonly { value: T; label: string }[];
  value: T;
  onChange: (value: T) => void;
}) {
  return (
    <div className="settings-segmented" role="group" aria-label={props.label}>
      {props.options.map((option) => (
        <button
          key={option.value}
          type="button"
          className={option.value === props.value ? "active" : ""}
          aria-pressed={option.value === props.value}
          onClick={() => props.onChange(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

export function SettingsSection({ title, icon, children }: { title: string; icon?: ReactNode; children: ReactNode }) {
  return (
    <section className="settings-section">
      <h3>
        {icon}
        {title}
      </h3>
      <div className="settings-card">{children}</div>
    </section>
  );
}
