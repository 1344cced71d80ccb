import { memo } from "react";
import type { DownloadedModelRecord } from "../engine/modelDownloads";
import { navPages, pageDescriptions } from "../lib/vocabulary";
import { DownloadChip } from "./DownloadChip";
import { dragRegionHandlers } from "./windowDrag";

export interface TitleBarProps {
  activePage: string;
  downloadedModels: readonly DownloadedModelRecord[];
  onOpenModels: (modelKey: string) => void;
}

export const TitleBar = memo(function TitleBar({ activePage, downloadedModels, onOpenModels }: TitleBarProps) {
  const page = navPages.find((entry) => entry.id === activePage) ?? navPages[0];
  return (
    <header className="title-bar" {...dragRegionHandlers}>
      <div className="title-bar-heading">
        <h1>{page.label}</h1>
        <p hidden>{pageDescriptions[page.id]}</p>
      </div>
      <DownloadChip records={downloadedModels} onOpen={onOpenModels} />
    </header>
  );
});
