// The model catalogue and what the studio asks of it: lookup, which entries are
// listed, the chosen native size of an entry, model folder rules and the small
// texts the Model Manager shows.
import { safeStorage } from "../lib/safeStorage";
import { storageKeys } from "../lib/storageKeys";
import { omniVoiceLanguages } from "../lib/omniVoiceLanguages";
import { modelSections } from "./catalogData";
import type { ModelCatalogEntry, NativeModelVariant } from "./catalogTypes";

export type * from "./catalogTypes";
export { modelSections } from "./catalogData";
export { omniVoiceLanguageOptions } from "../lib/omniVoiceLanguages";

export const NATIVE_VARIANT_CHANGE_EVENT = "quenari:native-model-variant-change";

/** The application identifier (the host build's QUENARI_APP_IDENTIFIER), as in the model folders of earlier installs. */
const APP_IDENTIFIER = "ai.quenari.app";

/** The download state a listing decision needs (a `DownloadedModelRecord` fits). */
export interface ListingRecord {
  modelKey: string;
  status: string;
  fallbackAvailable?: boolean;
}

export const catalogEntries: readonly ModelCatalogEntry[] = modelSections.flatMap((section) => section.entries);

export const catalogByKey: Readonly<Record<string, ModelCatalogEntry>> = Object.fromEntries(
  catalogEntries.map((entry) => [entry.modelKey, entry]),
);

export function isListedModel(entry: ModelCatalogEntry, records: readonly ListingRecord[]): boolean {
  if (entry.hiddenFromLibrary) return false;
  if (!entry.legacyOnly) return true;
  const record = records.find((candidate) => candidate.modelKey === entry.modelKey);
  return record?.status === "downloaded" || record?.fallbackAvailable === true;
}

export function engineHasListedModel(engineId: string, records: readonly ListingRecord[]): boolean {
  const serving = catalogEntries.filter((entry) => entry.runtimeEngineId === engineId);
  return serving.length === 0 || serving.some((entry) => isListedModel(entry, records));
}

export function nativeVariantKey(entry: Pick<ModelCatalogEntry, "modelKey">, variantId: string): string {
  return `${entry.modelKey}--native--${variantId}`;
}

/** True when the native files live in another repository than the entry's own (older files can exist). */
export function nativeRepoDiffers(entry: ModelCatalogEntry): boolean {
  return entry.nativeModel !== undefined && entry.nativeModel.modelId !== entry.modelId;
}

function readVariantChoices(): Record<string, unknown> | null {
  const stored = safeStorage.getItem(storageKeys.nativeModelVariants);
  if (stored === null) return {};
  try {
    const parsed: unknown = JSON.parse(stored);
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function selectedNativeVariant(entry: ModelCatalogEntry): NativeModelVariant | undefined {
  const variants = entry.nativeModel?.variants;
  if (!variants?.length) return undefined;
  const fallbackId = entry.nativeModel?.defaultVariant ?? variants[0].id;
  const fallback = variants.find((variant) => variant.id === fallbackId) ?? variants[0];
  const chosen = readVariantChoices()?.[entry.modelKey];
  return variants.find((variant) => variant.id === chosen) ?? fallback;
}

export function setNativeVariant(entry: ModelCatalogEntry, variantId: string): void {
  if (!entry.nativeModel?.variants?.some((variant) => variant.id === variantId)) return;
  const choices = readVariantChoices() ?? {};
  choices[entry.modelKey] = variantId;
  safeStorage.setItem(storageKeys.nativeModelVariants, JSON.stringify(choices));
  window.dispatchEvent(
    new CustomEvent(NATIVE_VARIANT_CHANGE_EVENT, { detail: { modelKey: entry.modelKey, variantId } }),
  );
}

function windowsForm(path: string): string {
  return path.trim().replace(/\//g, "\\").toLowerCase();
}

/** The model folders of earlier installs, which are never kept as a chosen folder. */
export function isDefaultModelFolder(path: string): boolean {
  const folder = windowsForm(path).replace(/\\+$/, "");
  const id = APP_IDENTIFIER.toLowerCase();
  return (
    folder === `~\\appdata\\local\\${id}\\models` ||
    folder === "~\\appdata\\local\\quenari\\models" ||
    folder.endsWith(`\\appdata\\local\\${id}\\models`) ||
    folder.endsWith("\\appdata\\local\\quenari\\models")
  );
}

/** The folder of a packaged installation, whose storage the system manages. */
export function isPackagedAppModelFolder(path: string): boolean {
  const folder = windowsForm(path);
  return folder.includes("\\appdata\\local\\packages\\") && folder.includes("\\localcache\\local\\quenari");
}

/** The engine's default folder as last reported; empty means the engine's own default. */
export function defaultModelStorageRoot(): string {
  const stored = safeStorage.getItem(storageKeys.defaultModelStorageRoot);
  return stored && !isDefaultModelFolder(stored) ? stored : "";
}

export function normalizeStorageRoot(path: string | null | undefined): string {
  const trimmed = String(path ?? "").trim();
  if (!trimmed || isDefaultModelFolder(trimmed)) return defaultModelStorageRoot();
  return trimmed.replace(/[/\\]+$/, "");
}

export function splitRepoId(repoId: string): { org: string; repo: string } {
  const slash = repoId.indexOf("/");
  return slash < 0 ? { org: repoId, repo: "" } : { org: repoId.slice(0, slash), repo: repoId.slice(slash + 1) };
}

/** Where the entry's files land in the model folder, as the Model Manager shows it. */
export function modelFilesPreview(entry: Pick<ModelCatalogEntry, "modelId" | "storageLayout">, root: string): string {
  const base = normalizeStorageRoot(root);
  // The folder's own separator: a drive path keeps backslashes, a POSIX path slashes.
  const sep = base.startsWith("/") ? "/" : "\\";
  const { org, repo } = splitRepoId(entry.modelId);
  if (entry.storageLayout === "quenariRepoFolder") return `${base}${sep}${org}--${repo}`;
  return [base, "hub", `models--${org}--${repo}`, "snapshots", "<commit>"].join(sep);
}

/**
 * The download size of an entry as the catalogue gives it: its native edition
 * (in the given size, else its one native size) when it is downloaded
 * natively, else its own files. Every screen shows this one figure.
 */
export function catalogSizeMB(entry: ModelCatalogEntry, native: boolean, variant?: NativeModelVariant): number | null {
  if (native && entry.nativeModel) return variant?.estimatedSizeMB ?? entry.nativeModel.estimatedSizeMB;
  return entry.estimatedSizeMB;
}

export function formatModelSize(sizeMB: number | null | undefined): string {
  if (!sizeMB) return "Unknown";
  if (sizeMB >= 1024) return `${(sizeMB / 1024).toFixed(1)} GB`;
  return `${Math.round(sizeMB)} MB`;
}

export function modelLanguageCount(entry: ModelCatalogEntry): string {
  if (entry.modelKey === "omnivoice") return `${omniVoiceLanguages.length}+ auto`;
  if (entry.modelKey === "supertonic") return "31 + auto";
  if (entry.familyKey === "whisper") return "99";
  if (entry.familyKey === "translation") return "101";
  return entry.supportedLanguages.length ? String(entry.supportedLanguages.length) : "Workflow-specific";
}
