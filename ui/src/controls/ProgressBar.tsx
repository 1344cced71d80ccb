import "./controls.css";

export interface ProgressBarProps {
  value?: number;
  indeterminate?: boolean;
  className?: string;
  showLabel?: boolean;
}

export function ProgressBar({ value, indeterminate = false, className, showLabel = true }: ProgressBarProps) {
  const numeric = Number(value ?? 0);
  const percent = Math.min(100, Math.max(0, Number.isFinite(numeric) ? numeric : 0));
  const rounded = Math.round(percent);
  const classes = ["progress-bar", indeterminate ? "is-indeterminate" : "", className ?? ""].filter(Boolean).join(" ");
  return (
    <div
      className={classes}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : rounded}
    >
      <div className="progress-bar-fill" style={indeterminate ? undefined : { width: `${percent}%` }} />
      {showLabel && !indeterminate && <span className="progress-bar-label">{rounded}%</span>}
    </div>
  );
}
