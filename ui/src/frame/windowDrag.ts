// Window moves from drag regions (title bar, brand row): a primary-button
// press outside controls starts the framework's drag; a double click toggles
// maximised. Outside the desktop host nothing happens.
import type { MouseEvent } from "react";
import { invoke, isDesktopApp } from "../host/core";

const CONTROLS = "button, input, select, textarea, a, [role='button']";

function onControl(event: MouseEvent): boolean {
  return event.target instanceof Element && event.target.closest(CONTROLS) !== null;
}

export const dragRegionHandlers = {
  onMouseDown(event: MouseEvent) {
    if (event.button !== 0 || event.detail > 1 || !isDesktopApp() || onControl(event)) return;
    invoke("plugin:window|start_dragging").catch(() => undefined);
  },
  onDoubleClick(event: MouseEvent) {
    if (!isDesktopApp() || onControl(event)) return;
    invoke("plugin:window|toggle_maximize").catch(() => undefined);
  },
};
