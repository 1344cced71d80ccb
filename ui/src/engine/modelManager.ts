// What the Model Manager shows of the catalogue and the download records: its
// sections and families, each entry's state (usable, faster edition offered,
// older files present) and the texts built from an entry and a size.
import { formatStorageSize } from "../lib/export/exportNaming";
import { languageDisplayName } from "../lib/languages";
import { omniLanguageName } from "../lib/omniVoiceLanguages";
import {
  catalogSizeMB,
  formatModelSize,
  isListedModel,
  modelFilesPreview,
  modelLanguageCount,
  modelSections,
  nativeRepoDiffers,
  selectedNativeVariant,
  type ModelCatalogEntry,
  type ModelSection,
  type NativeModelVariant,
} from "./modelCatalog";
import { downloadsNatively, type DownloadedModelRecord, type NativeVariantRecord } from "./modelDownloads";

const NATIVE_FORMAT = "native_gguf";
export const HUB_ADDRESS = "https://huggingface.co";
export const PROGRESS_RING_LENGTH = 56.55;
const ENGINE_FAMILIES = new Set(["qwen3_tts", "chatterbox", "chatterbox_multilingual", "omnivoice", "kokoro", "pocket_tts"]);
const VARIANT_ORDER: Readonly<Record<string, number>> = { Small: 0, Base: 0, Medium: 1, Large: 2, Standard: 3, "Voice Design": 4 };
const PARAMETER_COUNTS: Readonly<Record<string, string>> = {
  kokoro: "82M",
  pocket_tts: "100M",
  qwen3_tts: "1.7B",
  qwen3_tts_voice_design_4bit: "1.7B",
  qwen3_tts_8bit: "0.6B",
};
const KEEP_OLDER_BY_DEFAULT = new Set(["chatterbox_multilingual", "pocket_tts"]);

export interface ManagerFlags {
  nativeRuntimeEnabled: boolean;
  nativeTranscriptionEnabled: boolean;
  /** `hasLegacyRuntime` of the runtime status, when a status exists. */
  hasLegacyRuntime?: boolean;
}

export interface ManagerFamily {
  key: string;
  name: string;
  entries: ModelCatalogEntry[];
}

export interface ManagerSection {
  id: ModelSection["id"];
  title: string;
  families: ManagerFamily[];
}

const variantRank = (label: string) => (Object.hasOwn(VARIANT_ORDER, label) ? VARIANT_ORDER[label] : 10);

/** The catalogue's sections with their listed entries (Chatterbox always), grouped by family; empty sections dropped. */
export function managerSections(records: readonly DownloadedModelRecord[]): ManagerSection[] {
  return modelSections
    .map((section) => {
      const families: ManagerFamily[] = [];
      for (const entry of section.entries) {
        if (entry.modelKey !== "chatterbox" && !isListedModel(entry, records)) continue;
        let family = families.find((candidate) => candidate.key === entry.familyKey);
        if (!family) {
          family = { key: entry.familyKey, name: entry.familyDisplayName, entries: [] };
          families.push(family);
        }
        family.entries.push(entry);
      }
      for (const family of families) {
        family.entries = family.entries
          .map((entry, index) => ({ entry, index }))
          .sort((a, b) => variantRank(a.entry.variantLabel) - variantRank(b.entry.variantLabel) || a.index - b.index)
          .map(({ entry }) => entry);
      }
      return { id: section.id, title: section.title, families };
    })
    .filter((section) => section.families.length > 0);
}

export function managerEntries(sections: readonly ManagerSection[]): ModelCatalogEntry[] {
  return sections.flatMap((section) => section.families.flatMap((family) => family.entries));
}

/** The entry the dialog opens on: the initial key when listed, else the selected engine's, else Kokoro. */
export function initialManagerKey(sections: readonly ManagerSection[], initialKey: string | undefined, selectedModel: string): string {
  const listed = managerEntries(sections);
  if (initialKey && listed.some((entry) => entry.modelKey === initialKey)) return initialKey;
  const selected = listed.find((entry) => entry.runtimeEngineId === selectedModel || entry.modelKey === selectedModel);
  if (selected) return selected.modelKey;
  return listed.some((entry) => entry.modelKey === "kokoro") ? "kokoro" : (listed[0]?.modelKey ?? "kokoro");
}

