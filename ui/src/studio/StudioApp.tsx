import { StudioFrame } from "../frame/StudioFrame";
import { RuntimeSetupScreen } from "../runtime/RuntimeSetupScreen";
import { runtimeSetupScreenProps } from "./runtime/runtimeProps";
import { useStudio } from "./useStudio";

/** The main window's root: the studio, or the runtime set-up screen while no runtime is installed. */
export function StudioApp() {
  const studio = useStudio();
  const setup = runtimeSetupScreenProps(studio.runtime);
  if (setup) return <RuntimeSetupScreen {...setup} />;
  return <StudioFrame studio={studio} />;
}
