// Models bring their voices with them, and the engine lists a model as
// available only while it is downloaded: once the engine reports a model (or
// one of its native sizes) downloaded, the studio asks the engine for its voice
// and engine lists again, and for its engine list once one is removed, so pages
// and the Resource Manager follow without a restart.
import { useEffect, useRef } from "react";
import { localBackend } from "../../engine/localBackend";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { EngineInfo, VoiceList } from "../../engine/types";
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

export function useListsAfterDownloads(
  records: readonly DownloadedModelRecord[],
  baseUrl: string | null,
  setVoiceList: (list: VoiceList) => void,
  setEngines: (engines: EngineInfo[]) => void,
): void {
  const known = useRef<Set<string> | null>(null);
  const apply = useLatest({ setVoiceList, setEngines });
  useEffect(() => {
    const now = downloadedKeys(records);
    const previous = known.current;
    known.current = now;
    if (!previous || !baseUrl) return;
    const added = [...now].some((key) => !previous.has(key));
    const removed = [...previous].some((key) => !now.has(key));
    // The answers are kept even when the records move on meanwhile (they do every second); the studio's
    // setters ignore them after unmounting. Like the polls, a failed reload is left to the next change.
    if (added) {
      localBackend
        .voiceList()
        .then((list) => apply.current.setVoiceList(list))
        .catch(() => undefined);
    }
    if (added || removed) {
      localBackend
        .models()
        .then((engines) => apply.current.setEngines(engines))
        .catch(() => undefined);
    }
  }, [records, baseUrl, apply]);
}
