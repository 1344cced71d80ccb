import { useMemo } from "react";
import { AudioPlayerBar } from "../frame/player/AudioPlayerBar";
import { StudioFrame, type FrameActions } from "../frame/StudioFrame";
import { StudioDialogLayer } from "../dialogs/StudioDialogLayer";
import { ModelEditionContext, modelEditionOf } from "../hooks/modelEdition";
import { activeModelLabel, engineDisplayNames, navPages } from "../lib/vocabulary";
import { RuntimeSetupScreen } from "../runtime/RuntimeSetupScreen";
import { audioPlayerBarProps } from "./pageProps";
import { pageViews, speechInspectorView } from "./pageViews";
import { runtimeSetupScreenProps } from "./runtime/runtimeProps";
import { useStableElement } from "./stableProps";
import { useStudio, type Studio } from "./useStudio";

function resourceModelLabel(studio: Studio): string {
  const active = studio.engine.resources?.active_model;
  if (active) return activeModelLabel(active);
  if (studio.navigation.activePage === "voice-changer") return "Chatterbox Voice Conversion";
  const model = studio.settings.selectedModel;
  return engineDisplayNames[model] ?? model;
}

/** The functions the frame calls, all of them the same for the studio's life. */
function useFrameActions(studio: Studio): FrameActions {
  const { navigation: nav, player, engine, actions, callbacks } = studio;
  return useMemo(
    () => ({
      setActivePage: nav.setActivePage,
      navigate: callbacks.navigate,
      setSidebarGroup: nav.setSidebarGroup,
      openVoiceManager: actions.openVoiceManager,
      openModelManager: nav.openModelManager,
      openModelsFromSidebar: callbacks.openModelsFromSidebar,
      openSettingsFromSidebar: callbacks.openSettingsFromSidebar,
      openResourcesFromSidebar: callbacks.openResourcesFromSidebar,
      openShortcuts: callbacks.openShortcuts,
      closeShortcuts: callbacks.closeShortcuts,
      closeExportComplete: callbacks.closeExportComplete,
      setContextMenu: nav.setContextMenu,
      closeContextMenu: callbacks.closeContextMenu,
      dismissRuntimeError: callbacks.dismissRuntimeError,
      playerCommand: player.command,
      onStatus: engine.onStatus,
    }),
    [nav.setActivePage, nav.setSidebarGroup, nav.openModelManager, nav.setContextMenu, player.command, engine.onStatus, actions, callbacks],
  );
}

/** The main window's root: the studio, or the runtime set-up screen while no runtime is installed. */
export function StudioApp() {
  const studio = useStudio();
  // A new value only when an answer changes the edition: every size label reads it.
  const { nativeRuntime, nativeTranscription } = modelEditionOf(studio.runtime.runtimeSetupStatus);
  const edition = useMemo(() => ({ nativeRuntime, nativeTranscription }), [nativeRuntime, nativeTranscription]);
  const frameActions = useFrameActions(studio);
  const { navigation: nav, engine } = studio;

  // Each part is kept as it was while its properties are equal, so a poll or the status line draws only what shows it.
  const pageId = navPages.find((entry) => entry.id === nav.activePage)?.id ?? null;
  const page = useStableElement(pageId ? pageViews[pageId]?.(studio) : null);
  const inspector = useStableElement(pageId === "speech" && !studio.pending ? speechInspectorView?.(studio) : null);
  const player = useStableElement(<AudioPlayerBar {...audioPlayerBarProps(studio)} />);

  const setup = runtimeSetupScreenProps(studio.runtime);
  if (setup) return <RuntimeSetupScreen {...setup} />;
  return (
    <ModelEditionContext.Provider value={edition}>
      <StudioFrame
        activePage={nav.activePage}
        sidebarGroup={nav.sidebarGroup}
        pending={studio.pending}
        runtimeError={engine.runtimeError}
        showResourceMonitor={studio.flags.showResourceMonitor}
        resources={engine.resources}
        resourcesWaiting={studio.resourcesRead}
        resourceModelLabel={resourceModelLabel(studio)}
        downloadedModels={studio.models.state.records}
        contextMenu={nav.contextMenu}
        shortcutsOpen={nav.shortcutsOpen}
        exportPath={nav.exportPath}
        shuttingDown={nav.shuttingDown}
        actions={frameActions}
        page={page}
        inspector={inspector}
        player={player}
      />
      <StudioDialogLayer studio={studio} />
    </ModelEditionContext.Provider>
  );
}
