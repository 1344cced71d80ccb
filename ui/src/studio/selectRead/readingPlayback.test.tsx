// A reading's chunks in the real bottom player: the reading driver, the studio's player state and the
// player bar wired as the studio wires them, over a fake media element and a clock moved by hand.
import { waitFor } from "@testing-library/react";
import { useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { localBackend } from "../../engine/localBackend";
import type { AudioItem, TtsRequest, VoiceInfo } from "../../engine/types";
import { AudioPlayerBar } from "../../frame/player/AudioPlayerBar";
import type { NotchStatus } from "../../host/selectRead";
import { defaultAppSettings } from "../../lib/appSettings";
import { CHUNK_START_LIMIT_MS, createReadingDriver, type ReadingDriver, type SelectReadSettings } from "../../lib/selectRead/readingDriver";
import { installFakeFetch } from "../../test-support/fakeFetch";
import { installFakeMedia, startSound, type FakeMedia, type PlayCall } from "../../test-support/fakeMedia";
import { manualClock } from "../../test-support/manualClock";
import { usePlayer, type PlayerState } from "../player/usePlayer";
import { readingPlayer } from "./useSelectRead";

const VOICE = { id: "af_heart", engine: "kokoro", name: "Heart", language: "en" } as VoiceInfo;
const sentence = (count: number, word = "w") => `${Array.from({ length: count }, (_, i) => `${word}${i}`).join(" ")}.`;
/** Two chunks for kokoro: 20 words, then 40. */
const TWO_CHUNKS = `${sentence(20, "a")} ${sentence(40, "b")}`;
const ONE_CHUNK = "A short selection.";

const chunkUrl = (index: number) => localBackend.audioUrl({ audio_url: `/v1/audio/chunk-${index}.wav` });

/**
 * A studio of one player and one reading driver. The engine answers every chunk at once, so a reading's
 * chunks are all prepared before React draws anything the reading asked for. `onPlay` decides how the
 * element answers each play() (by default the sound begins).
 */
async function studio(onPlay: (call: PlayCall, media: FakeMedia) => void = startSound) {
  const clock = manualClock();
  const media = installFakeMedia(onPlay);
  const settings: SelectReadSettings = { ...defaultAppSettings(), selectAndReadModel: "kokoro", selectAndReadModelVariant: "kokoro" };
  const statuses: string[] = [];
  const notch: NotchStatus[] = [];
  const commandsDrawn: string[] = [];
  let text = TWO_CHUNKS;
  let chunks = 0;
  let player!: PlayerState;

  const driver: ReadingDriver = createReadingDriver({
    desktop: true,
    captureSelectedText: async () => text,
    setNotch: async (status) => void notch.push(status),
    engine: {
      modelReadiness: async () => ({ ready: true, reason: null }),
      start: async () => "",
      voices: async () => [VOICE],
      resources: async () => ({ active_model: "kokoro" }),
      ensureRunning: async () => undefined,
      generate: async (request: TtsRequest) =>
        ({ id: "engine", engine: request.engine, voice: request.voice, audio_url: `/v1/audio/chunk-${chunks++}.wav`, output_path: "", sample_rate: 24000, duration_seconds: 1 }) as AudioItem,
    },
    backendPort: () => 18770,
    ...readingPlayer(() => player),
    onStatus: (line) => void statuses.push(line),
    settings: () => settings,
    context: () => ({ modelReady: true, selectedVoice: VOICE, startup: null }),
    clock,
  });

  function Studio() {
    player = usePlayer();
    const command = player.playerCommand;
    // Runs in the same pass as the player's own effects: once it saw a command, so did the player.
    useEffect(() => {
      if (command) commandsDrawn.push(command.type);
    }, [command]);
    return (
      <AudioPlayerBar
        command={player.playerCommand}
        playRequest={player.playRequest}
        status=""
        onPlaybackChange={player.onPlaybackChange}
        onPlaybackProgress={(item, fraction) => driver.onPlaybackProgress(item, fraction)}
        onPlaybackEnded={(item) => driver.onPlaybackEnded(item)}
        onPlaybackStarted={(item) => driver.onPlaybackStarted(item)}
        onPlaybackFailed={(item, message) => driver.onPlaybackFailed(item, message)}
        onExport={() => undefined}
      />
    );
  }
  const container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  root.render(<Studio />);
  await waitFor(() => expect(container.querySelector("audio")).not.toBeNull());
  const audio = container.querySelector("audio")!;

  return {
    driver, media, clock, statuses, notch, audio, commandsDrawn,
    player: () => player,
    /** Reads `selection`, its chunks numbered on from the last reading's. */
    read(selection: string) {
      text = selection;
      driver.trigger();
    },
    /** The overlay's phases, as "playing 0.5", "error <label>" or "hidden". */
    phases: () => notch.map((n) => (n.phase === "playing" ? `playing ${+n.progress.toFixed(3)}` : n.label ? `${n.phase} ${n.label}` : n.phase)),
    /** The element's sources played, in order. */
    played: () => media.plays.map((call) => call.src),
    /** The element plays its source to the end. */
    end: () => media.fire(audio, "ended"),
  };
}

let root: Root | null = null;
beforeEach(() => {
  // React's own scheduling, not act's: the renders a reading asks for then come in the order React
  // draws them, as in the web view.
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  vi.stubGlobal("requestAnimationFrame", () => 0);
  vi.stubGlobal("cancelAnimationFrame", () => undefined);
  installFakeFetch(() => new Response(null, { status: 200 }));
});
afterEach(() => {
  root?.unmount();
  root = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("a reading's chunks in the player", () => {
  it("a stop made as the reading starts, drawn only after its first chunk was handed over, leaves that chunk playing", async () => {
    const h = await studio();
    h.read(TWO_CHUNKS);
    await waitFor(() => expect(h.statuses.at(-1)).toBe("Playing selected text · 2/2 prepared."));
    await waitFor(() => expect(h.commandsDrawn).toEqual(["stop"]));
    // The chunk keeps its source: the stop, asked for before it, is not applied after it.
    expect(h.media.log.slice(h.media.log.indexOf(`play ${chunkUrl(0)}`))).toEqual([`play ${chunkUrl(0)}`]);
    expect(h.audio.getAttribute("src")).toBe(chunkUrl(0));

    h.end();
    await waitFor(() => expect(h.played()).toEqual([chunkUrl(0), chunkUrl(1)]));
    h.end();
    await waitFor(() => expect(h.statuses.at(-1)).toBe("Select & Read finished."));
    h.clock.advance(500);
    await waitFor(() =>
      expect(h.phases()).toEqual(["hidden", "playing 0", "playing 0.5", "playing 0.5", "playing 1", "playing 1", "hidden"]),
    );
  });

  it.each([
    {
      how: "the web view refuses to play it",
      fail: (call: PlayCall) => call.reject(new DOMException("The request is not allowed by the user agent.", "NotAllowedError")),
      watched: false,
      reason: "The web view did not allow this audio to play.",
    },
    {
      how: "its audio cannot be loaded (the element's error, then play() refused)",
      fail: (call: PlayCall, media: FakeMedia) => {
        media.failLoad(call.audio);
        call.reject(new DOMException("The operation is not supported.", "NotSupportedError"));
      },
      watched: false,
      reason: "This audio could not be played.",
    },
    { how: "play() is never answered", fail: () => undefined, watched: true, reason: "It did not start within 15 seconds." },
  ])("a chunk that cannot start because $how is told and skipped, or ends the reading when it was the last", async ({ fail, watched, reason }) => {
    const failing = new Set([chunkUrl(0), chunkUrl(2)]);
    const h = await studio((call, media) => (failing.has(call.src ?? "") ? fail(call, media) : startSound(call, media)));
    const skipWhenDue = async (played: number) => {
      if (!watched) return;
      await waitFor(() => expect(h.played()).toHaveLength(played));
      h.clock.advance(CHUNK_START_LIMIT_MS - 1);
      expect(h.statuses.at(-1)).toMatch(/prepared\.$/);
      h.clock.advance(1);
    };

    // The first of two chunks cannot start: the reading says so and goes on with the second.
    h.read(TWO_CHUNKS);
    await skipWhenDue(1);
    await waitFor(() => expect(h.played()).toEqual([chunkUrl(0), chunkUrl(1)]));
    expect(h.statuses).toContain(`Could not play reading chunk 1/2. ${reason}`);
    await waitFor(() => expect(h.phases().at(-1)).toBe("playing 0.5"));
    h.end();
    await waitFor(() => expect(h.statuses.at(-1)).toBe("Select & Read finished; 1 chunk could not be played."));
    h.clock.advance(500);
    await waitFor(() => expect(h.phases().at(-1)).toBe("hidden"));

    // The only chunk of the next reading cannot start: the reading ends, and the overlay says why.
    h.read(ONE_CHUNK);
    await skipWhenDue(3);
    await waitFor(() => expect(h.statuses.at(-1)).toBe(`Could not play reading chunk 1/1. ${reason}`));
    await waitFor(() => expect(h.phases().at(-1)).toBe("error Could Not Play Audio"));
    expect(h.played()).toEqual([chunkUrl(0), chunkUrl(1), chunkUrl(2)]);
    h.clock.advance(3500);
    await waitFor(() => expect(h.phases().at(-1)).toBe("hidden"));
    // Nothing of it is left waiting: a later word of the element changes nothing, and the next reading plays.
    h.clock.advance(CHUNK_START_LIMIT_MS);
    h.read(ONE_CHUNK);
    await waitFor(() => expect(h.played().at(-1)).toBe(chunkUrl(3)));
    h.end();
    await waitFor(() => expect(h.statuses.at(-1)).toBe("Select & Read finished."));
  });

  it("events in an unusual order: the sound begins inside play(), before it answers and before 'play'", async () => {
    const h = await studio((call, media) => {
      media.fire(call.audio, "playing");
      media.fire(call.audio, "play");
    });
    h.read(TWO_CHUNKS);
    await waitFor(() => expect(h.played()).toEqual([chunkUrl(0)]));
    // Each chunk was heard: the watch does not skip it, however long it plays.
    h.clock.advance(CHUNK_START_LIMIT_MS * 2);
    h.end();
    await waitFor(() => expect(h.played()).toEqual([chunkUrl(0), chunkUrl(1)]));
    h.clock.advance(CHUNK_START_LIMIT_MS * 2);
    expect(h.statuses.at(-1)).toBe("Playing selected text · 2/2 prepared.");
    h.end();
    await waitFor(() => expect(h.statuses.at(-1)).toBe("Select & Read finished."));
    expect(h.statuses.some((line) => line.startsWith("Could not play"))).toBe(false);
  });

  it("a chunk whose place in the player the user gave to another item waits for its turn instead of being skipped", async () => {
    const h = await studio(() => undefined);
    h.read(TWO_CHUNKS);
    await waitFor(() => expect(h.played()).toEqual([chunkUrl(0)]));
    const other = { id: "history-1", engine: "kokoro", voice: "af_heart", audio_url: "/v1/audio/history-1.wav" } as AudioItem;
    h.player().play(other);
    await waitFor(() => expect(h.player().playback.itemId).toBe(other.id));
    h.clock.advance(CHUNK_START_LIMIT_MS);
    expect(h.statuses.at(-1)).toBe("Playing selected text · 2/2 prepared.");
    expect(h.played()).toEqual([chunkUrl(0), localBackend.audioUrl(other)]);
  });
});
