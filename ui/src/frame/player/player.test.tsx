import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AudioItem } from "../../engine/types";
import { computeWaveformBars } from "../../lib/player/waveform";
import { pcmWavHeader } from "../../lib/wav";
import { installFakeFetch, type SentRequest } from "../../test-support/fakeFetch";
import { installFakeMedia } from "../../test-support/fakeMedia";
import type { PlayerCommand, PlayRequest } from "../../studio/contract";
import { AudioPlayerBar } from "./AudioPlayerBar";
import { GenerationResultCard } from "../../controls/GenerationResultCard";

const item = (id: string, duration = 2): AudioItem => ({
  id,
  engine: "kokoro",
  voice: "af_heart",
  output_path: `/out/${id}.wav`,
  audio_url: `/v1/audio/${id}`,
  sample_rate: 24000,
  duration_seconds: duration,
});

/** A 16-bit WAV file of 480 samples at half scale. */
const halfScaleWav = (() => {
  const samples = new Int16Array(480).fill(16384);
  const bytes = new Uint8Array(44 + samples.byteLength);
  bytes.set(pcmWavHeader(1, 24000, 16, samples.byteLength));
  bytes.set(new Uint8Array(samples.buffer), 44);
  return bytes;
})();

/** Decodes each request into one channel whose first sample names the request (so bars differ per source). */
const decodes: Array<{ url: string; resolve: () => void }> = [];
class FakeAudioContext {
  decodeAudioData(bytes: ArrayBuffer) {
    const level = new Uint8Array(bytes)[0] / 100;
    return new Promise((resolve) => {
      decodes.push({ url: String(level), resolve: () => resolve({ getChannelData: () => new Float32Array(480).fill(level) }) });
    });
  }
  close() {
    return Promise.resolve();
  }
}

