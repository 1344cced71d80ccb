import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { currentWindowLabel } from "./host/core";
import "./styles.css";

const label = currentWindowLabel();
if (label === "select-read-notch") {
  document.documentElement.classList.add("select-read-notch-document");
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App windowLabel={label} />
  </StrictMode>,
);
