import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { currentWindowLabel } from "./host/core";
import "./styles.css";

const label = currentWindowLabel();
if (label === "select-read-notch") {
  // The overlay window never shows the splash; its document is transparent.
  document.documentElement.classList.add("select-read-notch-document");
  document.body.classList.add("startup-splash-hidden");
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App windowLabel={label} />
  </StrictMode>,
);
