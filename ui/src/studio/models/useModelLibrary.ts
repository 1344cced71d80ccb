// The studio's model folder and download records as React state.
import { useEffect, useState, useSyncExternalStore } from "react";
import { localBackend } from "../../engine/localBackend";
import { ModelLibrary } from "../../engine/modelLibrary";
import type { RuntimeSetupStatus } from "../../runtime/runtimeSetup";
import { useLatest } from "../stateHelpers";

export const ENGINE_RUNNING_AGAIN = "The local speech engine is running again.";

export function useModelLibrary(runtimeStatus: RuntimeSetupStatus | null, onStatus: (text: string) => void) {
  const status = useLatest(runtimeStatus);
  const report = useLatest(onStatus);
  const [library] = useState(
    () =>
      new ModelLibrary({
        client: localBackend,
        runtimeStatus: () => status.current,
        onStatus: (text) => report.current(text),
      }),
  );
  const state = useSyncExternalStore(library.subscribe, library.getState);
  // An engine started again after it ended by itself gets the chosen model folder back before the call that started it.
  useEffect(
    () =>
      localBackend.setRestartHook(async () => {
        await library.applyModelStorage();
        report.current(ENGINE_RUNNING_AGAIN);
      }),
    [library, report],
  );
  return { library, state };
}
