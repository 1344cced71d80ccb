// The studio's runtime, update and launch state: the runtime status, the
// set-up screen and the native-runtime offer, a runtime installation with its
// progress, the removal of an older runtime, the update check and the update
// installation, the developer runtime settings and the launch settings.
import { useCallback, useEffect, useRef, type MutableRefObject } from "react";
import { stopBackend } from "../../engine/backendPort";
import { errorMessage } from "../../engine/errors";
import { invoke, isDesktopApp } from "../../host/core";
import { safeStorage } from "../../lib/safeStorage";
import { getSplash } from "../../lib/splash";
import { storageKeys } from "../../lib/storageKeys";
import {
  appUpdateClient,
  devRuntimeClient,
  INSTALL_CANCELLED,
  runtimeSetupClient,
  runtimeUpdatedStatus,
  type AppUpdateInfo,
  type AppUpdateProgress,
  type DevRuntimeSettings,
  type InstallProgress,
  type RuntimeSetupStatus,
} from "../../runtime/runtimeSetup";
import { useGuardedState, useLatest } from "../stateHelpers";

export const INSTALL_INCOMPLETE = "Runtime installation did not complete. Try again after checking your connection.";
export const INSTALL_PAST_CANCEL = "The download has finished. Quenari is completing installation.";
export const UPDATE_CANCELLED = "Update download cancelled.";
export const UPDATE_PAST_CANCEL = "The update has started installing and can no longer be cancelled.";

interface LaunchSettings {
  startWithWindow: boolean;
  startAtLogin: boolean;
}

export interface RuntimeHooks {
  onStatus: (text: string) => void;
  /** Start-up again after the first installation (set-up required is cleared first). */
  restartStartup: () => void;
  setStartupComplete: (complete: boolean) => void;
  /** Loads the interface afresh (after a runtime changed under the running engine). */
  reloadWindow: () => void;
}

