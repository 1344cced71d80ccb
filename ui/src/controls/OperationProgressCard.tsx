import { AudioLines, LoaderCircle } from "lucide-react";
import type { OperationProgress } from "../hooks/useOperationProgress";
import { formatClock, isLoadingModelStatus } from "../lib/parameters";
import { GlassButton } from "./GlassButton";
import { ProgressBar } from "./ProgressBar";
import "./controls.css";

export interface OperationProgressCardProps {
  status: string;
  /** Fraction done, 0 to 1. */
  progress: number;
  elapsedSeconds: number;
  etaSeconds?: number | null;
  onCancel?: () => void;
}

/** Progress of a long local operation: status, bar, elapsed time, estimate and percent. */
export function OperationProgressCard({ status, progress, elapsedSeconds, etaSeconds, onCancel }: OperationProgressCardProps) {
  const loadingModel = isLoadingModelStatus(status);
  const fraction = Number(progress);
  const percent = Math.min(100, Math.max(0, (Number.isFinite(fraction) ? fraction : 0) * 100));
  const eta = etaSeconds === null || etaSeconds === undefined ? "Calculating" : formatClock(Math.max(0, etaSeconds));
  const Icon = loadingModel ? LoaderCircle : AudioLines;

  return (
    <section className="operation-progress-card" aria-live="polite">
      <header className="operation-progress-header">
        <Icon size={16} className={loadingModel ? "spin" : undefined} aria-hidden="true" />
        <span className="operation-progress-status">{status || "Transcribing locally..."}</span>
        {onCancel && (
          <GlassButton className="operation-progress-cancel" onClick={onCancel}>
            Cancel
          </GlassButton>
        )}
      </header>
      <ProgressBar value={percent} indeterminate={loadingModel} />
      <dl className="operation-progress-figures">
        <div>
          <dt>Elapsed</dt>
          <dd>{formatClock(elapsedSeconds)}</dd>
        </div>
        <div>
          <dt>ETA</dt>
          <dd>{eta}</dd>
        </div>
        {!loadingModel && (
          <div>
            <dt>Progress</dt>
            <dd>{Math.round(percent)}%</dd>
          </div>
        )}
      </dl>
    </section>
  );
}

/** The card of the operation a page runs with `useOperationProgress`, with its cancel. */
export function RunningOperationCard({ operation }: { operation: OperationProgress }) {
  return (
    <OperationProgressCard
      status={operation.message}
      progress={operation.fraction}
      elapsedSeconds={operation.elapsed}
      etaSeconds={operation.eta}
      onCancel={operation.cancel}
    />
  );
}
