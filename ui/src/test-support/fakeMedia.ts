// A stand-in for the web view's media element: jsdom's loads and plays nothing.
// Every play() is handed to the test, which decides how it goes: the sound
// begins (the element fires "play" and "playing"), the web view refuses it, or
// it is never answered. As a real element does, a pause, a new source or a
// load rejects the plays still pending with an AbortError.
import { vi } from "vitest";

export interface PlayCall {
  audio: HTMLMediaElement;
  /** The element's source when play() was called. */
  src: string | null;
  resolve(): void;
  reject(error: unknown): void;
}

export interface FakeMedia {
  plays: PlayCall[];
  /** What was done to the element, in order: "src <src>", "play <src>", "pause <src>", "load <src>". */
  log: string[];
  /** Fires an element event as the web view would. */
  fire(audio: HTMLMediaElement, type: string): void;
  /** The element fails to load its source. */
  failLoad(audio: HTMLMediaElement): void;
}

/** Installs the fake on every media element; `onPlay` sees each play() as it is made. */
export function installFakeMedia(onPlay: (call: PlayCall, media: FakeMedia) => void = () => undefined): FakeMedia {
  const pending = new Set<PlayCall>();
  const media: FakeMedia = {
    plays: [],
    log: [],
    fire: (audio, type) => void audio.dispatchEvent(new Event(type)),
    failLoad(audio) {
      Object.defineProperty(audio, "error", { configurable: true, value: { code: 4 } });
      media.fire(audio, "error");
    },
  };
  const interrupt = (audio: HTMLMediaElement, why: string) => {
    for (const call of [...pending]) {
      if (call.audio === audio) call.reject(new DOMException(why, "AbortError"));
    }
  };
  const reload = (audio: HTMLMediaElement) => {
    // A new load forgets the last source's error.
    delete (audio as { error?: unknown }).error;
    interrupt(audio, "The play() request was interrupted by a new load request.");
  };
  vi.spyOn(HTMLMediaElement.prototype, "src", "set").mockImplementation(function (this: HTMLMediaElement, value: string) {
    this.setAttribute("src", value);
    media.log.push(`src ${value}`);
    reload(this);
  });
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
    media.log.push(`play ${this.getAttribute("src")}`);
    return new Promise<void>((resolve, reject) => {
      const call: PlayCall = {
        audio: this,
        src: this.getAttribute("src"),
        resolve: () => pending.delete(call) && resolve(),
        reject: (error) => pending.delete(call) && reject(error),
      };
      pending.add(call);
      media.plays.push(call);
      onPlay(call, media);
    });
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (this: HTMLMediaElement) {
    media.log.push(`pause ${this.getAttribute("src")}`);
    interrupt(this, "The play() request was interrupted by a call to pause().");
  });
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(function (this: HTMLMediaElement) {
    media.log.push(`load ${this.getAttribute("src")}`);
    reload(this);
  });
  return media;
}

/** As a real element whose sound begins: "play", then "playing", then play() answers. */
export function startSound(call: PlayCall, media: FakeMedia) {
  media.fire(call.audio, "play");
  media.fire(call.audio, "playing");
  call.resolve();
}
