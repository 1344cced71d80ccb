// The host's speech runtime and update commands as the studio calls them, and
// the runtime choices the studio derives from a runtime status.
import { invokeDesktop } from "../engine/backendPort";
import type { NativeRuntimeFlags } from "../engine/modelDownloads";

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
  hasCuda?: boolean;
  nvidiaGpuAvailable?: boolean;
  recommended: string;
  nativeRuntimeVariant?: string | null;
  nativeBackend?: string | null;
  manifestUrl?: string;
  [key: string]: unknown;
}

export interface InstallProgress {
  phase: string;
  label: string;
  progress: number;
  payload?: string;
}

export interface AppUpdateInfo {
  version: string;
  currentVersion: string;
  body: string;
  date: string;
}

export interface AppUpdateProgress {
  phase: string;
  label: string;
  progress: number;
  downloadedBytes: number;
  totalBytes: number | null;
}

export interface DevRuntimeSettings {
  available: boolean;
  forceCpu: boolean;
}

export const runtimeSetupClient = {
  status: () => invokeDesktop<RuntimeSetupStatus>("runtime_setup_status"),
  install: (selection: string) => invokeDesktop<RuntimeSetupStatus>("install_runtime", { selection }),
  cancelInstall: () => invokeDesktop<boolean>("cancel_runtime_install"),
};

export const appUpdateClient = {
  check: () => invokeDesktop<AppUpdateInfo | null>("check_app_update"),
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

export function compatibilityRestoreSelection(status: RuntimeSetupStatus): string {
  if (status.hasLegacyCuda) return "legacy-cuda";
  if (status.hasLegacyCpu) return "legacy-cpu";
  if (status.nvidiaGpuAvailable || status.hasCuda || status.nativeBackend === "cuda") return "legacy-cuda";
  return "legacy-cpu";
}
