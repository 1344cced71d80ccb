import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppErrorBoundary } from "./root/AppErrorBoundary";
import { isNotchWindow, prepareNotchDocument } from "./root/interfaceRoot";
import { StudioApp } from "./studio/StudioApp";
import "./styles.css";

/** The overlay window's view arrives with Select & Read; until then the overlay stays empty. */
function SelectReadNotchView() {
  return null;
}

const notch = isNotchWindow();
if (notch) prepareNotchDocument();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppErrorBoundary>{notch ? <SelectReadNotchView /> : <StudioApp />}</AppErrorBoundary>
  </StrictMode>,
);
