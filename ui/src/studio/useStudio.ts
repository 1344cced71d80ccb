// `StudioApp`'s state, one hook per concern, composed: each hook owns its own
// part and reaches the others only through what is handed to it here.
import { useEffect, useRef, useState } from "react";
import { useAppSettings } from "../hooks/useAppSettings";
import { createActivityWatch } from "../lib/activity";
import { createJobStore } from "../lib/jobs/jobStore";
import { useStudioActions } from "./actions/useStudioActions";
import { useHostEvents } from "./events/useHostEvents";
import { useHistory } from "./history/useHistory";
import { useModelLibrary } from "./models/useModelLibrary";
import { useListsAfterDownloads } from "./models/useListsAfterDownloads";
import { useFrameFlags } from "./navigation/useFrameFlags";
import { useNavigation, type NavigationState } from "./navigation/useNavigation";
import { usePlayer } from "./player/usePlayer";
import { usePolls } from "./polls/usePolls";
import { useRuntimeState, useSilentUpdateCheck, type RuntimeState } from "./runtime/useRuntimeState";
import { useSelectRead } from "./selectRead/useSelectRead";
import { useSelections } from "./selections/useSelections";
import { useSettingsActions } from "./settings/useSettingsActions";
import { isStartupPending, useEngineState } from "./startup/useEngineState";
import { useStartup } from "./startup/useStartup";
import { usePageWiring } from "./pageWiring";
import { useMountedRef } from "./stateHelpers";

/**
 * A studio dialog that shows no resource figures covers the frame: the
 * sidebar's figures under its veil need not be kept current (each one drawn
 * would cost a frame of the whole window behind the dialog).
 */
function dialogCoversFrame(nav: NavigationState, runtime: Pick<RuntimeState, "nativeDialogOpen" | "updateDialogOpen">): boolean {
  return (
    nav.welcomeOpen ||
    nav.settingsOpen ||
    nav.shortcutsOpen ||
    nav.voicePicker.open ||
    nav.exportPath !== null ||
    nav.shuttingDown ||
    // The runtime offers wait while the feature tour runs.
    (!nav.tourActive && (runtime.nativeDialogOpen || runtime.updateDialogOpen))
  );
}

