// Which view this window shows: the overlay view in window "select-read-notch"
// inside the desktop host, the studio everywhere else. Decided once per load.
import { currentWindowLabel, isDesktopApp } from "../host/core";

export const NOTCH_WINDOW = "select-read-notch";

export function isNotchWindow(): boolean {
  return isDesktopApp() && currentWindowLabel() === NOTCH_WINDOW;
}

/** The overlay's document: transparent, filling the window, without the splash. */
export function prepareNotchDocument(): void {
  document.documentElement.classList.add("select-read-notch-document");
  document.body.classList.add("startup-splash-hidden");
}
