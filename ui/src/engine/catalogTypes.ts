// The shape of the model catalogue: sections, entries and their native editions.

export type ModelSectionId = "tts" | "transcription" | "translation" | "voice_conversion" | "native_audio_tools";

export type ModelAccent = "blue" | "teal" | "red" | "green" | "purple";

/** How a model's files are laid out in the model folder. */
export type StorageLayout = "huggingFaceHubCache" | "quenariRepoFolder";

export type NativeQuantization = "bf16" | "f16" | "q8_0" | "q4_k" | "orig";

export interface NativeModelVariant {
  id: NativeQuantization;
  label: "Large" | "Medium";
  description: string;
  files: readonly string[];
  estimatedSizeMB: number;
}

export interface NativeModelInfo {
  /** Hub repository of the native files (the entry's own for native-only models). */
  modelId: string;
  files: readonly string[];
  estimatedSizeMB: number;
  family: string;
  defaultVariant?: NativeQuantization;
  /** Absent: the native edition comes in one size only. */
  variants?: readonly NativeModelVariant[];
}

export interface ModelCatalogEntry {
  modelKey: string;
  modelId: string;
  displayName: string;
  description: string;
  familyKey: string;
  familyDisplayName: string;
  variantLabel: string;
  accent: ModelAccent;
  supportsCloning: boolean;
  supportedLanguages: readonly string[];
  qualityProfile: string;
  files: readonly string[];
  storageLayout: StorageLayout;
  estimatedSizeMB: number | null;
  special: readonly string[];
  runtimeEngineId?: string;
  nativeModel?: NativeModelInfo;
  legacyOnly?: boolean;
  hiddenFromLibrary?: boolean;
}

export interface ModelSection {
  id: ModelSectionId;
  title: string;
  entries: readonly ModelCatalogEntry[];
}

/** The badge a card shows with the number of built-in voices the engine serves ("62 Preset Voices"). */
export const PRESET_VOICES_BADGE = "Preset Voices";
