// What decides whether a model can be used now: the cache key of a readiness
// answer (any change of a download state makes a new key), the waits between
// tries while the engine cannot be reached, and the test for older files.
import { nativeRepoDiffers, selectedNativeVariant, type ModelCatalogEntry } from "./modelCatalog";
import type { DownloadedModelRecord } from "./modelDownloads";

const NATIVE_FORMAT = "native_gguf";
const FIRST_WAIT_MS = 500;
const LONGEST_WAIT_MS = 5000;

export interface ReadinessKeyInput {
  entry: ModelCatalogEntry | undefined;
  record: DownloadedModelRecord | undefined;
  engine: string;
  modelVariant?: string;
  nativeQuantization?: string;
  language: string;
  mode: string;
}

export function readinessCacheKey({ entry, record, engine, modelVariant, nativeQuantization, language, mode }: ReadinessKeyInput): string {
  const parts: unknown[] = [engine, modelVariant ?? "", nativeQuantization ?? "", language, mode, entry?.modelKey ?? ""];
  const variant = entry ? selectedNativeVariant(entry) : undefined;
  if (variant) {
    const item = record?.nativeVariants?.[variant.id];
    parts.push(variant.id, item?.status ?? "", item?.runtimeFormat ?? "", item?.localPath ?? "");
    if (variant.label === "Large") parts.push(record?.fallbackAvailable === true);
  } else {
    parts.push(record?.status ?? "", record?.runtimeFormat ?? "", record?.localPath ?? "");
  }
  return parts.map((part) => String(part)).join("|");
}

/** The wait before try `attempt` (1 = the first retry): 0.5, 1, 2, 4, 5, 5, ... seconds. */
export function readinessRetryDelay(attempt: number): number {
  return Math.min(LONGEST_WAIT_MS, FIRST_WAIT_MS * 2 ** Math.max(0, attempt - 1));
}

export function hasOlderModelFiles(entry: ModelCatalogEntry | undefined, record: DownloadedModelRecord | undefined): boolean {
  if (!entry?.nativeModel || entry.modelKey === "kokoro" || !nativeRepoDiffers(entry)) return false;
  return (
    record?.status === "downloaded" &&
    record.runtimeFormat !== NATIVE_FORMAT &&
    record.modelId !== entry.nativeModel.modelId
  );
}
