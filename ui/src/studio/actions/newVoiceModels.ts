// Which downloaded speech models can speak with a newly designed or cloned
// voice, in the order the studio tries them.
import { catalogEntries, type ModelCatalogEntry } from "../../engine/modelCatalog";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import { QWEN_ENGINE } from "../../lib/appSettings";
import { languageMatches } from "../../lib/languages";

export interface VoiceModelCandidate {
  engine: string;
  /** The entry's model key when the engine takes variants (Qwen3). */
  variant?: string;
}

function isDownloaded(record: DownloadedModelRecord | undefined): boolean {
  if (!record) return false;
  if (record.status === "downloaded") return true;
  return Object.values(record.nativeVariants ?? {}).some((variant) => variant.status === "downloaded");
}

const engineOf = (entry: ModelCatalogEntry) => entry.runtimeEngineId ?? QWEN_ENGINE;

export function newVoiceCandidates(
  language: string,
  records: readonly DownloadedModelRecord[],
  selectedModel: string,
  selectedVariant: string,
): VoiceModelCandidate[] {
  const byKey = new Map(records.map((record) => [record.modelKey, record]));
  const usable = catalogEntries.filter(
    (entry) =>
      entry.supportsCloning &&
      entry.supportedLanguages.some((code) => code !== "auto" && languageMatches(language, code)) &&
      (entry.runtimeEngineId !== undefined || entry.familyKey === QWEN_ENGINE) &&
      isDownloaded(byKey.get(entry.modelKey)),
  );
  const isSelected = (entry: ModelCatalogEntry) =>
    engineOf(entry) === selectedModel && (selectedModel !== QWEN_ENGINE || entry.modelKey === selectedVariant);
  const rank = (entry: ModelCatalogEntry) => (isSelected(entry) ? 0 : engineOf(entry) === "pocket_tts" ? 1 : 2);
  return usable
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => rank(a.entry) - rank(b.entry) || a.index - b.index)
    .map(({ entry }) => {
      const engine = engineOf(entry);
      return engine === QWEN_ENGINE ? { engine, variant: entry.modelKey } : { engine };
    });
}
