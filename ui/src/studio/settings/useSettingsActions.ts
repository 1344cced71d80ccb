// What the studio does for the settings dialog, the welcome slides and the
// feature tour: the launch settings, clearing local data, the storage figures
// while the dialog is open, and when the welcome and the tour show.
import { useEffect, useMemo } from "react";
import { errorMessage } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import { withViewTransition } from "../../frame/viewTransition";
import { invoke } from "../../host/core";
import { markFeatureTourSeen, markWelcomeSeen, readFeatureTourSeen } from "../../lib/appSettings";
import type { PageId } from "../../lib/vocabulary";
import type { HistoryState } from "../history/useHistory";
import type { NavigationState } from "../navigation/useNavigation";
import type { RuntimeState } from "../runtime/useRuntimeState";
import type { ModelLibrary } from "../../engine/modelLibrary";
import type { VoiceInfo } from "../../engine/types";
import { useLatest } from "../stateHelpers";
import { countOf } from "../../lib/text/counts";

interface LaunchSettings {
  startWithWindow: boolean;
  startAtLogin: boolean;
}

export interface SettingsActionInputs {
  navigation: NavigationState;
  runtime: RuntimeState;
  history: HistoryState;
  library: ModelLibrary;
  /** What the storage figures depend on: they are refreshed when these change while the dialog is open. */
  records: unknown;
  voices: readonly VoiceInfo[];
  storageRoot: string;
  onStatus: (text: string) => void;
  confirm?: (question: string) => boolean;
}

export const launchStatus = {
  window: "Quenari will show its window at launch.",
  tray: "Quenari will start minimized to the system tray.",
  login: "Quenari will launch after you sign in.",
  noLogin: "Quenari was removed from sign-in startup.",
};

export function useSettingsActions(inputs: SettingsActionInputs) {
  const latest = useLatest(inputs);
  const { navigation, library, records, voices, storageRoot } = inputs;
  const { settingsOpen } = navigation;

  // The storage figures: when the dialog opens, and while it is open whenever what they count changes.
  useEffect(() => {
    if (settingsOpen) void library.refreshStorageUsage();
  }, [settingsOpen, library, records, voices, storageRoot]);

  return useMemo(() => {
    const s = () => latest.current;
    const ask = (question: string) => (s().confirm ?? ((text: string) => globalThis.confirm(text)))(question);
    const status = (text: string) => s().onStatus(text);

    const applyLaunch = async (command: string, args: Record<string, unknown>, message: (answer: LaunchSettings) => string) => {
      const { runtime } = s();
      try {
        const answer = await invoke<LaunchSettings>(command, args);
        runtime.setLaunchSettings({ startWithWindow: answer.startWithWindow, startAtLogin: answer.startAtLogin });
        runtime.setLaunchSettingsError(null);
        status(message(answer));
      } catch (error) {
        runtime.setLaunchSettingsError(errorMessage(error));
      }
    };

    const clearHistoryNow = () => s().history.clear();

    const afterCacheCleared = () => s().library.markAllNotDownloaded();

    const startTour = () => s().navigation.setTourActive(true);

    return {
      onStartWithWindowChange: (startWithWindow: boolean) =>
        void applyLaunch("set_launch_window_mode", { startWithWindow }, (answer) =>
          answer.startWithWindow ? launchStatus.window : launchStatus.tray,
        ),
      onStartAtLoginChange: (enabled: boolean) =>
        void applyLaunch("set_launch_at_login", { enabled }, (answer) =>
          answer.startAtLogin ? launchStatus.login : launchStatus.noLogin,
        ),
      onClearHistory: () => {
        if (ask("Clear generation history?")) clearHistoryNow();
      },
      onClearGeneratedAudio: async () => {
        if (!ask("Clear generated audio files?")) return;
        try {
          const deleted = await localBackend.clearGeneratedAudio();
          s().history.forgetAudioPresence();
          await s().library.refreshStorageUsage();
          status(`Cleared ${countOf(deleted, "generated audio file")}.`);
        } catch (error) {
          status(errorMessage(error));
        }
      },
      onClearModelCache: async () => {
        if (!ask("Clear downloaded model cache?")) return;
        try {
          const deleted = await localBackend.clearModelCache();
          afterCacheCleared();
          await s().library.refreshStorageUsage();
          status(`Cleared ${countOf(deleted, "model cache item")}.`);
        } catch (error) {
          status(errorMessage(error));
        }
      },
      onClearAllLocalData: async () => {
        if (!ask("Clear history, generated audio, and downloaded model cache?")) return;
        clearHistoryNow();
        try {
          const [audio, cache] = await Promise.all([localBackend.clearGeneratedAudio(), localBackend.clearModelCache()]);
          s().history.forgetAudioPresence();
          afterCacheCleared();
          await s().library.refreshStorageUsage();
          status(`Cleared history, ${countOf(audio, "audio file")}, and ${countOf(cache, "model cache item")}.`);
        } catch (error) {
          status(errorMessage(error));
        }
      },
      onResetWelcome: () => {
        markWelcomeSeen(false);
        markFeatureTourSeen(false);
        const { navigation } = s();
        navigation.setSettingsOpen(false);
        navigation.setWelcomeOpen(true);
      },
      /** Replays the tour: the settings close and it starts at its first step. */
      onStartFeatureTour: () =>
        withViewTransition(() => {
          s().navigation.setSettingsOpen(false);
          startTour();
        }),
      onOpenShortcuts: () =>
        withViewTransition(() => {
          s().navigation.setSettingsOpen(false);
          s().navigation.setShortcutsOpen(true);
        }),
      onCloseSettings: () => withViewTransition(() => s().navigation.setSettingsOpen(false)),
      onCloseWelcome: () =>
        withViewTransition(() => {
          markWelcomeSeen(true);
          s().navigation.setWelcomeOpen(false);
          if (!readFeatureTourSeen()) startTour();
        }),
      onTourFinish: (remember: boolean) => {
        markFeatureTourSeen(remember);
        s().navigation.setTourActive(false);
      },
      onTourCloseModals: () => {
        const { navigation } = s();
        if (navigation.modelManager.open) navigation.closeModelManager();
        navigation.setSettingsOpen(false);
        navigation.setVoicePicker((current) => (current.open ? { ...current, open: false, onPick: null } : current));
        navigation.setShortcutsOpen(false);
        navigation.setResourceDialogOpen(false);
      },
      onTourNavigate: (page: string) => {
        const { navigation } = s();
        if (navigation.modelManager.open) navigation.closeModelManager();
        navigation.setSettingsOpen(false);
        navigation.setVoicePicker((current) => (current.open ? { ...current, open: false, onPick: null } : current));
        navigation.setActivePage(page as PageId);
      },
    };
  }, [latest]);
}

export type SettingsActions = ReturnType<typeof useSettingsActions>;
