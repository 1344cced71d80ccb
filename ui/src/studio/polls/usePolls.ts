// The studio's polls of the running engine: its resources while anything
// shows them, MCP results to play, model download states, and the active
// model. None starts before the engine start answered its real address; each
// stops with its conditions, and answers that arrive after a stop are dropped.
// A quiet studio costs next to nothing: the resource poll slows down while the
// figures it shows stay the same and while the user rests (each new figure
// drawn costs the web view a frame of the whole window), and the MCP poll
// waits at the engine for the next result instead of asking again every second.
import { useEffect, useRef } from "react";
import { backendRequestHeaders } from "../../engine/backendFetch";
import { localBackend } from "../../engine/localBackend";
import type { ModelLibrary } from "../../engine/modelLibrary";
import type { AudioItem, ResourceReading } from "../../engine/types";
import type { ActivityWatch } from "../../lib/activity";
import { startBackoffPoll } from "../../lib/polling";
import { resourcesLookDifferent } from "../../lib/resources";
import type { RuntimeSetupStatus } from "../../runtime/runtimeSetup";
import { readMcpAnswer, type McpEventsAnswer } from "./mcpResults";

/** The pause between two MCP requests. */
export const MCP_POLL_MS = 1000;
/** How long the engine may hold an MCP request open while no result is new, in seconds (the engine allows 30). */
export const MCP_WAIT_SECONDS = 30;
/** Unchanged resource figures stretch the resource poll up to this many times its pace. */
export const RESOURCE_BACKOFF = 4;
/** Outside the resource dialog a meter must move this many points to be drawn again. */
export const RESOURCE_STEADY_POINTS = 3;
/** While the user rests, outside the resource dialog, the resources are read at most this often. */
export const RESOURCE_RESTING_MS = 60_000;

export interface PollInputs {
  baseUrl: string | null;
  resourcesWanted: boolean;
  resourcesFast: boolean;
  /** The resource dialog is open: every whole-percent change is shown, also while the user rests. */
  resourcesPrecise?: boolean;
  /** Whether someone is at the window; a return reads the resources at once. */
  activity: ActivityWatch;
  selectedModel: string;
  runtimeStatus: RuntimeSetupStatus | null;
  library: ModelLibrary;
  setResources: (reading: ResourceReading) => void;
  play: (item: AudioItem, nonce: number) => void;
}

/** Runs `tick` at once and then `ms` after each end, never two at a time; answers the stop function. A stop aborts the tick under way. */
function repeat(ms: number, tick: (signal: AbortSignal) => Promise<void>): () => void {
  const stop = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    tick(stop.signal)
      .catch(() => undefined)
      .finally(() => {
        if (!stop.signal.aborted) timer = setTimeout(run, ms);
      });
  };
  run();
  return () => {
    stop.abort();
    clearTimeout(timer);
  };
}

export function usePolls(inputs: PollInputs) {
  const {
    baseUrl,
    resourcesWanted,
    resourcesFast,
    resourcesPrecise = false,
    activity,
    selectedModel,
    runtimeStatus,
    library,
    setResources,
    play,
  } = inputs;

  // The reading last shown; one that would look the same is not drawn again.
  const shown = useRef<ResourceReading | null>(null);
  useEffect(() => {
    if (!baseUrl || !resourcesWanted) return;
    let active = true;
    shown.current = null;
    const fastMs = resourcesFast ? 1000 : 2000;
    const points = resourcesPrecise ? 1 : RESOURCE_STEADY_POINTS;
    const poll = startBackoffPoll({
      fastMs,
      slowMs: fastMs * RESOURCE_BACKOFF,
      rest: resourcesPrecise ? undefined : { ms: RESOURCE_RESTING_MS, resting: activity.resting },
      tick: async () => {
        const reading = await localBackend.resources();
        if (!active || !resourcesLookDifferent(shown.current, reading, points)) return "same";
        shown.current = reading;
        setResources(reading);
        return "changed";
      },
    });
    const stopWatching = activity.onReturn(poll.lookNow);
    return () => {
      active = false;
      stopWatching();
      poll.stop();
    };
  }, [baseUrl, resourcesWanted, resourcesFast, resourcesPrecise, activity, setResources]);

  const cursor = useRef(0);
  useEffect(() => {
    if (!baseUrl) return;
    return repeat(MCP_POLL_MS, async (signal) => {
      const response = await fetch(`${baseUrl}/v1/mcp-events?after=${cursor.current}&wait=${MCP_WAIT_SECONDS}`, {
        headers: backendRequestHeaders,
        signal,
      });
      if (!response.ok || signal.aborted) return;
      const step = readMcpAnswer(cursor.current, (await response.json()) as McpEventsAnswer);
      if (signal.aborted) return;
      cursor.current = step.cursor;
      for (const { item, sequence } of step.play) play(item, Date.now() + sequence);
    });
  }, [baseUrl, play]);

  const nativeRuntime = runtimeStatus?.hasNativeRuntime;
  const nativeTranscription = runtimeStatus?.hasNativeTranscription;
  useEffect(() => {
    if (!baseUrl) return;
    return library.startDownloadStatusPoll(activity);
  }, [baseUrl, nativeRuntime, nativeTranscription, library, activity]);

  useEffect(() => {
    if (!baseUrl) return;
    localBackend.activateModel(selectedModel).catch(() => undefined);
  }, [baseUrl, selectedModel]);
}
