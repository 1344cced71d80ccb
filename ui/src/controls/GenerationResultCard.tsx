import { CheckCircle2, Download, FileText, Play, ScanSearch, X, Layers } from "lucide-react";
import { GlassButton } from "./GlassButton";
import { ProgressBar } from "./ProgressBar";
import type { AudioItem } from "../engine/types";
import { ErrorNotice } from "../frame/ErrorNotice";
import { formatClock } from "../lib/parameters";
import "./generationResult.css";

export interface GenerationResultCardProps {
  busy: boolean;
  result: AudioItem | null;
  status: string;
  error: string;
  elapsedSeconds?: number;
  etaSeconds?: number | null;
  etaLearning?: boolean;
  completedDurationSeconds?: number | null;
  progressValue?: number;
  progressLabel?: string | null;
  onCancel?: () => void;
  onPlay?: () => void;
  onExport?: () => void;
  onExportAll?: () => void;
  onGenerateSrt?: () => void;
  onValidate?: () => void;
  onDismiss?: () => void;
}

const LOADING_MODEL = "Loading Model";

/** A result pill's text: the measured duration, else the item's, else "Ready". */
export function resultDurationText(completed: number | null | undefined, result: AudioItem | null): string {
  const seconds = completed ?? (typeof result?.duration_seconds === "number" ? result.duration_seconds : null);
  return seconds === null || !Number.isFinite(seconds) ? "Ready" : `${seconds.toFixed(2)}s`;
}

/** Progress of a running generation, its result, its error, or the idle hint. */
export function GenerationResultCard(props: GenerationResultCardProps) {
  const { busy, result, status, error } = props;
  if (busy) {
    const loadingModel = status === LOADING_MODEL;
    const eta = props.etaLearning
      ? "Learning"
      : props.etaSeconds === null || props.etaSeconds === undefined
        ? "Calculating"
        : formatClock(Math.max(0, props.etaSeconds));
    return (
      <section className="result-card result-card-busy" aria-live="polite" data-state="generating">
        <header className="result-card-header">
          <span className="result-card-status">{status || "Generating audio..."}</span>
          {props.onCancel ? <GlassButton onClick={props.onCancel}>Cancel</GlassButton> : null}
        </header>
        <ProgressBar value={props.progressValue ?? 0} indeterminate={loadingModel} />
        <dl className="result-card-stats">
          <div>
            <dt>Elapsed</dt>
            <dd>{formatClock(props.elapsedSeconds ?? 0)}</dd>
          </div>
          <div>
            <dt>ETA</dt>
            <dd>{eta}</dd>
          </div>
          {props.progressLabel && !loadingModel ? (
            <div>
              <dt>Chunks</dt>
              <dd>{props.progressLabel}</dd>
            </div>
          ) : null}
        </dl>
      </section>
    );
  }
  if (result) {
    return (
      <section className="result-card result-card-done" data-state="result">
        <header className="result-card-header">
          <CheckCircle2 size={18} className="result-card-check" aria-hidden="true" />
          <span className="result-card-title">Generation complete!</span>
          <span className="result-card-pill">{resultDurationText(props.completedDurationSeconds, result)}</span>
        </header>
        <div className="result-card-actions">
          {props.onPlay ? (
            <GlassButton variant="glassPrimary" onClick={props.onPlay}>
              <Play size={14} /> Play
            </GlassButton>
          ) : null}
          {props.onExport ? (
            <GlassButton onClick={props.onExport}>
              <Download size={14} /> Export
            </GlassButton>
          ) : null}
          {props.onExportAll ? (
            <GlassButton onClick={props.onExportAll}>
              <Layers size={14} /> Export All
            </GlassButton>
          ) : null}
          {props.onGenerateSrt ? (
            <GlassButton onClick={props.onGenerateSrt}>
              <FileText size={14} /> Generate SRT
            </GlassButton>
          ) : null}
          {props.onValidate ? (
            <GlassButton onClick={props.onValidate}>
              <ScanSearch size={14} /> Validate Output
            </GlassButton>
          ) : null}
          {props.onDismiss ? (
            <GlassButton onClick={props.onDismiss}>
              <X size={14} /> Dismiss
            </GlassButton>
          ) : null}
        </div>
      </section>
    );
  }
  if (error) {
    return (
      <div className="result-card-error" data-state="error">
        <ErrorNotice title="Generation could not be completed" error={error} onDismiss={props.onDismiss} />
      </div>
    );
  }
  return (
    <section className="result-card result-card-idle" data-state="idle">
      <p>{status === "Ready" ? "Click Generate to start the AI generation process." : status}</p>
    </section>
  );
}