export function replaceOlderDefault(key: string): boolean {
  return !KEEP_OLDER_BY_DEFAULT.has(key);
}

export function variantOf(entry: ModelCatalogEntry, id: string | undefined): NativeModelVariant | undefined {
  const variants = entry.nativeModel?.variants;
  if (!variants?.length) return undefined;
  return variants.find((variant) => variant.id === id) ?? selectedNativeVariant(entry);
}

export interface EntryState {
  native: boolean;
  variantReady: boolean;
  usable: boolean;
  nativeFilesPresent: boolean;
  olderFilesPresent: boolean;
  fasterOffer: boolean;
  fasterCard: boolean;
  olderRuntimeNeeded: boolean;
  deleteOlderOffer: boolean;
  engine: string | undefined;
  item: NativeVariantRecord | undefined;
}

/** The state of entry K with its record R and chosen size V. */
export function entryState(
  entry: ModelCatalogEntry,
  record: DownloadedModelRecord | undefined,
  variant: NativeModelVariant | undefined,
  flags: ManagerFlags,
): EntryState {
  const native = downloadsNatively(entry, flags.nativeRuntimeEnabled, flags.nativeTranscriptionEnabled);
  const item = variant ? record?.nativeVariants?.[variant.id] : undefined;
  const variantReady = item?.status === "downloaded" && item.runtimeFormat === NATIVE_FORMAT;
  const usable = variant ? variantReady : variantReady || record?.status === "downloaded" || record?.fallbackAvailable === true;
  const hasSizes = (entry.nativeModel?.variants?.length ?? 0) > 0;
  const nativeFilesPresent = hasSizes
    ? variantReady
    : record?.status === "downloaded" && (record.runtimeFormat === NATIVE_FORMAT || record.modelId === entry.nativeModel?.modelId);
  const olderFilesPresent =
    (record?.status === "downloaded" && record.runtimeFormat !== NATIVE_FORMAT) || record?.fallbackAvailable === true;
  const fasterOffer = native && !!entry.nativeModel && nativeRepoDiffers(entry) && olderFilesPresent && !nativeFilesPresent;
  const anySizeNative = Object.values(record?.nativeVariants ?? {}).some(
    (candidate) => candidate.status === "downloaded" && candidate.runtimeFormat === NATIVE_FORMAT,
  );
  return {
    native,
    variantReady,
    usable,
    nativeFilesPresent,
    olderFilesPresent,
    fasterOffer,
    fasterCard: fasterOffer && entry.modelKey !== "kokoro",
    olderRuntimeNeeded: entry.modelKey === "chatterbox" && flags.hasLegacyRuntime === false,
    deleteOlderOffer: nativeRepoDiffers(entry) && record?.fallbackAvailable === true && (nativeFilesPresent || anySizeNative),
    engine: entry.runtimeEngineId ?? (ENGINE_FAMILIES.has(entry.familyKey) ? entry.familyKey : undefined),
    item,
  };
}

/** The catalogue's size of the entry in the edition and size it is downloaded in: the figure every screen shows. */
export function sizeText(entry: ModelCatalogEntry, variant: NativeModelVariant | undefined, native: boolean): string {
  return formatModelSize(catalogSizeMB(entry, native, variant));
}

function editionText(entry: ModelCatalogEntry, record: DownloadedModelRecord | undefined, state: EntryState, hasVariant: boolean): string | null {
  if (!state.native || !entry.nativeModel) return null;
  if (entry.modelKey === "kokoro") return state.nativeFilesPresent ? "Native model" : record?.status === "downloaded" ? "Original model" : "Native model";
  if (!nativeRepoDiffers(entry)) return "Native model";
  if (hasVariant || state.nativeFilesPresent) return "Faster model";
  return record?.status === "downloaded" ? "Original model" : "Faster model";
}

