// The interface's record of every catalogue entry's download: the requests
// built from the catalogue, the merge of the engine's answers into the
// records, when a model or one of its native sizes is usable, the messages of
// failed downloads, and the records and folder choice in web storage.
import { keepIfEqual } from "../lib/jsonEqual";
import { safeStorage } from "../lib/safeStorage";
import { storageKeys } from "../lib/storageKeys";
import {
  catalogEntries,
  defaultModelStorageRoot,
  nativeRepoDiffers,
  nativeVariantKey,
  normalizeStorageRoot,
  selectedNativeVariant,
  type ModelCatalogEntry,
} from "./modelCatalog";
import type { ModelDownloadRequest, ModelDownloadStatus } from "./types";

const NATIVE_FORMAT = "native_gguf";

export interface NativeVariantRecord {
  status: string;
  downloadProgress: number;
  bytesDownloaded: number | null;
  totalBytes: number | null;
  localPath: string | null;
  error: string | null;
  runtimeFormat: string | null;
}

export interface DownloadedModelRecord {
  modelKey: string;
  displayName: string;
  /** "not_downloaded", "downloading", "downloaded" or "failed" (other engine states are kept as they come). */
  status: string;
  /** Percent, 0 to 100, one decimal. */
  downloadProgress: number;
  bytesDownloaded: number;
  totalBytes: number | null;
  downloadedAt: string | null;
  modelId: string;
  localPath: string | null;
  error: string | null;
  runtimeFormat: string | null;
  fallbackAvailable: boolean;
  quantization: string | null;
  nativeVariants?: Record<string, NativeVariantRecord>;
}

export interface ModelStorageChoice {
  root: string;
  isCustom: boolean;
}

/** The two runtime switches the download requests depend on (fields of the runtime status record). */
export interface NativeRuntimeFlags {
  hasNativeRuntime?: boolean;
  hasNativeTranscription?: boolean;
  hasLegacyRuntime?: boolean;
}

// ------------------------------------------------------------------ requests

/** Native mode: a status exists and has the native runtime, or has no compatibility runtime. */
export function usesNativeRuntime(status: NativeRuntimeFlags | null | undefined): boolean {
  return !!status && (status.hasNativeRuntime === true || status.hasLegacyRuntime === false);
}

export function usesNativeTranscription(status: NativeRuntimeFlags | null | undefined): boolean {
  return status?.hasNativeTranscription === true || (!!status && status.hasLegacyRuntime === false);
}

/** Whether the entry is fetched in its native edition under these switches. */
export function downloadsNatively(entry: ModelCatalogEntry, nativeMode: boolean, nativeTranscription: boolean): boolean {
  return nativeMode && (entry.nativeModel?.family !== "whisper_cpp" || nativeTranscription);
}

export function buildDownloadRequest(
  entry: ModelCatalogEntry,
  native = false,
  variantId?: string,
): ModelDownloadRequest {
  const nativeModel = native ? entry.nativeModel : undefined;
  const variant = nativeModel?.variants?.length
    ? (nativeModel.variants.find((candidate) => candidate.id === variantId) ?? selectedNativeVariant(entry))
    : undefined;
  const request: ModelDownloadRequest = {
    model_key: variant ? nativeVariantKey(entry, variant.id) : entry.modelKey,
    model_id: nativeModel ? nativeModel.modelId : entry.modelId,
    files: [...(variant ? variant.files : nativeModel ? nativeModel.files : entry.files)],
    storage_layout: entry.storageLayout,
  };
  if (variant) request.base_model_key = entry.modelKey;
  if (nativeModel && variant) request.quantization = variant.id;
  if (nativeModel && nativeModel.modelId !== entry.modelId) {
    request.fallback_model_id = entry.modelId;
    request.fallback_files = [...entry.files];
  }
  if (variant) request.preferred = variant.id === selectedNativeVariant(entry)?.id;
  return request;
}

export function allDownloadRequests(nativeMode = false, nativeTranscription = nativeMode): ModelDownloadRequest[] {
  return catalogEntries.flatMap((entry) => {
    const native = downloadsNatively(entry, nativeMode, nativeTranscription);
    const variants = entry.nativeModel?.variants;
    if (native && variants?.length) return variants.map((variant) => buildDownloadRequest(entry, true, variant.id));
    return [buildDownloadRequest(entry, native)];
  });
}

// --------------------------------------------------------------------- merge

function percent(progress: number | null | undefined): number | undefined {
  if (typeof progress !== "number" || !Number.isFinite(progress)) return undefined;
  return clampPercent(progress * 100);
}

function clampPercent(value: number): number {
  return Math.round(Math.min(100, Math.max(0, value)) * 10) / 10;
}

function isNativeDownload(status: ModelDownloadStatus | undefined): boolean {
  return status?.state === "downloaded" && status.runtime_format === NATIVE_FORMAT;
}

function variantItem(status: ModelDownloadStatus): NativeVariantRecord {
  return {
    status: status.state,
    downloadProgress: percent(status.progress) ?? 0,
    bytesDownloaded: status.bytes_downloaded ?? null,
    totalBytes: status.total_bytes ?? null,
    localPath: status.local_path ?? null,
    error: status.error ?? null,
    runtimeFormat: status.runtime_format ?? null,
  };
}

