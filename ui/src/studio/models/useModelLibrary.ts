// The studio's model folder and download records as React state.
import { useState, useSyncExternalStore } from "react";
import { localBackend } from "../../engine/localBackend";
import { ModelLibrary } from "../../engine/modelLibrary";
import type { RuntimeSetupStatus } from "../../runtime/runtimeSetup";
import { useLatest } from "../stateHelpers";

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
  return { library, state };
}
