import { useState, type ReactNode } from "react";
import { AlertTriangle, Check, Copy, X } from "lucide-react";
import { GlassButton } from "../controls/GlassButton";
import { friendlyErrorMessage } from "../lib/friendlyError";
import { writeClipboardText } from "./clipboard";
import "./errorNotice.css";

export interface ErrorNoticeProps {
  error: string;
  onDismiss?: () => void;
  title?: string;
  summary?: string;
  className?: string;
  children?: ReactNode;
}

/** The error panel of every page: a one-sentence summary, the raw text under technical details. */
export function ErrorNotice({
  error,
  onDismiss,
  title = "Unable to complete this action",
  summary,
  className,
  children,
}: ErrorNoticeProps) {
  const [copy, setCopy] = useState<"idle" | "copied" | "failed">("idle");
  const copyDetails = async () => setCopy((await writeClipboardText(error)) ? "copied" : "failed");
  return (
    <section className={`error-notice${className ? ` ${className}` : ""}`} aria-label={title}>
      <div className="error-notice-head">
        <span className="error-notice-icon" aria-hidden="true">
          <AlertTriangle size={18} />
        </span>
        <div className="error-notice-text" role="alert">
          <strong>{title}</strong>
          <p>{friendlyErrorMessage(summary ?? error)}</p>
        </div>
        {onDismiss ? (
          <button type="button" className="error-notice-dismiss" aria-label="Dismiss error" onClick={onDismiss}>
            <X size={16} />
          </button>
        ) : null}
      </div>
      <details className="error-notice-details">
        <summary> Technical details</summary>
        <div className="error-notice-details-body">
          <div className="error-notice-details-bar">
            <span>Include these details when reporting the issue.</span>
            <GlassButton onClick={copyDetails}>
              {copy === "copied" ? <Check size={14} /> : <Copy size={14} />}
              {copy === "copied" ? "Copied" : "Copy details"}
            </GlassButton>
          </div>
          {copy === "failed" ? <p className="error-notice-copy-failed">Could not copy. Select and copy the details below.</p> : null}
          <pre tabIndex={0}>{error}</pre>
        </div>
      </details>
      {children ? <div className="error-notice-actions">{children}</div> : null}
    </section>
  );
}