function mergeEntry(
  entry: ModelCatalogEntry,
  statuses: ReadonlyMap<string, ModelDownloadStatus>,
  prev: DownloadedModelRecord | undefined,
  now: string,
): DownloadedModelRecord {
  const chosen = selectedNativeVariant(entry);
  const variants = entry.nativeModel?.variants ?? [];

  const variantMap: Record<string, NativeVariantRecord> = { ...(prev?.nativeVariants ?? {}) };
  const variantStatuses: ModelDownloadStatus[] = [];
  for (const variant of variants) {
    const status = statuses.get(nativeVariantKey(entry, variant.id));
    if (!status) continue;
    variantStatuses.push(status);
    variantMap[variant.id] = variantItem(status);
  }

  const v = chosen ? statuses.get(nativeVariantKey(entry, chosen.id)) : undefined;
  const b = statuses.get(entry.modelKey);
  // The record's knowledge of older (non-native) files stands unless an answer says they are gone:
  // a status about the entry's own repository that is not downloaded, or fallback files reported absent.
  const olderGone =
    (b !== undefined && b.model_id === entry.modelId && b.state !== "downloaded") ||
    [...variantStatuses, b].some((answer) => answer?.fallback_available === false);
  const olderKnown =
    nativeRepoDiffers(entry) && prev?.status === "downloaded" && prev.runtimeFormat !== NATIVE_FORMAT && !olderGone;

  let x: ModelDownloadStatus | undefined;
  if (v?.state === "downloaded") x = v;
  else if (b?.state === "downloaded") x = b;
  else if (olderKnown) x = undefined;
  else x = v ?? b;

  const keepFailed = prev?.status === "failed" && !!prev.error && (!x || x.state === "not_downloaded");
  const xDownloaded = x?.state === "downloaded";
  const estimate = entry.estimatedSizeMB != null ? Math.round(entry.estimatedSizeMB * 1024 * 1024) : null;

  let fallbackAvailable: boolean;
  if (variantStatuses.some((status) => isNativeDownload(status) && status.fallback_available)) fallbackAvailable = true;
  else if (typeof x?.fallback_available === "boolean") fallbackAvailable = x.fallback_available;
  else fallbackAvailable = (isNativeDownload(x) && olderKnown) || prev?.fallbackAvailable === true;

  const record: DownloadedModelRecord = {
    modelKey: entry.modelKey,
    displayName: entry.displayName,
    status: keepFailed ? "failed" : (x?.state ?? prev?.status ?? "not_downloaded"),
    downloadProgress: percent(x?.progress) ?? clampPercent(prev?.downloadProgress ?? 0),
    bytesDownloaded: x?.bytes_downloaded ?? prev?.bytesDownloaded ?? 0,
    totalBytes: x?.total_bytes ?? prev?.totalBytes ?? estimate,
    downloadedAt: xDownloaded ? (prev?.downloadedAt ?? now) : (prev?.downloadedAt ?? null),
    modelId: x?.model_id ?? entry.modelId,
    localPath: x?.local_path ?? prev?.localPath ?? null,
    error: keepFailed ? (prev?.error ?? null) : (x?.error ?? null),
    runtimeFormat: x?.runtime_format ?? prev?.runtimeFormat ?? null,
    fallbackAvailable,
    quantization: x?.quantization ?? prev?.quantization ?? null,
  };
  const nativeVariants = Object.keys(variantMap).length ? variantMap : prev?.nativeVariants;
  if (nativeVariants) record.nativeVariants = nativeVariants;
  return record;
}

/** One record per catalogue entry, in catalogue order: the engine's statuses laid over the previous records. */
export function mergeDownloadStatuses(
  statuses: readonly ModelDownloadStatus[],
  previous: readonly DownloadedModelRecord[],
  now: Date = new Date(),
): DownloadedModelRecord[] {
  const byKey = new Map(statuses.map((status) => [status.model_key, status]));
  const prevByKey = new Map(previous.map((record) => [record.modelKey, record]));
  const stamp = now.toISOString();
  // Records that did not change stay the same objects, and so does the list when none did.
  const records = catalogEntries.map((entry) => {
    const prev = prevByKey.get(entry.modelKey);
    const merged = mergeEntry(entry, byKey, prev, stamp);
    return prev ? keepIfEqual(prev, merged) : merged;
  });
  const unchanged = records.length === previous.length && records.every((record, index) => record === previous[index]);
  return unchanged ? (previous as DownloadedModelRecord[]) : records;
}

/** Whether a record, or one native size of it, is downloading. */
export function hasRunningDownload(records: readonly DownloadedModelRecord[]): boolean {
  return records.some(
    (record) =>
      record.status === "downloading" ||
      Object.values(record.nativeVariants ?? {}).some((variant) => variant.status === "downloading"),
  );
}

// ------------------------------------------------------------- usable tests

function variantLabel(entry: ModelCatalogEntry, variantId: string): string | undefined {
  return entry.nativeModel?.variants?.find((variant) => variant.id === variantId)?.label;
}