export function summaryLine(
  entry: ModelCatalogEntry,
  record: DownloadedModelRecord | undefined,
  variant: NativeModelVariant | undefined,
  flags: ManagerFlags,
): string {
  const state = entryState(entry, record, variant, flags);
  const count = modelLanguageCount(entry);
  return [
    sizeText(entry, variant, state.native),
    PARAMETER_COUNTS[entry.modelKey],
    entry.supportedLanguages.length || entry.familyKey === "whisper" || entry.familyKey === "translation" ? `${count} ${count === "1" ? "language" : "languages"}` : undefined,
    entry.qualityProfile,
    entry.supportsCloning ? "Sample-based cloning" : undefined,
    editionText(entry, record, state, variant !== undefined),
  ]
    .filter((part): part is string => !!part)
    .join(" · ");
}

export function languagesText(entry: ModelCatalogEntry): string {
  if (entry.familyKey === "whisper") return "99 languages";
  if (entry.familyKey === "parakeet_asr") return "25 languages";
  if (entry.familyKey === "translation") return "100 languages";
  const languages = entry.supportedLanguages;
  if (languages.length === 0) return "Workflow-specific";
  const label = (code: string) =>
    entry.modelKey === "omnivoice" ? omniLanguageName(code) : code === "auto" ? "Auto-detect" : languageDisplayName(code);
  const shown = languages.slice(0, 8).map(label).join(", ");
  return languages.length > 8 ? `${shown} +${languages.length - 8} more` : shown;
}

/** The byte counts of a download in progress, or "Resolving files" without a total; none otherwise. */
export function progressText(
  record: { status: string; totalBytes?: number | null; bytesDownloaded?: number | null } | undefined,
): string | null {
  if (record?.status !== "downloading") return null;
  if (record.totalBytes && record.totalBytes > 0) {
    return `${formatStorageSize(record.bytesDownloaded)} / ${formatStorageSize(record.totalBytes)}`;
  }
  return "Resolving files";
}

export function downloadLabel(entry: ModelCatalogEntry, record: DownloadedModelRecord | undefined, state: EntryState, starting: boolean): string {
  if (starting) return "Starting...";
  if (record?.status === "downloading") return "Downloading";
  if (entry.modelKey === "kokoro" && state.fasterOffer) return "Download Native Model";
  if (state.fasterOffer) return "Download Faster Model";
  return "Download";
}

export function storageStatus(state: EntryState, busy: boolean): { text: string; good: boolean } {
  if (state.olderRuntimeNeeded && state.usable) return { text: "Older runtime needed", good: false };
  if (state.usable) return { text: "Ready", good: true };
  return { text: busy ? "Downloading" : "Not downloaded", good: false };
}

export function pathLine(
  entry: ModelCatalogEntry,
  record: DownloadedModelRecord | undefined,
  variant: NativeModelVariant | undefined,
  native: boolean,
  storageRoot: string,
): string {
  const preview = modelFilesPreview(
    native && entry.nativeModel ? { modelId: entry.nativeModel.modelId, storageLayout: entry.storageLayout } : entry,
    storageRoot,
  );
  if (variant) {
    const item = record?.nativeVariants?.[variant.id];
    return item?.runtimeFormat === NATIVE_FORMAT && item.localPath ? item.localPath : preview;
  }
  return record?.localPath || preview;
}

export function modelPageUrl(entry: ModelCatalogEntry, native = false): string {
  return `${HUB_ADDRESS}/${native && entry.nativeModel ? entry.nativeModel.modelId : entry.modelId}`;
}

/** The dash offset of the progress ring at a percentage (clamped to 0..100). */
export function progressRingOffset(percent: number): number {
  const clamped = Math.min(100, Math.max(0, Number(percent) || 0));
  return PROGRESS_RING_LENGTH - (PROGRESS_RING_LENGTH * clamped) / 100;
}
