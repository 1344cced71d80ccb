// The studio's guidance and settings layers: the welcome slides, the feature
// tour and the settings dialog.
import { useCallback } from "react";
import type { Studio } from "../studio/useStudio";
import { settingsDialogProps } from "../studio/settings/settingsDialogProps";
import { SettingsDialog } from "./settings/SettingsDialog";
import { FeatureTour } from "./welcome/FeatureTour";
import { WelcomeDialog } from "./welcome/WelcomeDialog";

export function StudioDialogs({ studio }: { studio: Studio }) {
  const { navigation: nav, settingsActions: actions } = studio;
  const onNavigate = useCallback((page: string) => actions.onTourNavigate(page), [actions]);
  return (
    <>
      {nav.settingsOpen ? <SettingsDialog {...settingsDialogProps(studio)} /> : null}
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
