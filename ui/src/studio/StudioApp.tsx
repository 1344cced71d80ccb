import { StudioFrame } from "../frame/StudioFrame";
import { RuntimeSetupScreen } from "../runtime/RuntimeSetupScreen";
import { useStudio } from "./useStudio";

/** The main window's root: the studio, or the runtime set-up screen while no runtime is installed. */
export function StudioApp() {
  const studio = useStudio();
  const { runtime } = studio;
  if (runtime.setupRequired && runtime.runtimeSetupStatus) {
    return (
      <RuntimeSetupScreen
        status={runtime.runtimeSetupStatus}
        selection={runtime.runtimeSelection}
        onSelectionChange={runtime.setRuntimeSelection}
        busy={runtime.installBusy}
        cancelling={runtime.installCancelling}
        error={runtime.installError}
        progress={runtime.installProgress}
        onInstall={() => void runtime.installRuntimeAction()}
        onRefresh={() => void runtime.refreshRuntimeStatus()}
        onCancel={() => void runtime.cancelRuntimeDownloadAction()}
      />
    );
  }
  return <StudioFrame studio={studio} />;
}
