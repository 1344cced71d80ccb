import { Component, type ErrorInfo, type ReactNode } from "react";
import { AlertTriangle, RotateCcw, Trash2 } from "lucide-react";
import { safeStorage } from "../lib/safeStorage";
import { storageKeys } from "../lib/storageKeys";
import "./errorBoundary.css";

interface State {
  hasError: boolean;
  error: unknown;
  errorInfo: ErrorInfo | null;
}

function messageOf(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message || "An unexpected rendering error occurred.";
}

/** Replaces the whole interface with a recovery panel when rendering fails. */
export class AppErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { hasError: false, error: null, errorInfo: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { hasError: true, error };
  }

  componentDidCatch(error: unknown, errorInfo: ErrorInfo) {
    console.error("[Quenari ErrorBoundary caught an unhandled error]:", error, errorInfo);
    this.setState({ errorInfo });
  }

  private clearDraftAndReload = () => {
    safeStorage.removeItem(storageKeys.speechDraft);
    safeStorage.removeItem(storageKeys.voiceDesignDraft);
    window.location.reload();
  };

  render() {
    if (!this.state.hasError) return this.props.children;
    const message = messageOf(this.state.error);
    const storageTrouble = /quota|storage/i.test(message);
    return (
      <div className="error-boundary" role="alert">
        <div className="error-boundary-panel">
          <div className="error-boundary-head">
            <span className="error-boundary-icon" aria-hidden="true">
              <AlertTriangle size={22} />
            </span>
            <div>
              <h1>Something went wrong</h1>
              <p>
                {storageTrouble
                  ? "Local storage capacity was exceeded by large text or history data."
                  : "The interface encountered an unexpected state and paused to protect your data."}
              </p>
            </div>
          </div>
          <pre className="error-boundary-message">{message}</pre>
          <div className="error-boundary-actions">
            <button type="button" className="error-boundary-button" onClick={this.clearDraftAndReload}>
              <Trash2 size={14} aria-hidden="true" />
              Clear Draft &amp; Reload
            </button>
            <button type="button" className="error-boundary-button accent" onClick={() => window.location.reload()}>
              <RotateCcw size={14} aria-hidden="true" />
              Reload Workspace
            </button>
          </div>
        </div>
      </div>
    );
  }
}
