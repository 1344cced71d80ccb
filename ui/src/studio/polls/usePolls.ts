// The studio's polls of the running engine: its resources while anything
// shows them, MCP results to play, model download states, and the active
// model. None starts before the engine start answered its real address; each
// stops with its conditions, and answers that arrive after a stop are dropped.
import { useEffect, useRef } from "react";
import { backendRequestHeaders } from "../../engine/backendFetch";
import { localBackend } from "../../engine/localBackend";
import type { ModelLibrary } from "../../engine/modelLibrary";
import type { AudioItem, ResourceReading } from "../../engine/types";
import { keepIfEqual } from "../../lib/jsonEqual";
import type { RuntimeSetupStatus } from "../../runtime/runtimeSetup";
import { readMcpAnswer, type McpEventsAnswer } from "./mcpResults";

export const MCP_POLL_MS = 1000;

export interface PollInputs {
  baseUrl: string | null;
  resourcesWanted: boolean;
  resourcesFast: boolean;
  selectedModel: string;
  runtimeStatus: RuntimeSetupStatus | null;
  library: ModelLibrary;
  setResources: (update: ResourceReading | ((shown: ResourceReading | null) => ResourceReading | null)) => void;
  play: (item: AudioItem, nonce: number) => void;
}

/** Runs `tick` at once and then every `ms`, never two at a time; answers the stop function. */
function repeat(ms: number, tick: (active: () => boolean) => Promise<void>): () => void {
  let active = true;
  let busy = false;
  const run = () => {
    if (busy) return;
    busy = true;
    tick(() => active)
      .catch(() => undefined)
      .finally(() => {
        busy = false;
      });
  };
  run();
  const timer = setInterval(run, ms);
  return () => {
    active = false;
    clearInterval(timer);
  };
}

export function usePolls(inputs: PollInputs) {
  const { baseUrl, resourcesWanted, resourcesFast, selectedModel, runtimeStatus, library, setResources, play } = inputs;

  useEffect(() => {
    if (!baseUrl || !resourcesWanted) return;
    return repeat(resourcesFast ? 1000 : 2000, async (active) => {
      const reading = await localBackend.resources();
      // A reading equal to the one shown changes nothing on screen.
      if (active()) setResources((shown) => keepIfEqual(shown, reading));
    });
  }, [baseUrl, resourcesWanted, resourcesFast, setResources]);

  const cursor = useRef(0);
  useEffect(() => {
    if (!baseUrl) return;
    return repeat(MCP_POLL_MS, async (active) => {
      const response = await fetch(`${baseUrl}/v1/mcp-events?after=${cursor.current}`, {
        headers: backendRequestHeaders,
      });
      if (!response.ok || !active()) return;
      const step = readMcpAnswer(cursor.current, (await response.json()) as McpEventsAnswer);
      if (!active()) return;
      cursor.current = step.cursor;
      for (const { item, sequence } of step.play) play(item, Date.now() + sequence);
    });
  }, [baseUrl, play]);

  const nativeRuntime = runtimeStatus?.hasNativeRuntime;
  const nativeTranscription = runtimeStatus?.hasNativeTranscription;
  useEffect(() => {
    if (!baseUrl) return;
    return library.startDownloadStatusPoll();
  }, [baseUrl, nativeRuntime, nativeTranscription, library]);

  useEffect(() => {
    if (!baseUrl) return;
    localBackend.activateModel(selectedModel).catch(() => undefined);
  }, [baseUrl, selectedModel]);
}