export function useRuntimeState(mounted: MutableRefObject<boolean>, hooks: RuntimeHooks) {
  const [runtimeSetupStatus, setRuntimeSetupStatus] = useGuardedState<RuntimeSetupStatus | null>(null, mounted);
  const [setupRequired, setSetupRequired] = useGuardedState(false, mounted);
  const [runtimeSelection, setRuntimeSelection] = useGuardedState("cuda", mounted);
  const [nativeDialogOpen, setNativeDialogOpen] = useGuardedState(false, mounted);
  // Offers the studio makes on its own wait for a dialog the user has open; asked-for ones show at once.
  const [nativeOfferWaits, setNativeOfferWaits] = useGuardedState(false, mounted);
  const [showOtherRuntimes, setShowOtherRuntimes] = useGuardedState(false, mounted);
  const [installBusy, setInstallBusy] = useGuardedState(false, mounted);
  const [installCancelling, setInstallCancelling] = useGuardedState(false, mounted);
  const [installError, setInstallError] = useGuardedState<string | null>(null, mounted);
  const [installProgress, setInstallProgress] = useGuardedState<InstallProgress | null>(null, mounted);
  const [updateInfo, setUpdateInfo] = useGuardedState<AppUpdateInfo | null>(null, mounted);
  const [updateProgress, setUpdateProgress] = useGuardedState<AppUpdateProgress | null>(null, mounted);
  const [updateError, setUpdateError] = useGuardedState<string | null>(null, mounted);
  const [updateChecking, setUpdateChecking] = useGuardedState(false, mounted);
  const [updateInstalling, setUpdateInstalling] = useGuardedState(false, mounted);
  const [updateCancelling, setUpdateCancelling] = useGuardedState(false, mounted);
  const [updateDialogOpen, setUpdateDialogOpen] = useGuardedState(false, mounted);
  const [updateOfferWaits, setUpdateOfferWaits] = useGuardedState(false, mounted);
  const [devRuntimeSettings, setDevRuntimeSettings] = useGuardedState<DevRuntimeSettings | null>(null, mounted);
  const [launchSettings, setLaunchSettings] = useGuardedState<LaunchSettings>(
    { startWithWindow: true, startAtLogin: false },
    mounted,
  );
  const [launchSettingsError, setLaunchSettingsError] = useGuardedState<string | null>(null, mounted);
  const latestHooks = useLatest(hooks);
  const selection = useLatest(runtimeSelection);

  const requireSetup = useCallback(
    (recommended: string) => {
      setRuntimeSelection(recommended);
      setSetupRequired(true);
    },
    [setRuntimeSelection, setSetupRequired],
  );

  const offerNativeUpgrade = useCallback(
    (choice: string, unasked = false) => {
      setRuntimeSelection(choice);
      setShowOtherRuntimes(false);
      setNativeOfferWaits(unasked);
      setNativeDialogOpen(true);
    },
    [setRuntimeSelection, setShowOtherRuntimes, setNativeOfferWaits, setNativeDialogOpen],
  );

  /**
   * Installs the chosen runtime. From the set-up screen the studio then starts
   * again; from the native-runtime dialog or the settings the engine is stopped
   * and the window reloads, so the next start uses the new runtime.
   */
  const installRuntimeAction = useCallback(
    async (choice: string = selection.current, fromDialog = false) => {
      setInstallBusy(true);
      setInstallCancelling(false);
      setInstallError(null);
      setInstallProgress({ phase: "downloading", label: "Preparing runtime download...", progress: 0 });
      latestHooks.current.onStatus("Installing local runtime...");
      try {
        const status = await runtimeSetupClient.install(choice);
        setRuntimeSetupStatus(status);
        if (!status.installed) {
          setInstallError(INSTALL_INCOMPLETE);
          return;
        }
        setNativeDialogOpen(false);
        if (fromDialog) {
          safeStorage.removeItem(storageKeys.nativeRuntimeUpgradeDismissed);
          safeStorage.removeItem(storageKeys.nativeRuntimeUpgradeDismissedVersion);
        }
        setInstallProgress(null);
        if (fromDialog) {
          latestHooks.current.onStatus(runtimeUpdatedStatus(choice, status));
          await stopBackend();
          latestHooks.current.reloadWindow();
          return;
        }
        setSetupRequired(false);
        latestHooks.current.setStartupComplete(false);
        getSplash()?.show();
        latestHooks.current.restartStartup();
      } catch (error) {
        const message = errorMessage(error);
        setInstallError(message.includes("Runtime download cancelled") ? INSTALL_CANCELLED : message);
        setInstallProgress(null);
      } finally {
        setInstallBusy(false);
        setInstallCancelling(false);
      }
    },
    [selection, latestHooks, setInstallBusy, setInstallCancelling, setInstallError, setInstallProgress, setRuntimeSetupStatus, setNativeDialogOpen, setSetupRequired],
  );

  const cancelling = useLatest(installCancelling);
  const busy = useLatest(installBusy);
  const cancelRuntimeDownloadAction = useCallback(async () => {
    if (!busy.current || cancelling.current) return;
    setInstallCancelling(true);
    try {
      if (!(await runtimeSetupClient.cancelInstall())) {
        setInstallError(INSTALL_PAST_CANCEL);
        setInstallCancelling(false);
      }
    } catch (error) {
      setInstallError(errorMessage(error));
      setInstallCancelling(false);
    }
  }, [busy, cancelling, setInstallCancelling, setInstallError]);

  /** Removes an older compatibility runtime, then restarts the interface on what remains. */
  const deleteLegacyRuntimeAction = useCallback(
    async (choice: string) => {
      setInstallBusy(true);
      setInstallError(null);
      setInstallProgress({ phase: "downloading", label: "Preparing Python runtime...", progress: 0 });
      try {
        setRuntimeSetupStatus(await runtimeSetupClient.deleteLegacy(choice));
        await stopBackend().catch(() => undefined);
        latestHooks.current.reloadWindow();
      } catch (error) {
        setInstallError(errorMessage(error));
      } finally {
        setInstallBusy(false);
        setInstallProgress(null);
      }
    },
    [latestHooks, setInstallBusy, setInstallError, setInstallProgress, setRuntimeSetupStatus],
  );

  /** Asks for the runtime status again; an empty answer keeps the one shown. */
  const refreshRuntimeStatus = useCallback(async () => {
    try {
      const status = await runtimeSetupClient.status();
      if (status) setRuntimeSetupStatus(status);
      setInstallError(null);
    } catch (error) {
      setInstallError(errorMessage(error));
    }
  }, [setRuntimeSetupStatus, setInstallError]);

  /** "Not now" on the native-runtime dialog. */
  const dismissNativeDialog = useCallback(() => {
    safeStorage.removeItem(storageKeys.nativeRuntimeUpgradeDismissed);
    safeStorage.removeItem(storageKeys.nativeRuntimeUpgradeDismissedVersion);
    setNativeDialogOpen(false);
  }, [setNativeDialogOpen]);

  const checkForAppUpdate = useCallback(
    async (silent: boolean) => {
      setUpdateChecking(true);
      setUpdateError(null);
      if (!silent) latestHooks.current.onStatus("Checking for updates...");
      try {
        const info = await appUpdateClient.check();
        setUpdateInfo(info);
        setUpdateProgress(null);
        if (info) {
          setUpdateOfferWaits(silent);
          setUpdateDialogOpen(true);
          if (!silent) latestHooks.current.onStatus(`Quenari ${info.version} is available.`);
        } else if (!silent) {
          setUpdateDialogOpen(false);
          latestHooks.current.onStatus("Quenari is up to date.");
        }
      } catch (error) {
        setUpdateError(errorMessage(error));
        if (!silent) latestHooks.current.onStatus(errorMessage(error));
      } finally {
        setUpdateChecking(false);
      }
    },
    [latestHooks, setUpdateChecking, setUpdateError, setUpdateInfo, setUpdateProgress, setUpdateOfferWaits, setUpdateDialogOpen],
  );

  /** Downloads and installs the update; on success the host starts the installer and the app ends. */
  const installAppUpdateAction = useCallback(async () => {
    setUpdateInstalling(true);
    setUpdateCancelling(false);
    setUpdateError(null);
    setUpdateProgress({ phase: "downloading", label: "Preparing update...", progress: 0, downloadedBytes: 0, totalBytes: null });
    latestHooks.current.onStatus("Installing Quenari update...");
    try {
      await appUpdateClient.install();
      latestHooks.current.onStatus("Update installed. Restarting Quenari...");
    } catch (error) {
      const message = errorMessage(error);
      if (message === UPDATE_CANCELLED) {
        setUpdateProgress(null);
      } else {
        setUpdateError(message);
      }
      latestHooks.current.onStatus(message);
    } finally {
      setUpdateInstalling(false);
      setUpdateCancelling(false);
    }
  }, [latestHooks, setUpdateInstalling, setUpdateCancelling, setUpdateError, setUpdateProgress]);

  const updateCancellingNow = useLatest(updateCancelling);
  const cancelAppUpdateAction = useCallback(async () => {
    if (updateCancellingNow.current) return;
    setUpdateCancelling(true);
    try {
      if (!(await appUpdateClient.cancel())) {
        setUpdateError(UPDATE_PAST_CANCEL);
        setUpdateCancelling(false);
      }
    } catch (error) {
      setUpdateError(errorMessage(error));
      setUpdateCancelling(false);
    }
  }, [updateCancellingNow, setUpdateCancelling, setUpdateError]);

  /** The developer's CPU switch of the runtime settings; applies at the next start. */
  const setDevForceCpu = useCallback(
    async (enabled: boolean) => {
      const answer = await devRuntimeClient.setForceCpu(enabled);
      setDevRuntimeSettings(answer);
      if (!answer.available) return;
      latestHooks.current.onStatus(
        answer.forceCpu
          ? "Developer CPU mode will apply after restarting Quenari."
          : "Developer CUDA mode will apply after restarting Quenari.",
      );
    },
    [latestHooks, setDevRuntimeSettings],
  );

  // At mount: the launch settings (desktop host only) and the developer runtime settings.
  useEffect(() => {
    devRuntimeClient.settings().then(setDevRuntimeSettings);
    if (!isDesktopApp()) return;
    invoke<LaunchSettings>("get_launch_settings").then(
      (answer) => {
        setLaunchSettings({ startWithWindow: answer.startWithWindow, startAtLogin: answer.startAtLogin });
        setLaunchSettingsError(null);
      },
      (error: unknown) => setLaunchSettingsError(errorMessage(error)),
    );
  }, [setDevRuntimeSettings, setLaunchSettings, setLaunchSettingsError]);

  return {
    runtimeSetupStatus,
    setRuntimeSetupStatus,
    setupRequired,
    requireSetup,
    runtimeSelection,
    setRuntimeSelection,
    nativeDialogOpen,
    setNativeDialogOpen,
    nativeOfferWaits,
    showOtherRuntimes,
    setShowOtherRuntimes,
    offerNativeUpgrade,
    installBusy,
    installCancelling,
    installError,
    installProgress,
    setInstallProgress,
    installRuntimeAction,
    cancelRuntimeDownloadAction,
    deleteLegacyRuntimeAction,
    refreshRuntimeStatus,
    dismissNativeDialog,
    updateInfo,
    updateProgress,
    setUpdateProgress,
    updateError,
    updateChecking,
    updateInstalling,
    updateCancelling,
    updateDialogOpen,
    setUpdateDialogOpen,
    updateOfferWaits,
    checkForAppUpdate,
    installAppUpdateAction,
    cancelAppUpdateAction,
    devRuntimeSettings,
    setDevForceCpu,
    launchSettings,
    launchSettingsError,
    setLaunchSettings,
    setLaunchSettingsError,
  };
}

export type RuntimeState = ReturnType<typeof useRuntimeState>;

/** Once per mount, after a successful start-up, the update check runs silently. */
export function useSilentUpdateCheck(check: RuntimeState["checkForAppUpdate"], ready: boolean) {
  const done = useRef(false);
  useEffect(() => {
    if (!ready || done.current) return;
    done.current = true;
    void check(true);
  }, [ready, check]);
}
