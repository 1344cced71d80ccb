// The desktop host injects one object into every page it serves from its own
// scheme. Outside the host (a plain browser, the preview server) it is absent.

export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface QuenariInternals {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: HostEvent) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  metadata: { currentWindow: { label: string } };
}

declare global {
  interface Window {
    __QUENARI_INTERNALS__?: QuenariInternals;
  }
}

export function hostInternals(): QuenariInternals | undefined {
  return typeof window === "undefined" ? undefined : window.__QUENARI_INTERNALS__;
}
