// The studio's guidance and settings layers: the welcome slides, the feature
// tour and the settings dialog.
import { useCallback } from "react";
import type { Studio } from "../studio/useStudio";
import { settingsDialogProps } from "../studio/settings/settingsDialogProps";
import { SettingsDialog } from "./settings/SettingsDialog";
import { FeatureTour } from "./welcome/FeatureTour";
import { WelcomeDialog } from "./welcome/WelcomeDialog";

/** Where the Runtime tab's panel goes until the runtime settings panel is mounted here. */
function RuntimePanelMount() {
  return (
    <div className="settings-runtime-pending" data-testid="runtime-panel-mount">
      Runtime settings are not available in this build.
    </div>
  );
}

export function StudioDialogs({ studio }: { studio: Studio }) {
  const { navigation: nav, settingsActions: actions } = studio;
  const onNavigate = useCallback((page: string) => actions.onTourNavigate(page), [actions]);
  return (
    <>
      {nav.settingsOpen ? <SettingsDialog {...settingsDialogProps(studio, <RuntimePanelMount />)} /> : null}
      {nav.welcomeOpen ? <WelcomeDialog onClose={actions.onCloseWelcome} /> : null}
      <FeatureTour
        active={nav.tourActive && !nav.welcomeOpen}
        onNavigate={onNavigate}
        onFinish={actions.onTourFinish}
        onCloseModals={actions.onTourCloseModals}
      />
    </>
  );
}
