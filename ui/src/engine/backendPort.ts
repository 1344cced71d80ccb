// The engine's port and its start through the desktop host. Outside the host
// (a browser preview) nothing is started and the engine is expected on the port.
import { invoke, isDesktopApp } from "../host/core";
import { safeStorage } from "../lib/safeStorage";
import { storageKeys } from "../lib/storageKeys";

export const DEFAULT_BACKEND_PORT = 18766;
const RANDOM_PORT_SPAN = 1000;

export const DESKTOP_BRIDGE_UNAVAILABLE = "The desktop bridge is unavailable in a browser preview.";

/** The engine's state as `start_backend` answers it. */
export interface BackendStatus {
  running: boolean;
  port: number;
  base_url: string;
}

export class DesktopBridgeUnavailableError extends Error {
  constructor() {
    super(DESKTOP_BRIDGE_UNAVAILABLE);
    this.name = "DesktopBridgeUnavailableError";
  }
}

/** Calls a host command; fails with a sentence about the browser preview outside the desktop host. */
export async function invokeDesktop<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isDesktopApp()) throw new DesktopBridgeUnavailableError();
  return invoke<T>(command, args);
}

/** An integer port from 1 to 65535 given as a number or text, else undefined. */
export function parsePort(value: unknown): number | undefined {
  const number = typeof value === "number" ? value : Number(String(value ?? "").trim());
  if (typeof value === "string" && value.trim() === "") return undefined;
  return Number.isInteger(number) && number >= 1 && number <= 65535 ? number : undefined;
}

export function saveBackendPort(port: number): void {
  safeStorage.setItem(storageKeys.backendPort, String(port));
}

/** The stored port, or a new random one from 18766 to 19765, stored at once so later starts agree. */
export function getBackendPort(): number {
  const stored = parsePort(safeStorage.getItem(storageKeys.backendPort));
  if (stored !== undefined) return stored;
  if (typeof window === "undefined") return DEFAULT_BACKEND_PORT;
  const port = DEFAULT_BACKEND_PORT + Math.floor(Math.random() * RANDOM_PORT_SPAN);
  saveBackendPort(port);
  return port;
}

/** Starts (or reuses) the engine on `port`; answers its base URL. */
export async function startBackend(port: number = getBackendPort()): Promise<string> {
  try {
    const status = await invokeDesktop<BackendStatus>("start_backend", { port });
    return status.base_url;
  } catch (error) {
    if (error instanceof DesktopBridgeUnavailableError) return `http://127.0.0.1:${port}`;
    throw error;
  }
}

/** Stops the engine (through the host); the next start begins afresh. */
export async function stopBackend(): Promise<void> {
  await invokeDesktop<unknown>("stop_backend");
}
