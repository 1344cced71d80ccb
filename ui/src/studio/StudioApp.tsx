import { useMemo } from "react";
import { StudioFrame } from "../frame/StudioFrame";
import { ModelEditionContext, modelEditionOf } from "../hooks/modelEdition";
import { RuntimeSetupScreen } from "../runtime/RuntimeSetupScreen";
import { runtimeSetupScreenProps } from "./runtime/runtimeProps";
import { useStudio } from "./useStudio";

/** The main window's root: the studio, or the runtime set-up screen while no runtime is installed. */
export function StudioApp() {
  const studio = useStudio();
  // A new value only when an answer changes the edition: every size label reads it.
  const { nativeRuntime, nativeTranscription } = modelEditionOf(studio.runtime.runtimeSetupStatus);
  const edition = useMemo(() => ({ nativeRuntime, nativeTranscription }), [nativeRuntime, nativeTranscription]);
  const setup = runtimeSetupScreenProps(studio.runtime);
  if (setup) return <RuntimeSetupScreen {...setup} />;
  return (
    <ModelEditionContext.Provider value={edition}>
      <StudioFrame studio={studio} />
    </ModelEditionContext.Provider>
  );
}
