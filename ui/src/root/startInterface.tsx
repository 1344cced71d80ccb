import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { SelectReadNotchView } from "../notch/SelectReadNotchView";
import { StudioApp } from "../studio/StudioApp";
import { AppErrorBoundary } from "./AppErrorBoundary";
import { isNotchWindow, prepareNotchDocument } from "./interfaceRoot";
import "../styles.css";

/** Chooses this window's view and renders it into the start page's root element. */
export function startInterface(): void {
  const notch = isNotchWindow();
  if (notch) prepareNotchDocument();
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <AppErrorBoundary>{notch ? <SelectReadNotchView /> : <StudioApp />}</AppErrorBoundary>
    </StrictMode>,
  );
}
