// The frame's two switches kept in web storage: autoplay of generated audio
// and the sidebar's resource monitor.
import { useEffect, useState } from "react";
import { readOnUnlessFalse, storeFlag } from "../../lib/appSettings";
import { storageKeys } from "../../lib/storageKeys";

export function useFrameFlags() {
  const [autoPlayGeneratedAudio, setAutoPlayGeneratedAudio] = useState(() => readOnUnlessFalse(storageKeys.autoplay));
  const [showResourceMonitor, setShowResourceMonitor] = useState(() => readOnUnlessFalse(storageKeys.resourceMonitor));
  useEffect(() => storeFlag(storageKeys.autoplay, autoPlayGeneratedAudio), [autoPlayGeneratedAudio]);
  useEffect(() => storeFlag(storageKeys.resourceMonitor, showResourceMonitor), [showResourceMonitor]);
  return { autoPlayGeneratedAudio, setAutoPlayGeneratedAudio, showResourceMonitor, setShowResourceMonitor };
}
