// The runtime choices the set-up screen, the native-runtime dialog and the
// runtime settings offer, with their names and what the machine says of them.
import { formatStorageSize } from "../lib/export/exportNaming";
import type { RuntimePayloadSizes, RuntimeSetupStatus } from "./runtimeSetup";

export interface RuntimeChoice {
  id: string;
  label: string;
  detail: string;
  /** The download size of the choice in the status record, when it has one. */
  size?: keyof RuntimePayloadSizes;
}

/** What a first installation can be. */
export const setupChoices: readonly RuntimeChoice[] = [
  { id: "cuda", label: "NVIDIA CUDA", detail: "Fastest on NVIDIA graphics cards.", size: "cuda" },
  { id: "rocm", label: "AMD ROCm", detail: "For AMD Radeon RX 7000 series and newer.", size: "rocm" },
  { id: "rocm-rdna2", label: "AMD ROCm (RX 6000)", detail: "For AMD RX 6800, 6900 and 6950 cards.", size: "rocmRdna2" },
  { id: "cpu", label: "CPU", detail: "Works on every computer; slower on long scripts.", size: "cpu" },
];

/** What the native-runtime dialog and the runtime settings can install over an existing runtime. */
export const upgradeChoices: readonly RuntimeChoice[] = [
  { id: "native-cuda", label: "Native NVIDIA CUDA", detail: "Native speech and transcription on NVIDIA graphics cards." },
  { id: "native-rocm", label: "Native AMD ROCm", detail: "Native runtime for AMD Radeon RX 7000 series and newer." },
  { id: "native-rocm-rdna2", label: "Native AMD RX 6000", detail: "Native runtime for AMD RX 6800, 6900 and 6950 cards." },
  { id: "native-cpu", label: "Native CPU", detail: "Native runtime that runs on every computer." },
  { id: "legacy-cuda", label: "Compatibility NVIDIA CUDA", detail: "The older Python runtime some voices still need." },
  { id: "legacy-cpu", label: "Compatibility CPU", detail: "The older Python runtime, on the processor." },
];

const allChoices = [...setupChoices, ...upgradeChoices];

/** The name of a selection word for people ("Native NVIDIA CUDA"); an unknown word stands as it is. */
export function runtimeChoiceLabel(selection: string): string {
  return allChoices.find((choice) => choice.id === selection)?.label ?? selection;
}

/** The download size of a set-up choice; 0 when the published runtimes have none for it; null when unknown. */
export function choiceDownloadSize(choice: RuntimeChoice, status: RuntimeSetupStatus): number | null {
  const sizes = status.payloadSizes;
  if (!choice.size || !sizes) return null;
  const bytes = Number(sizes[choice.size]);
  return Number.isFinite(bytes) ? bytes : null;
}

/** "1.0 GB download", "42 MB download", "420 KB download" for small local builds; "Not published yet" for 0. */
export function downloadSizeText(bytes: number): string {
  if (bytes === 0) return "Not published yet";
  const size = bytes < 1024 * 1024 ? `${Math.max(1, Math.round(bytes / 1024))} KB` : formatStorageSize(bytes);
  return `${size} download`;
}

/** A set-up choice can be installed unless the status says it has no published payload. */
export function choiceAvailable(choice: RuntimeChoice, status: RuntimeSetupStatus): boolean {
  return choiceDownloadSize(choice, status) !== 0;
}

/** One line on the graphics hardware the runtime status found. */
export function hardwareSummary(status: RuntimeSetupStatus): string {
  if (status.nvidiaGpuAvailable) return "An NVIDIA graphics card with a working driver was found.";
  if (status.amdGpuAvailable) {
    return status.amdRocmVariant === "rocm-rdna2"
      ? "An AMD RX 6000 series graphics card was found."
      : "An AMD graphics card was found.";
  }
  return "No supported graphics card was found, so the CPU runtime is recommended.";
}

/** What the native-runtime dialog is about, for its title and first line. */
export function nativeDialogPurpose(selection: string, status: RuntimeSetupStatus): { title: string; text: string } {
  if (selection.startsWith("legacy-")) {
    return {
      title: "Restore Compatibility Runtime",
      text: "Some voices and languages still need the older Python runtime. Quenari installs it beside the native runtime.",
    };
  }
  if (status.nativeRuntimeMismatch) {
    return {
      title: "Switch AMD Runtime",
      text: "The installed native runtime was built for a different AMD graphics card family than the one in this computer.",
    };
  }
  if (status.hasNativeRuntime === false) {
    return {
      title: "Install Native Runtime",
      text: "The native runtime speaks and transcribes faster and uses less memory. Install it to use every model.",
    };
  }
  if (status.hasNativeTranscription === false) {
    return {
      title: "Update Native Runtime",
      text: "The installed native runtime has no transcription. The current one adds it.",
    };
  }
  return {
    title: "Update Native Runtime",
    text: "A newer native runtime is published. Updating keeps your models and voices.",
  };
}
