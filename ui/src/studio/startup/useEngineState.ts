// The studio's connection to the engine: its address once started, the engine
// and voice lists, the start-up state and the status line.
import { useCallback, useMemo, type MutableRefObject } from "react";
import type { EngineInfo, ResourceReading, VoiceInfo, VoiceList } from "../../engine/types";
import { useGuardedState } from "../stateHelpers";

export const INITIAL_STATUS = "Starting local runtime...";

/** The pages whose own view shows the status of their own work, beside the studio's status line. */
export type StatusSource = "speech" | "select-read";

/**
 * Tells a status of one page's work: on the status line, and as that page's own
 * status. With `replacing`, the status line changes only while it still shows
 * that text (a newer status of other work stays).
 */
export type StatusReporter = (text: string, replacing?: string) => void;

export function useEngineState(mounted: MutableRefObject<boolean>) {
  // Null until the engine start has answered its real address: nothing talks to the engine before that.
  const [baseUrl, setBaseUrl] = useGuardedState<string | null>(null, mounted);
  const [engines, setEngines] = useGuardedState<EngineInfo[]>([], mounted);
  const [voices, setVoices] = useGuardedState<VoiceInfo[]>([], mounted);
  // The engine's word on a voice library file it could not read, from the latest voice list.
  const [voiceLibraryNotice, setVoiceLibraryNotice] = useGuardedState<string | null>(null, mounted);
  const [runtimeError, setRuntimeError] = useGuardedState<string | null>(null, mounted);
  const [statusMessage, setStatusMessage] = useGuardedState(INITIAL_STATUS, mounted);
  const [pageStatuses, setPageStatuses] = useGuardedState<Partial<Record<StatusSource, string>>>({}, mounted);
  const statusFrom = useMemo(() => {
    const reporter =
      (source: StatusSource): StatusReporter =>
      (text, replacing) => {
        setStatusMessage((line) => (replacing === undefined || line === replacing ? text : line));
        setPageStatuses((current) => (current[source] === text ? current : { ...current, [source]: text }));
      };
    return { speech: reporter("speech"), "select-read": reporter("select-read") } satisfies Record<StatusSource, StatusReporter>;
  }, [setStatusMessage, setPageStatuses]);
  const [startupComplete, setStartupComplete] = useGuardedState(false, mounted);
  const [resources, setResources] = useGuardedState<ResourceReading | null>(null, mounted);
  const setVoiceList = useCallback(
    (list: VoiceList) => {
      setVoices(list.voices);
      setVoiceLibraryNotice(list.libraryNotice);
    },
    [setVoices, setVoiceLibraryNotice],
  );
  return {
    baseUrl,
    setBaseUrl,
    engines,
    setEngines,
    voices,
    setVoices,
    voiceLibraryNotice,
    setVoiceList,
    runtimeError,
    setRuntimeError,
    statusMessage,
    onStatus: setStatusMessage as (text: string) => void,
    /** The last status of each page's own work (none before its first). */
    pageStatuses,
    statusFrom,
    startupComplete,
    setStartupComplete,
    resources,
    setResources,
  };
}

export type EngineState = ReturnType<typeof useEngineState>;

/** Start-up is pending until it ended ready, with set-up required, or failed. */
export function isStartupPending(engine: Pick<EngineState, "runtimeError" | "startupComplete">): boolean {
  return !engine.runtimeError && !engine.startupComplete;
}
