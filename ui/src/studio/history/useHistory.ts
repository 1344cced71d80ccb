// The studio's history as React state: one store per studio, read through a
// subscription; kept in step with the archive once at start-up, and the
// archive is loaded whenever the History page opens. The store is never
// stopped: a pending archive save still runs after a reload. Beside it, which
// entries' audio is gone.
import { useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore } from "react";
import { localBackend } from "../../engine/localBackend";
import { isDesktopApp } from "../../host/core";
import { AudioPresence } from "../../lib/history/audioPresence";
import { HistoryStore } from "../../lib/history/historyStore";
import type { PageId } from "../../lib/vocabulary";

export function useHistory(activePage: PageId | string) {
  const [store] = useState(() => new HistoryStore({ desktop: isDesktopApp() }));
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const [presence] = useState(() => new AudioPresence((item) => localBackend.generatedAudioExists(item)));
  const missingAudio = useSyncExternalStore(presence.subscribe, presence.getMissing);

  useEffect(() => store.start(), [store]);

  // Asked for as the page is drawn, not after its first frame: the archive's answer is what the page waits for.
  useLayoutEffect(() => {
    if (activePage === "history") void store.loadArchive();
  }, [activePage, store]);

  // Bound once: pages keep these as their callbacks.
  const operations = useMemo(
    () => ({
      record: store.record.bind(store),
      remove: store.remove.bind(store),
      clear: store.clear.bind(store),
      loadArchive: store.loadArchive.bind(store),
    }),
    [store],
  );

  return {
    entries: state.entries,
    archiveLoaded: state.archiveLoaded,
    setAside: state.setAside,
    loadingOlder: store.loadingOlder,
    ...operations,
    /** Ids of the items whose audio is known to be gone. */
    missingAudio,
    checkAudio: presence.check,
    markAudioMissing: presence.markMissing,
    forgetAudioPresence: presence.forget,
  };
}

export type HistoryState = ReturnType<typeof useHistory>;
