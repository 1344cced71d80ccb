// The audiobook settings panel's model list: the engine cards with a listed
// model in card order, Qwen3 as its two editions, and where the list opens.
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import { usesNativeFiles } from "../../engine/modelDownloads";
import type { EngineInfo } from "../../engine/types";
import { pickerRows, type PickerRow } from "../speechModels";
import { engineCards } from "../vocabulary";

export interface BookModelRowInputs {
  records: readonly DownloadedModelRecord[];
  models: readonly EngineInfo[];
  selectedModel: string;
  selectedVariant: string;
  /** Only native model files may be used: a row counts as downloaded by its chosen native size. */
  nativeOnly: boolean;
}

export function bookModelRows({ records, models, selectedModel, selectedVariant, nativeOnly }: BookModelRowInputs): PickerRow[] {
  const order = (row: PickerRow) => engineCards.findIndex((card) => card.id === row.card.id);
  return pickerRows({ pinned: [], records, models, selectedModel, selectedVariant })
    .map((row, position) => ({ row, position }))
    .sort((a, b) => order(a.row) - order(b.row) || a.position - b.position)
    .map(({ row }) => {
      if (!nativeOnly || !row.entry) return row;
      const record = records.find((candidate) => candidate.modelKey === row.entry?.modelKey);
      return { ...row, downloaded: usesNativeFiles(row.entry, record) };
    });
}

/** Where the list opens, in window pixels, below and right-aligned to the model card. */
export function bookPickerPlacement(card: { right: number; bottom: number }, view: { width: number; height: number }) {
  const width = Math.min(430, Math.max(280, view.width - 36));
  return {
    width,
    left: Math.max(18, Math.min(view.width - width - 18, card.right - width + 12)),
    top: Math.max(86, Math.min(view.height - 96, card.bottom + 22)),
  };
}