let played: number;
let fetched: SentRequest[];
beforeEach(() => {
  decodes.length = 0;
  played = 0;
  vi.stubGlobal("AudioContext", FakeAudioContext);
  vi.stubGlobal("requestAnimationFrame", () => 0);
  vi.stubGlobal("cancelAnimationFrame", () => undefined);
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(async () => {
    played += 1;
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => undefined);
  fetched = installFakeFetch((request) =>
    request.path.endsWith("/gone")
      ? new Response("", { status: 404 })
      : request.path.endsWith("/speech")
        ? new Response(halfScaleWav)
        : new Response(new Uint8Array([request.path.endsWith("a") ? 50 : 90])),
  );
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

interface PlayerProps {
  request: PlayRequest | null;
  command?: PlayerCommand | null;
  onSourceGone?: (item: AudioItem) => void;
  onPlaybackFailed?: (item: AudioItem, message: string) => void;
}

function Player({ request, command, onSourceGone, onPlaybackFailed }: PlayerProps) {
  return (
    <AudioPlayerBar
      playRequest={request}
      command={command ?? null}
      status="Ready"
      onPlaybackChange={() => undefined}
      onPlaybackProgress={() => undefined}
      onPlaybackEnded={() => undefined}
      onExport={() => undefined}
      onSourceGone={onSourceGone}
      onPlaybackFailed={onPlaybackFailed}
    />
  );
}

const bars = () => [...document.querySelectorAll(".waveform-bar")].map((bar) => (bar as HTMLElement).style.height);
const audio = () => document.querySelector("audio") as HTMLAudioElement;
const flush = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
/** The element has the first data of its source. */
const loaded = () => fireEvent(audio(), new Event("loadeddata"));

describe("AudioPlayerBar", () => {
  it("computes bars once per source, restarts a repeated request, and keeps a late decode off a newer source", async () => {
    const { rerender } = render(<Player request={{ item: item("a"), nonce: 1 }} />);
    loaded();
    await flush();
    expect(decodes).toHaveLength(1);
    // Before the first decode finishes, source b is requested: a's late bars must not show.
    rerender(<Player request={{ item: item("b"), nonce: 2 }} />);
    loaded();
    await flush();
    await act(async () => decodes[0].resolve());
    await flush();
    expect(bars()).toEqual([]);
    await act(async () => decodes[1].resolve());
    await flush();
    const barsOfB = bars();
    expect(barsOfB).toHaveLength(240);
    // Back to a: its bars were cached under its own URL and show at once, without a new decode.
    rerender(<Player request={{ item: item("a"), nonce: 3 }} />);
    await flush();
    expect(decodes).toHaveLength(2);
    expect(bars()).not.toEqual(barsOfB);
    // The same item again restarts from 0 without reloading.
    audio().currentTime = 1.5;
    const src = audio().getAttribute("src");
    rerender(<Player request={{ item: item("a"), nonce: 4 }} />);
    await flush();
    expect(audio().currentTime).toBe(0);
    expect(audio().getAttribute("src")).toBe(src);
    expect(decodes).toHaveLength(2);
    expect(played).toBe(4);
  });

  it("reads a WAV source's bars from its samples, and only once the element has the source's first data", async () => {
    render(<Player request={{ item: item("speech"), nonce: 1 }} />);
    await flush();
    // Fetched alongside, the download would hold up the start of playback.
    expect(fetched).toHaveLength(0);
    loaded();
    await flush();
    expect(fetched.map((request) => request.path)).toEqual(["/v1/audio/speech"]);
    expect(decodes).toHaveLength(0);
    const expected = computeWaveformBars(new Float32Array(480).fill(0.5));
    expect(bars()).toEqual(expected.map((bar) => `${8 + bar * 34}px`));
  });

  it("a source that cannot be played shows no bars, no earlier length and says why", async () => {
    const gone = vi.fn();
    const failLoad = () => {
      Object.defineProperty(audio(), "error", { configurable: true, value: { code: 4 } });
      fireEvent(audio(), new Event("error"));
    };
    const { rerender } = render(<Player request={{ item: item("a"), nonce: 1 }} onSourceGone={gone} />);
    loaded();
    await flush();
    await act(async () => decodes[0].resolve());
    Object.defineProperty(audio(), "duration", { configurable: true, value: 12 });
    fireEvent(audio(), new Event("durationchange"));
    await flush();
    expect(bars()).toHaveLength(240);
    expect(screen.getByText("0:12")).toBeTruthy();

    // The engine no longer has the file: the player says so and reports it.
    rerender(<Player request={{ item: item("gone"), nonce: 2 }} onSourceGone={gone} />);
    failLoad();
    await flush();
    expect(bars()).toEqual([]);
    expect(screen.queryByText("0:12")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe(
      "This audio file no longer exists. It may have been removed with the generated audio.",
    );
    expect(gone).toHaveBeenCalledWith(item("gone"));

    // A source the web view cannot play, whose file is not the engine's: said, not reported as gone.
    rerender(<Player request={{ item: { ...item("odd"), audio_url: "blob:odd" }, nonce: 3 }} onSourceGone={gone} />);
    expect(screen.queryByRole("alert")).toBeNull();
    failLoad();
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("This audio could not be played.");
    expect(gone).toHaveBeenCalledTimes(1);
  });

  it("gives up its source when stopped, and loads it again to play or seek", async () => {
    const load = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => undefined);
    const request = { item: item("a"), nonce: 1 };
    const { rerender } = render(<Player request={request} />);
    await flush();
    const src = audio().getAttribute("src");
    const lengthIs = (seconds: number) => {
      Object.defineProperty(audio(), "duration", { configurable: true, value: seconds });
      fireEvent(audio(), new Event("durationchange"));
    };
    lengthIs(12);

    // Paused, it keeps its source; stopped, it gives it up, yet still shows its length.
    rerender(<Player request={request} command={{ type: "pause", nonce: 2 }} />);
    expect(audio().getAttribute("src")).toBe(src);
    rerender(<Player request={request} command={{ type: "stop", nonce: 3 }} />);
    expect(audio().hasAttribute("src")).toBe(false);
    expect(load).toHaveBeenCalledTimes(1);
    lengthIs(NaN);
    expect(screen.getByText("0:12")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(audio().getAttribute("src")).toBe(src);
    expect(played).toBe(2);
    lengthIs(12);

    // Played to the end, it keeps its source (the web view also ends a paused seek to the end).
    fireEvent(audio(), new Event("ended"));
    expect(audio().getAttribute("src")).toBe(src);

    // Stopped again: a seek loads the source and lands once its length is known.
    rerender(<Player request={request} command={{ type: "stop", nonce: 4 }} />);
    expect(audio().hasAttribute("src")).toBe(false);
    fireEvent.keyDown(screen.getByRole("slider", { name: "Playback waveform seek" }), { key: "ArrowRight" });
    expect(audio().getAttribute("src")).toBe(src);
    fireEvent(audio(), new Event("loadedmetadata"));
    expect(audio().currentTime).toBe(5);
    // The same item asked for again after a stop is loaded again, not restarted on nothing.
    const stop = { type: "stop", nonce: 5 } as const;
    rerender(<Player request={request} command={stop} />);
    rerender(<Player request={{ ...request, nonce: 6 }} command={stop} />);
    expect(audio().getAttribute("src")).toBe(src);
    expect(played).toBe(3);
  });

  it("tells a play the web view refuses, but not one that a stop or a newer source interrupted", async () => {
    const media = installFakeMedia();
    const failed = vi.fn();
    const first = { item: item("a"), nonce: 1 };
    const { rerender } = render(<Player request={first} onPlaybackFailed={failed} />);
    rerender(<Player request={first} command={{ type: "stop", nonce: 2 }} onPlaybackFailed={failed} />);
    await flush();
    rerender(<Player request={{ item: item("b"), nonce: 3 }} onPlaybackFailed={failed} />);
    await flush();
    rerender(<Player request={{ item: item("c"), nonce: 4 }} onPlaybackFailed={failed} />);
    await flush();
    expect(media.log.filter((entry) => entry.startsWith("play"))).toHaveLength(3);
    expect(failed).not.toHaveBeenCalled();

    media.plays.at(-1)!.reject(new DOMException("The request is not allowed by the user agent.", "NotAllowedError"));
    await flush();
    expect(failed.mock.calls).toEqual([[item("c"), "The web view did not allow this audio to play."]]);
    expect(screen.getByRole("button", { name: "Play" })).toBeTruthy();
  });

  it("seeks with the arrow keys only once a duration is known", async () => {
    render(<Player request={{ item: item("a"), nonce: 1 }} />);
    await flush();
    const waveform = screen.getByRole("slider", { name: "Playback waveform seek" });
    fireEvent.keyDown(waveform, { key: "ArrowRight" });
    expect(audio().currentTime).toBe(0);
    expect((screen.getByRole("slider", { name: "Seek" }) as HTMLButtonElement).disabled).toBe(true);
    Object.defineProperty(audio(), "duration", { configurable: true, value: 12 });
    fireEvent(audio(), new Event("durationchange"));
    fireEvent.keyDown(waveform, { key: "ArrowRight" });
    expect(audio().currentTime).toBe(5);
    fireEvent.keyDown(waveform, { key: "ArrowRight" });
    fireEvent.keyDown(waveform, { key: "ArrowRight" });
    expect(audio().currentTime).toBe(12);
    expect(waveform.getAttribute("aria-valuetext")).toBe("12.00 seconds");
  });

  it("a stop command with nothing loaded changes nothing; buttons wait for an item", () => {
    render(<Player request={null} command={{ type: "stop", nonce: 1 }} />);
    expect((screen.getByRole("button", { name: "Play" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Export" }) as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector(".waveform")).toBeNull();
    expect(screen.getByTestId("status-line").textContent).toBe("Ready");
  });
});

describe("GenerationResultCard", () => {
  it.each([
    [{ busy: true, status: "Loading Model", etaLearning: true }, ["Loading Model", "Learning"], "generating"],
    [{ busy: true, status: "", etaSeconds: null, progressLabel: "2/5" }, ["Generating audio...", "Calculating", "2/5"], "generating"],
    [{ busy: false, result: { ...item("a"), duration_seconds: undefined as unknown as number } }, ["Generation complete!", "Ready"], "result"],
    [{ busy: false, result: item("a"), completedDurationSeconds: 3.456 }, ["3.46s"], "result"],
    [{ busy: false, error: "Boom." }, ["Generation could not be completed", "Boom."], "error"],
    [{ busy: false, status: "Ready" }, ["Click Generate to start the AI generation process."], "idle"],
  ])("%j", (props, texts, state) => {
    const { container } = render(<GenerationResultCard result={null} status="" error="" {...props} />);
    for (const text of texts) expect(container.textContent).toContain(text);
    expect(container.querySelector("[data-state]")?.getAttribute("data-state")).toBe(state);
  });
});
