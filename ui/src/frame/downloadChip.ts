// What the title bar's download chip says about the running model downloads.
import { catalogByKey } from "../engine/modelCatalog";
import type { DownloadedModelRecord } from "../engine/modelDownloads";

export interface RunningDownload {
  modelKey: string;
  label: string;
  percent: number;
}

export function runningDownloads(records: readonly DownloadedModelRecord[]): RunningDownload[] {
  const running: RunningDownload[] = [];
  for (const record of records) {
    const variants = Object.entries(record.nativeVariants ?? {});
    if (variants.length > 0) {
      const entry = catalogByKey[record.modelKey];
      for (const [variantId, variant] of variants) {
        if (variant.status !== "downloading") continue;
        const variantLabel = entry?.nativeModel?.variants?.find((candidate) => candidate.id === variantId)?.label ?? variantId;
        running.push({
          modelKey: record.modelKey,
          label: `${record.displayName} ${variantLabel}`,
          percent: variant.downloadProgress,
        });
      }
    } else if (record.status === "downloading") {
      running.push({ modelKey: record.modelKey, label: record.displayName, percent: record.downloadProgress });
    }
  }
  return running;
}

export function downloadChipTexts(downloads: readonly RunningDownload[]) {
  const count = downloads.length;
  return {
    text: count === 1 ? `Downloading ${Math.round(downloads[0].percent)}%` : `${count} downloads`,
    tooltip: `${downloads.map((download) => download.label).join(", ")} downloading. Open Model Manager.`,
    ariaLabel: `${count} ${count === 1 ? "model download" : "model downloads"} in progress. Open Model Manager.`,
  };
}
