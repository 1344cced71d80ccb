// Runs the start-up sequence once at mount (and again after the first runtime
// installation), never two at a time, and keeps the splash in step with it.
import { useCallback, useEffect, useRef, type MutableRefObject } from "react";
import { getBackendPort } from "../../engine/backendPort";
import { localBackend } from "../../engine/localBackend";
import type { ModelLibrary } from "../../engine/modelLibrary";
import type { AppSettings } from "../../lib/appSettings";
import { getSplash } from "../../lib/splash";
import { runtimeSetupClient } from "../../runtime/runtimeSetup";
import type { RuntimeState } from "../runtime/useRuntimeState";
import { useLatest } from "../stateHelpers";
import { isStartupPending, type EngineState } from "./useEngineState";
import { runStartupSequence, type StartupOutcome } from "./startupSequence";

export interface StartupInputs {
  mounted: MutableRefObject<boolean>;
  engine: EngineState;
  runtime: RuntimeState;
  library: ModelLibrary;
  settings: AppSettings;
  updateSettings: (change: Partial<AppSettings>) => void;
  selectedVoiceId: string;
  setSelectedVoiceId: (id: string) => void;
}

export function useStartup(inputs: StartupInputs) {
  const latest = useLatest(inputs);
  const running = useRef<Promise<StartupOutcome> | null>(null);
  const startupPromise = useRef<Promise<StartupOutcome> | null>(null);

  const startLocalRuntime = useCallback((): Promise<StartupOutcome> => {
    // A run in progress is the answer: two runs would interleave their state changes.
    if (running.current) return running.current;
    const { mounted } = latest.current;
    const run = runStartupSequence({
      runtimeStatus: runtimeSetupClient.status,
      client: localBackend,
      port: getBackendPort,
      applyModelStorage: () => latest.current.library.applyModelStorage(),
      refreshModelStorage: () => latest.current.library.refreshModelStorage(),
      selections: () => {
        const { settings, selectedVoiceId } = latest.current;
        return {
          selectedModel: settings.selectedModel,
          selectedVoiceId,
          selectAndReadModel: settings.selectAndReadModel,
          selectAndReadModelVariant: settings.selectAndReadModelVariant,
          selectAndReadLanguage: settings.selectAndReadLanguage,
        };
      },
      alive: () => mounted.current,
      report: {
        runtimeStatus: (status) => latest.current.runtime.setRuntimeSetupStatus(status),
        setupRequired: (selection) => latest.current.runtime.requireSetup(selection),
        nativeUpgradeOffered: (selection) => latest.current.runtime.offerNativeUpgrade(selection, true),
        runtimeError: (message) => latest.current.engine.setRuntimeError(message),
        status: (text) => latest.current.engine.onStatus(text),
        splash: (text) => getSplash()?.setStatus(text),
        baseUrl: (url) => latest.current.engine.setBaseUrl(url),
        lists: (engines, voices) => {
          latest.current.engine.setEngines(engines);
          latest.current.engine.setVoiceList(voices);
        },
        selectedModel: (id) => latest.current.updateSettings({ selectedModel: id }),
        selectedVoice: (id) => latest.current.setSelectedVoiceId(id),
        storageUnavailable: () => latest.current.library.markStorageUsageUnavailable(),
        complete: () => latest.current.engine.setStartupComplete(true),
      },
    })
      .then((outcome) => {
        // One line in the web view's console (the host can echo it): start-up is over, and how.
        if (outcome !== "abandoned") console.info(`[studio] start-up ended: ${outcome}`);
        return outcome;
      })
      .finally(() => {
        running.current = null;
      });
    running.current = run;
    startupPromise.current = run;
    return run;
  }, [latest]);

  useEffect(() => {
    void startLocalRuntime();
  }, [startLocalRuntime]);

  useSplashCoupling(inputs.engine);
  return { startLocalRuntime, startupPromise };
}

/** While start-up is pending the splash shows the status line; then it says how it ended and fades. */
function useSplashCoupling(engine: EngineState) {
  const pending = isStartupPending(engine);
  const wasPending = useRef(true);
  useEffect(() => {
    const splash = getSplash();
    if (pending) {
      if (!wasPending.current) splash?.show();
      wasPending.current = true;
      splash?.setStatus(engine.statusMessage);
      return;
    }
    if (!wasPending.current) return;
    wasPending.current = false;
    splash?.setStatus(engine.runtimeError ? "Runtime unavailable" : "Workspace ready");
    splash?.hide();
  }, [pending, engine.statusMessage, engine.runtimeError]);
}
