// Studio operations on the engine process itself: moving it to another port
// (from the Local API page) and clearing its model memory (from the tray).
// Both report on the studio's status line and never throw.
import { retryAsync } from "../lib/retry";
import { parsePort, saveBackendPort } from "./backendPort";
import type { LocalBackendClient } from "./localBackend";
import type { EngineInfo, VoiceList } from "./types";

export const INVALID_PORT_MESSAGE = "Choose a Local API port between 1 and 65535.";

export interface PortChangeContext {
  client: Pick<LocalBackendClient, "start" | "models" | "voiceList">;
  onStatus: (text: string) => void;
  setRuntimeError: (message: string | null) => void;
  setBaseUrl: (url: string) => void;
  setEngines: (engines: EngineInfo[]) => void;
  setVoiceList: (list: VoiceList) => void;
  retry?: <T>(operation: () => Promise<T>, tries?: number) => Promise<T>;
}

/** Restarts the engine on the entered port and reloads the engine and voice lists. */
export async function changeBackendPort(context: PortChangeContext, value: unknown): Promise<void> {
  const port = parsePort(value);
  if (port === undefined) {
    context.setRuntimeError(INVALID_PORT_MESSAGE);
    return;
  }
  const retry = context.retry ?? retryAsync;
  context.setRuntimeError(null);
  context.onStatus("Restarting local runtime...");
  try {
    saveBackendPort(port);
    context.setBaseUrl(await context.client.start(port));
    const [engines, voices] = await Promise.all([
      retry(() => context.client.models(), 8),
      retry(() => context.client.voiceList(), 8),
    ]);
    context.setEngines(engines);
    context.setVoiceList(voices);
    context.onStatus("Ready");
  } catch (error) {
    context.setRuntimeError(error instanceof Error ? error.message : String(error));
    context.onStatus("Runtime unavailable");
  }
}

/** The tray's "clear model memory": asks the engine to unload what it holds. */
export async function clearModelMemory(
  client: Pick<LocalBackendClient, "unloadRuntime">,
  onStatus: (text: string) => void,
): Promise<void> {
  onStatus("Clearing model memory...");
  try {
    await client.unloadRuntime();
    onStatus("Model memory cleared.");
  } catch (error) {
    onStatus(error instanceof Error && error.message ? error.message : "Could not clear model memory.");
  }
}
