// The learned generation times as a value a page can compute from: it is a
// new value each time a generation records its time, so an estimate kept with
// `useMemo` is recomputed then and not on every render.
import { useMemo, useSyncExternalStore } from "react";
import { estimateGenerationSeconds, generationTimingsRevision, subscribeGenerationTimings } from "../lib/speech/generationTiming";

export interface LearnedTimings {
  /** How many times had been recorded when this value was made. */
  revision: number;
  /** Whole seconds for `characters` under `key`, or null when nothing is known. */
  estimate: (key: string, characters: number) => number | null;
}

export function useLearnedTimings(): LearnedTimings {
  const revision = useSyncExternalStore(subscribeGenerationTimings, generationTimingsRevision);
  return useMemo(() => ({ revision, estimate: estimateGenerationSeconds }), [revision]);
}
