import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { AppErrorBoundary } from "./AppErrorBoundary";
import { isNotchWindow, prepareNotchDocument } from "./interfaceRoot";
import "../styles.css";

/** Chooses this window's view and renders it into the start page's root element. The overlay
 * window loads only its own small view, so it shows as soon as the reading starts. */
export async function startInterface(): Promise<void> {
  const notch = isNotchWindow();
  if (notch) prepareNotchDocument();
  const view: ReactNode = notch
    ? await import("../notch/SelectReadNotchView").then(({ SelectReadNotchView }) => <SelectReadNotchView />)
    : await import("../studio/StudioApp").then(({ StudioApp }) => <StudioApp />);
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <AppErrorBoundary>{view}</AppErrorBoundary>
    </StrictMode>,
  );
}
