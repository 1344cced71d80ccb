import { LoaderCircle } from "lucide-react";
import type { DownloadedModelRecord } from "../engine/modelDownloads";
import { downloadChipTexts, runningDownloads } from "./downloadChip";

export interface DownloadChipProps {
  records: readonly DownloadedModelRecord[];
  onOpen: (modelKey: string) => void;
}

export function DownloadChip({ records, onOpen }: DownloadChipProps) {
  const downloads = runningDownloads(records);
  if (downloads.length === 0) return null;
  const texts = downloadChipTexts(downloads);
  return (
    <button
      type="button"
      className="title-download-chip"
      title={texts.tooltip}
      aria-label={texts.ariaLabel}
      onClick={() => onOpen(downloads[0].modelKey)}
    >
      <LoaderCircle className="spin" size={14} aria-hidden="true" />
      <span className="title-download-chip-text">{texts.text}</span>
    </button>
  );
}
