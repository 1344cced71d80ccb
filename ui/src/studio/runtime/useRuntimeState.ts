// The studio's runtime, update and launch state: the runtime status, the
// set-up screen and the native-runtime offer, a runtime installation with its
// progress, the silent update check, the developer runtime settings and the
// launch settings.
import { useCallback, useEffect, useRef, type MutableRefObject } from "react";
import { errorMessage } from "../../engine/errors";
import { invoke, isDesktopApp } from "../../host/core";
import { getSplash } from "../../lib/splash";
import {
  appUpdateClient,
  devRuntimeClient,
  runtimeSetupClient,
  type AppUpdateInfo,
  type AppUpdateProgress,
  type DevRuntimeSettings,
  type InstallProgress,
  type RuntimeSetupStatus,
} from "../../runtime/runtimeSetup";
import { useGuardedState, useLatest } from "../stateHelpers";

export const INSTALL_INCOMPLETE = "Runtime installation did not complete. Try again after checking your connection.";
export const INSTALL_CANCELLED = "Download cancelled. You can resume it later.";

interface LaunchSettings {
  startWithWindow: boolean;
  startAtLogin: boolean;
}

export interface RuntimeHooks {
  onStatus: (text: string) => void;
  /** Start-up again after the first installation (set-up required is cleared first). */
  restartStartup: () => void;
  setStartupComplete: (complete: boolean) => void;
}

export function useRuntimeState(mounted: MutableRefObject<boolean>, hooks: RuntimeHooks) {
  const [runtimeSetupStatus, setRuntimeSetupStatus] = useGuardedState<RuntimeSetupStatus | null>(null, mounted);
  const [setupRequired, setSetupRequired] = useGuardedState(false, mounted);
  const [runtimeSelection, setRuntimeSelection] = useGuardedState("cuda", mounted);
  const [nativeDialogOpen, setNativeDialogOpen] = useGuardedState(false, mounted);
  const [showOtherRuntimes, setShowOtherRuntimes] = useGuardedState(false, mounted);
  const [installBusy, setInstallBusy] = useGuardedState(false, mounted);
  const [installCancelling, setInstallCancelling] = useGuardedState(false, mounted);
  const [installError, setInstallError] = useGuardedState<string | null>(null, mounted);
  const [installProgress, setInstallProgress] = useGuardedState<InstallProgress | null>(null, mounted);
  const [updateInfo, setUpdateInfo] = useGuardedState<AppUpdateInfo | null>(null, mounted);
  const [updateProgress, setUpdateProgress] = useGuardedState<AppUpdateProgress | null>(null, mounted);
  const [updateError, setUpdateError] = useGuardedState<string | null>(null, mounted);
  const [updateChecking, setUpdateChecking] = useGuardedState(false, mounted);
  const [updateDialogOpen, setUpdateDialogOpen] = useGuardedState(false, mounted);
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
    (choice: string) => {
      setRuntimeSelection(choice);
      setShowOtherRuntimes(false);
      setNativeDialogOpen(true);
    },
    [setRuntimeSelection, setShowOtherRuntimes, setNativeDialogOpen],
  );

  /** Installs the chosen runtime; from the set-up screen the studio then starts again. */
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
        setInstallProgress(null);
        if (fromDialog) return;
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
        setInstallError("The download has finished. Quenari is completing installation.");
        setInstallCancelling(false);
      }
    } catch (error) {
      setInstallError(errorMessage(error));
      setInstallCancelling(false);
    }
  }, [busy, cancelling, setInstallCancelling, setInstallError]);

  const refreshRuntimeStatus = useCallback(async () => {
    try {
      setRuntimeSetupStatus(await runtimeSetupClient.status());
      setInstallError(null);
    } catch (error) {
      setInstallError(errorMessage(error));
    }
  }, [setRuntimeSetupStatus, setInstallError]);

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
    [latestHooks, setUpdateChecking, setUpdateError, setUpdateInfo, setUpdateProgress, setUpdateDialogOpen],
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
    refreshRuntimeStatus,
    updateInfo,
    updateProgress,
    setUpdateProgress,
    updateError,
    updateChecking,
    updateDialogOpen,
    setUpdateDialogOpen,
    checkForAppUpdate,
    devRuntimeSettings,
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
