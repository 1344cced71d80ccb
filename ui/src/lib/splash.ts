// The start page's splash: published by the inline script of index.html
// before the interface loads, so start-up can report its phase and hide it.

export interface StartupSplash {
  setStatus(status: string): void;
  hide(): void;
  show(): void;
}

declare global {
  interface Window {
    __QUENARI_SPLASH__?: StartupSplash;
  }
}

export function getSplash(): StartupSplash | null {
  return typeof window === "undefined" ? null : (window.__QUENARI_SPLASH__ ?? null);
}
