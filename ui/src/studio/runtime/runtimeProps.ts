// The properties of the runtime and update screens, built from the studio.
import type {
  AppUpdateDialogProps,
  NativeRuntimeDialogProps,
  RuntimeInstallView,
  RuntimeSettingsPanelProps,
  RuntimeSetupScreenProps,
} from "../contract";
import type { RuntimeSetupStatus } from "../../runtime/runtimeSetup";
import type { RuntimeState } from "./useRuntimeState";

function installView(runtime: RuntimeState, status: RuntimeSetupStatus): RuntimeInstallView {
  return {
    status,
    busy: runtime.installBusy,
    cancelling: runtime.installCancelling,
    error: runtime.installError,
    progress: runtime.installProgress,
  };
}

/** The set-up screen, shown while set-up is required and a status exists. */
export function runtimeSetupScreenProps(runtime: RuntimeState): RuntimeSetupScreenProps | null {
  const status = runtime.runtimeSetupStatus;
  if (!runtime.setupRequired || !status) return null;
  return {
    ...installView(runtime, status),
    selection: runtime.runtimeSelection,
    onSelectionChange: runtime.setRuntimeSelection,
    onInstall: () => void runtime.installRuntimeAction(),
    onRefresh: () => void runtime.refreshRuntimeStatus(),
    onCancel: () => void runtime.cancelRuntimeDownloadAction(),
  };
}

/** The native-runtime dialog, shown while its flag is on and a status exists. */
export function nativeRuntimeDialogProps(runtime: RuntimeState): NativeRuntimeDialogProps | null {
  const status = runtime.runtimeSetupStatus;
  if (!runtime.nativeDialogOpen || !status) return null;
  return {
    ...installView(runtime, status),
    selection: runtime.runtimeSelection,
    showOtherRuntimes: runtime.showOtherRuntimes,
    onSelectionChange: runtime.setRuntimeSelection,
    onShowOtherRuntimesChange: runtime.setShowOtherRuntimes,
    onInstall: () => void runtime.installRuntimeAction(runtime.runtimeSelection, true),
    onCancel: () => void runtime.cancelRuntimeDownloadAction(),
    onDismiss: runtime.dismissNativeDialog,
  };
}

/** The update dialog, shown while its flag is on and update information exists. */
export function appUpdateDialogProps(runtime: RuntimeState): AppUpdateDialogProps | null {
  if (!runtime.updateDialogOpen || !runtime.updateInfo) return null;
  return {
    update: runtime.updateInfo,
    installing: runtime.updateInstalling,
    cancelling: runtime.updateCancelling,
    progress: runtime.updateProgress,
    error: runtime.updateError,
    onInstall: () => void runtime.installAppUpdateAction(),
    onCancel: () => void runtime.cancelAppUpdateAction(),
    onLater: () => runtime.setUpdateDialogOpen(false),
  };
}

/** The settings dialog's Runtime tab. */
export function runtimeSettingsPanelProps(runtime: RuntimeState): RuntimeSettingsPanelProps {
  return {
    runtimeSetupStatus: runtime.runtimeSetupStatus,
    runtimeInstallBusy: runtime.installBusy,
    runtimeInstallCancelling: runtime.installCancelling,
    runtimeInstallError: runtime.installError,
    runtimeInstallProgress: runtime.installProgress,
    devRuntimeSettings: runtime.devRuntimeSettings,
    onInstallRuntime: (selection) => void runtime.installRuntimeAction(selection, true),
    onDeleteLegacyRuntime: (selection) => void runtime.deleteLegacyRuntimeAction(selection),
    onCancelRuntimeDownload: () => void runtime.cancelRuntimeDownloadAction(),
    onRefreshRuntimeStatus: runtime.refreshRuntimeStatus,
    onDevForceCpuChange: (enabled) => void runtime.setDevForceCpu(enabled),
  };
}
