// Engine audio and pictures in the page's own media elements.
//
// The engine refuses a load that the web view marks as coming from another
// site (the page's own custom scheme is one) unless it names an origin the
// engine serves; an audio or image element names its page's origin only when
// it loads in CORS mode. So an element that loads an engine address asks for
// CORS, and every other address loads as it always did.

const ENGINE_HOSTS = new Set(["127.0.0.1", "localhost"]);

/** "anonymous" for an address on the engine's loopback host (its CORS answers let the page in); else undefined. */
export function engineCrossOrigin(url: string): "anonymous" | undefined {
  try {
    const { protocol, hostname } = new URL(url);
    return protocol === "http:" && ENGINE_HOSTS.has(hostname) ? "anonymous" : undefined;
  } catch {
    return undefined;
  }
}

/** Points an audio or image element at `url`, in CORS mode where the engine serves it. */
export function setMediaSource(element: HTMLMediaElement | HTMLImageElement, url: string): void {
  const mode = engineCrossOrigin(url);
  if (mode) element.crossOrigin = mode;
  else element.removeAttribute("crossorigin");
  element.src = url;
}

/** A new audio element playing `url`, as `new Audio(url)` but in CORS mode where the engine serves it. */
export function engineAudio(url: string): HTMLAudioElement {
  const audio = new Audio();
  setMediaSource(audio, url);
  return audio;
}