const downloadedOtherFormat = (item: { status: string; runtimeFormat: string | null } | undefined) =>
  item?.status === "downloaded" && item.runtimeFormat !== NATIVE_FORMAT;

export function isNativeVariantReady(
  entry: ModelCatalogEntry,
  record: DownloadedModelRecord | undefined,
  variantId: string,
): boolean {
  const item = record?.nativeVariants?.[variantId];
  if (item?.status === "downloaded" && item.runtimeFormat === NATIVE_FORMAT) return true;
  if (!nativeRepoDiffers(entry) || variantLabel(entry, variantId) !== "Large") return false;
  return downloadedOtherFormat(item) || downloadedOtherFormat(record) || record?.fallbackAvailable === true;
}

export function isModelDownloaded(
  entry: ModelCatalogEntry | undefined,
  record: DownloadedModelRecord | undefined,
): boolean {
  if (!entry) return false;
  const variants = entry.nativeModel?.variants ?? [];
  if (variants.length === 0) return record?.status === "downloaded";
  if (variants.length === 1 && nativeRepoDiffers(entry) && downloadedOtherFormat(record)) return true;
  const chosen = selectedNativeVariant(entry);
  return chosen !== undefined && isNativeVariantReady(entry, record, chosen.id);
}

export function usesNativeFiles(entry: ModelCatalogEntry, record: DownloadedModelRecord | undefined): boolean {
  if (!entry.nativeModel) return false;
  const chosen = selectedNativeVariant(entry);
  if (chosen) {
    const item = record?.nativeVariants?.[chosen.id];
    return item?.status === "downloaded" && item.runtimeFormat === NATIVE_FORMAT;
  }
  return record?.status === "downloaded" && record.runtimeFormat === NATIVE_FORMAT;
}

// ------------------------------------------------------------ failure texts

const downloadErrorRules: readonly [readonly string[], string | null][] = [
  [["download worker", "worker script", "could not start download worker", "could not restart download worker"], null],
  [
    ["getaddrinfo", "name or service not known", "nodename nor servname", "dns", "temporary failure in name resolution"],
    "Quenari could not reach the model download server. Check your internet connection, VPN, firewall, or network policy, then try again.",
  ],
  [
    ["timed out", "timeout", "read timed out"],
    "The model download took too long to respond. Please try again, or switch to a more stable network.",
  ],
  [
    ["certificate", "ssl", "tls"],
    "The secure connection to the model download server could not be verified. Check your network security settings and try again.",
  ],
  [
    ["403", "forbidden", "401", "unauthorized"],
    "The model host rejected the download request. Please try again later or use a network that allows model downloads.",
  ],
  [
    ["404", "not found"],
    "Quenari could not find one of the model files on the download server. Please try again later.",
  ],
  [
    ["connection", "network", "failed to fetch", "connecterror", "connectionerror"],
    "Quenari could not connect to the model download server. Check your internet connection and try again.",
  ],
];

export function describeDownloadError(text: string): string {
  const lower = String(text ?? "").toLowerCase();
  for (const [needles, sentence] of downloadErrorRules) {
    if (needles.some((needle) => lower.includes(needle))) return sentence ?? text;
  }
  return "Quenari could not download this model. Please try again, or use a different network if downloads are blocked.";
}

// ------------------------------------------------------------- web storage

export function readDownloadedModels(): DownloadedModelRecord[] {
  try {
    const parsed: unknown = JSON.parse(safeStorage.getItem(storageKeys.downloadedModels) ?? "[]");
    return Array.isArray(parsed)
      ? parsed.filter((item): item is DownloadedModelRecord => !!item && typeof item === "object" && typeof item.modelKey === "string")
      : [];
  } catch {
    return [];
  }
}

export function writeDownloadedModels(records: readonly DownloadedModelRecord[]): void {
  safeStorage.setItem(storageKeys.downloadedModels, JSON.stringify(records));
}

export function readModelStorageChoice(): ModelStorageChoice {
  const stored = safeStorage.getItem(storageKeys.modelStoragePaths);
  if (stored === null) return { root: defaultModelStorageRoot(), isCustom: false };
  try {
    const parsed = JSON.parse(stored) as { root?: unknown; isCustom?: unknown } | null;
    return {
      root: normalizeStorageRoot(typeof parsed?.root === "string" ? parsed.root : ""),
      isCustom: Boolean(parsed?.isCustom),
    };
  } catch {
    return { root: defaultModelStorageRoot(), isCustom: false };
  }
}

export function writeModelStorageChoice(root: string, isCustom: boolean): void {
  safeStorage.setItem(storageKeys.modelStoragePaths, JSON.stringify({ root: normalizeStorageRoot(root), isCustom }));
}

/** A download record after its files were cleared from the cache. */
export function clearedRecord(record: DownloadedModelRecord): DownloadedModelRecord {
  return {
    ...record,
    status: "not_downloaded",
    downloadProgress: 0,
    bytesDownloaded: 0,
    totalBytes: null,
    downloadedAt: null,
    localPath: null,
  };
}
