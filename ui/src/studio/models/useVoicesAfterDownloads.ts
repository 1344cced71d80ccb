// Models bring their voices with them: once the engine reports a model (or one
// of its native sizes) downloaded, the studio asks the engine for its voice list
// again, so pages offer the new model's voices without a restart.
import { useEffect, useRef } from "react";
import { localBackend } from "../../engine/localBackend";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { VoiceInfo } from "../../engine/types";
import { useLatest } from "../stateHelpers";

/** The keys of everything downloaded: models (older files count) and native sizes ("key:size"). */
export function downloadedKeys(records: readonly DownloadedModelRecord[]): Set<string> {
  const keys = new Set<string>();
  for (const record of records) {
    if (record.status === "downloaded" || record.fallbackAvailable) keys.add(record.modelKey);
    for (const [size, item] of Object.entries(record.nativeVariants ?? {})) {
      if (item.status === "downloaded") keys.add(`${record.modelKey}:${size}`);
    }
  }
  return keys;
}

export function useVoicesAfterDownloads(
  records: readonly DownloadedModelRecord[],
  baseUrl: string | null,
  setVoices: (voices: VoiceInfo[]) => void,
): void {
  const known = useRef<Set<string> | null>(null);
  const apply = useLatest(setVoices);
  useEffect(() => {
    const now = downloadedKeys(records);
    const previous = known.current;
    known.current = now;
    if (!previous || !baseUrl || ![...now].some((key) => !previous.has(key))) return;
    // The answer is kept even when the records move on meanwhile (they do every second); the studio's
    // voice setter ignores it after unmounting. Like the polls, a failed reload is left to the next one.
    localBackend
      .voices()
      .then((voices) => apply.current(voices))
      .catch(() => undefined);
  }, [records, baseUrl, apply]);
}