function useStudioCore() {
  const mounted = useMountedRef();
  const { settings, updateSettings } = useAppSettings();
  const engine = useEngineState(mounted);
  const navigation = useNavigation();
  const player = usePlayer();
  const flags = useFrameFlags();
  // The long jobs of the pages, which outlive a visit to their page.
  const [jobs] = useState(createJobStore);
  const restart = useRef<() => void>(() => undefined);
  const runtime = useRuntimeState(mounted, {
    onStatus: engine.onStatus,
    restartStartup: () => restart.current(),
    setStartupComplete: engine.setStartupComplete,
    reloadWindow: () => window.location.reload(),
  });
  const selections = useSelections(settings, updateSettings, engine.voices, runtime.runtimeSetupStatus);
  const models = useModelLibrary(runtime.runtimeSetupStatus, engine.onStatus);
  useListsAfterDownloads(models.state.records, engine.baseUrl, engine.setVoiceList, engine.setEngines);
  const startup = useStartup({
    mounted,
    engine,
    runtime,
    library: models.library,
    settings,
    updateSettings,
    selectedVoiceId: selections.selectedVoiceId,
    setSelectedVoiceId: selections.setSelectedVoiceId,
  });
  restart.current = () => void startup.startLocalRuntime();
  const history = useHistory(navigation.activePage);
  const selectRead = useSelectRead({
    settings,
    updateSettings,
    voices: engine.voices,
    favoriteVoiceIds: selections.favoriteVoiceIds,
    engines: engine.engines,
    downloadedModels: models.state.records,
    runtimeStatus: runtime.runtimeSetupStatus,
    devRuntimeSettings: runtime.devRuntimeSettings,
    startupComplete: engine.startupComplete,
    baseUrl: engine.baseUrl,
    resources: engine.resources,
    pageShown: navigation.activePage === "select-read",
    player,
    onStatus: engine.statusFrom["select-read"],
    statusLine: engine.pageStatuses["select-read"] ?? "",
    startupPromise: startup.startupPromise,
  });
  const pending = isStartupPending(engine);

  const [activity] = useState(() => createActivityWatch({ target: window, document }));
  useEffect(() => activity.listen(), [activity]);
  const resourcesWanted =
    (flags.showResourceMonitor && !dialogCoversFrame(navigation, runtime)) ||
    navigation.resourceDialogOpen ||
    navigation.modelManager.open;
  usePolls({
    baseUrl: engine.baseUrl,
    resourcesWanted,
    resourcesFast: navigation.resourceDialogOpen || navigation.activePage === "voice-changer",
    resourcesPrecise: navigation.resourceDialogOpen,
    activity,
    selectedModel: settings.selectedModel,
    runtimeStatus: runtime.runtimeSetupStatus,
    library: models.library,
    setResources: engine.setResources,
    play: player.play,
  });

  const selectReadKey = JSON.stringify([
    settings.selectAndReadGenerationDefaultsByModel[settings.selectAndReadModel as keyof typeof settings.selectAndReadGenerationDefaultsByModel],
    settings.selectAndReadEnabled,
    settings.selectAndReadLanguage,
    settings.selectAndReadModel,
    settings.selectAndReadModelVariant,
    settings.selectAndReadVoiceId,
    settings.selectAndReadSmartNumbers,
    settings.selectAndReadReadShortcut,
    settings.selectAndReadStopShortcut,
    selectRead.selectedVoice?.id ?? null,
    selectRead.readiness.ready,
  ]);
  useHostEvents(
    {
      setActivePage: navigation.setActivePage,
      openModelManager: () => navigation.openModelManager(),
      openSettings: () => navigation.setSettingsOpen(true),
      onStatus: engine.onStatus,
      onShortcutConflict: selectRead.showShortcutConflict,
      updateSettings,
      readingDriver: selectRead.driver,
      setShuttingDown: navigation.setShuttingDown,
      setInstallProgress: runtime.setInstallProgress,
      setUpdateProgress: runtime.setUpdateProgress,
      setExportPath: navigation.setExportPath,
    },
    selectReadKey,
  );

  useSilentUpdateCheck(
    runtime.checkForAppUpdate,
    engine.startupComplete && !engine.runtimeError && !runtime.setupRequired,
  );

  // The settings dialog shows the runtime status: refresh it when the dialog opens and after an installation.
  const { settingsOpen } = navigation;
  const { installBusy, refreshRuntimeStatus } = runtime;
  useEffect(() => {
    if (settingsOpen && !installBusy) void refreshRuntimeStatus();
  }, [settingsOpen, installBusy, refreshRuntimeStatus]);

  const actions = useStudioActions({
    settings,
    updateSettings,
    selections,
    navigation,
    player,
    history,
    runtime,
    downloadedModels: models.state.records,
    voices: engine.voices,
    setVoices: engine.setVoices,
    setVoiceList: engine.setVoiceList,
    autoPlayGeneratedAudio: flags.autoPlayGeneratedAudio,
    onStatus: engine.onStatus,
  });

  const settingsActions = useSettingsActions({
    navigation,
    runtime,
    history,
    library: models.library,
    records: models.state.records,
    voices: engine.voices,
    storageRoot: models.state.choice.root,
    onStatus: engine.onStatus,
  });

  return {
    settings,
    updateSettings,
    engine,
    pending,
    navigation,
    player,
    flags,
    runtime,
    selections,
    models,
    history,
    selectRead,
    actions,
    settingsActions,
    jobs,
    /** Resource readings are on their way (the chip's placeholder moves only then). */
    resourcesRead: engine.baseUrl !== null && resourcesWanted,
    startLocalRuntime: startup.startLocalRuntime,
    startupPromise: startup.startupPromise,
  };
}

/** The studio's state and actions, with the wiring that keeps what pages get stable. */
export function useStudio() {
  const core = useStudioCore();
  const wiring = usePageWiring(core);
  return { ...core, ...wiring };
}

export type StudioCore = ReturnType<typeof useStudioCore>;
export type Studio = ReturnType<typeof useStudio>;
