// The studio's connection to the engine: its address once started, the engine
// and voice lists, the start-up state and the status line.
import { useCallback, type MutableRefObject } from "react";
import type { EngineInfo, ResourceReading, VoiceInfo, VoiceList } from "../../engine/types";
import { useGuardedState } from "../stateHelpers";

export const INITIAL_STATUS = "Starting local runtime...";

export function useEngineState(mounted: MutableRefObject<boolean>) {
  // Null until the engine start has answered its real address: nothing talks to the engine before that.
  const [baseUrl, setBaseUrl] = useGuardedState<string | null>(null, mounted);
  const [engines, setEngines] = useGuardedState<EngineInfo[]>([], mounted);
  const [voices, setVoices] = useGuardedState<VoiceInfo[]>([], mounted);
  // The engine's word on a voice library file it could not read, from the latest voice list.
  const [voiceLibraryNotice, setVoiceLibraryNotice] = useGuardedState<string | null>(null, mounted);
  const [runtimeError, setRuntimeError] = useGuardedState<string | null>(null, mounted);
  const [statusMessage, setStatusMessage] = useGuardedState(INITIAL_STATUS, mounted);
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
