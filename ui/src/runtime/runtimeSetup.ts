// The host's speech runtime and update commands as the studio calls them, and
// the runtime choices the studio derives from a runtime status.
import { invokeDesktop } from "../engine/backendPort";
import type { NativeRuntimeFlags } from "../engine/modelDownloads";
import { isDesktopApp, listen, type UnlistenFn } from "../host/core";

export { usesNativeRuntime } from "../engine/modelDownloads";

/** Download sizes of the four install choices; 0 marks a choice without a usable payload. */
export interface RuntimePayloadSizes {
  cpu: number;
  cuda: number;
  rocm: number;
  rocmRdna2: number;
}

/** The runtime status record (the fields the interface reads). */
export interface RuntimeSetupStatus extends NativeRuntimeFlags {
  installed: boolean;
  hasNativeRuntime?: boolean;
  hasNativeTranscription?: boolean;
  nativeRuntimeUpdateAvailable?: boolean;
  nativeRuntimeMismatch?: boolean;
  hasLegacyRuntime?: boolean;
  hasLegacyCuda?: boolean;
  hasLegacyCpu?: boolean;
  hasRemovableLegacyCpu?: boolean;
  hasRemovableLegacyCuda?: boolean;
  hasCpu?: boolean;
  hasCuda?: boolean;
  nvidiaGpuAvailable?: boolean;
  amdGpuAvailable?: boolean;
  amdRocmVariant?: string | null;
  rdna2PayloadAvailable?: boolean;
  recommended: string;
  nativeRuntimeVariant?: string | null;
  nativeBackend?: string | null;
  nativeRuntimeVersion?: string | null;
  latestNativeRuntimeVersion?: string | null;
  runtimeRoot?: string;
  manifestUrl?: string;
  payloadSizes?: RuntimePayloadSizes;
  [key: string]: unknown;
}

export interface InstallProgress {
  phase: string;
  label: string;
  progress: number;
  payload?: string | null;
}

export interface AppUpdateInfo {
  version: string;
  currentVersion: string;
  body: string | null;
  date: string | null;
}

export interface AppUpdateProgress {
  phase: string;
  label: string;
  progress: number | null;
  downloadedBytes: number;
  totalBytes: number | null;
}

export interface DevRuntimeSettings {
  available: boolean;
  forceCpu: boolean;
}

/** What a cancelled runtime download leaves on screen; the next install resumes it. */
export const INSTALL_CANCELLED = "Download cancelled. You can resume it later.";

export const APP_UPDATE_PROGRESS_EVENT = "quenari://app-update-progress";

export const runtimeSetupClient = {
  status: () => invokeDesktop<RuntimeSetupStatus>("runtime_setup_status"),
  install: (selection: string) => invokeDesktop<RuntimeSetupStatus>("install_runtime", { selection }),
  cancelInstall: () => invokeDesktop<boolean>("cancel_runtime_install"),
  deleteLegacy: (selection: string) => invokeDesktop<RuntimeSetupStatus>("delete_legacy_runtime", { selection }),
};

export const appUpdateClient = {
  check: () => invokeDesktop<AppUpdateInfo | null>("check_app_update"),
  install: () => invokeDesktop<null>("install_app_update"),
  cancel: () => invokeDesktop<boolean>("cancel_app_update"),
  /** Listens to the update progress event; answers the listener's removal (a no-op outside the desktop host). */
  async onProgress(handler: (progress: AppUpdateProgress) => void): Promise<UnlistenFn> {
    if (!isDesktopApp()) return () => undefined;
    return listen<AppUpdateProgress>(APP_UPDATE_PROGRESS_EVENT, (event) => handler(event.payload));
  },
};

export const devRuntimeClient = {
  async settings(): Promise<DevRuntimeSettings> {
    try {
      const answer = await invokeDesktop<Partial<DevRuntimeSettings>>("dev_runtime_settings");
      return { available: answer?.available === true, forceCpu: answer?.forceCpu === true };
    } catch {
      return { available: false, forceCpu: false };
    }
  },
  async setForceCpu(enabled: boolean): Promise<DevRuntimeSettings> {
    try {
      const answer = await invokeDesktop<Partial<DevRuntimeSettings>>("set_dev_force_cpu", { enabled });
      return { available: answer?.available === true, forceCpu: answer?.forceCpu === true };
    } catch {
      return { available: false, forceCpu: false };
    }
  },
};

/** A runtime that lacks the native runtime or its transcription, or whose native runtime is outdated. */
export function needsNativeUpgrade(status: RuntimeSetupStatus): boolean {
  return (
    status.hasNativeRuntime === false ||
    status.hasNativeTranscription === false ||
    status.nativeRuntimeUpdateAvailable === true ||
    status.nativeRuntimeMismatch === true
  );
}

/** The native package that fits this machine: the other AMD build after a mismatch, else the installed backend's. */
export function nativeUpgradeSelection(status: RuntimeSetupStatus): string {
  if (status.nativeRuntimeMismatch) {
    return status.nativeRuntimeVariant === "rocm-rdna2" ? "native-rocm" : "native-rocm-rdna2";
  }
  if (status.nativeBackend === "hip") {
    return status.nativeRuntimeVariant === "rocm-rdna2" ? "native-rocm-rdna2" : "native-rocm";
  }
  const backend = status.nativeBackend;
  return `native-${!backend || backend === "vulkan" ? status.recommended : backend}`;
}

/** The older compatibility runtime to restore: the one already there, else the NVIDIA one where CUDA is usable. */
export function compatibilityRestoreSelection(status: RuntimeSetupStatus): string {
  if (status.hasLegacyCuda) return "legacy-cuda";
  if (status.hasLegacyCpu) return "legacy-cpu";
  if (status.nvidiaGpuAvailable || status.hasCuda || status.nativeBackend === "cuda") return "legacy-cuda";
  return "legacy-cpu";
}

/** The status line after an upgrade or restore from the native-runtime dialog or the settings. */
export function runtimeUpdatedStatus(selection: string, status: RuntimeSetupStatus): string {
  if (selection.startsWith("legacy-")) return "Restored compatibility runtime. Restarting local runtime...";
  const backend = status.nativeBackend ? status.nativeBackend.toUpperCase() : "native";
  return `Updated ${backend} backend. Restarting local runtime...`;
}
