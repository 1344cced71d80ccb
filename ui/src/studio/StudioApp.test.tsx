import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HostEvent } from "../host/internals";
import { notifyExportComplete } from "../lib/export/exportAudio";
import type { StartupSplash } from "../lib/splash";
import { installFakeFetch, jsonAnswer, type SentRequest } from "../test-support/fakeFetch";
import { installFakeHost, type FakeHost } from "../test-support/fakeHost";
import { StudioApp } from "./StudioApp";

// How often the pages and the sidebar's resource chip are drawn: each is
// replaced by a counting wrapper around the real component.
const renders = vi.hoisted(() => ({ speech: 0, history: 0, chip: 0 }));

vi.mock("../pages/speech/SpeechPage", async (importOriginal) => {
  const real = await importOriginal<typeof import("../pages/speech/SpeechPage")>();
  return {
    ...real,
    SpeechPage: (props: Parameters<typeof real.SpeechPage>[0]) => {
      renders.speech += 1;
      return <real.SpeechPage {...props} />;
    },
  };
});
vi.mock("../pages/history/HistoryPage", async (importOriginal) => {
  const real = await importOriginal<typeof import("../pages/history/HistoryPage")>();
  return {
    ...real,
    HistoryPage: (props: Parameters<typeof real.HistoryPage>[0]) => {
      renders.history += 1;
      return <real.HistoryPage {...props} />;
    },
  };
});
vi.mock("../frame/ResourceMonitorChip", async (importOriginal) => {
  const real = await importOriginal<typeof import("../frame/ResourceMonitorChip")>();
  return {
    ...real,
    ResourceMonitorChip: (props: Parameters<typeof real.ResourceMonitorChip>[0]) => {
      renders.chip += 1;
      return <real.ResourceMonitorChip {...props} />;
    },
  };
});

// Someone is always at the window here: the pace of a resting studio has tests of its own.
vi.mock("../lib/activity", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../lib/activity")>()),
  createActivityWatch: () => ({ resting: () => false, onReturn: () => () => undefined, listen: () => () => undefined }),
}));

const ENGINE = "http://127.0.0.1:18800";
const installed = { installed: true, recommended: "cpu", hasNativeRuntime: true, hasNativeTranscription: true };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function engineAnswers(request: SentRequest) {
  const path = request.path.split("?")[0];
  if (path === "/v1/models") return { json: { data: [{ id: "kokoro", available: true }] } };
  if (path === "/v1/voices") return { json: { data: [{ id: "af_heart", engine: "kokoro", language: "en" }] } };
  if (path === "/v1/model-storage") return { json: { root: "/models", default_root: "/models" } };
  if (path === "/v1/storage-usage") return { json: { models_bytes: 0, generated_audio_bytes: 0, saved_voices_bytes: 0, total_bytes: 0 } };
  if (path === "/v1/model-downloads/status") return { json: [] };
  if (path === "/v1/tts/readiness") return { json: { ready: true } };
  if (path === "/v1/resources") return { json: { cpu_percent: cpuPercent, memory_total_bytes: 1, active_model: null } };
  if (path === "/v1/mcp-events") return jsonAnswer({ detail: "Not found" }, 404);
  return { json: {} };
}

let host: FakeHost;
let cpuPercent = 3;
let requests: SentRequest[];
let splashCalls: string[];
let start: ReturnType<typeof deferred<{ running: boolean; port: number; base_url: string }>>;

function setUp(answers: Record<string, unknown> = {}) {
  start = deferred();
  host = installFakeHost({
    runtime_setup_status: installed,
    start_backend: () => start.promise,
    get_launch_settings: { startWithWindow: true, startAtLogin: false },
    dev_runtime_settings: { available: false, forceCpu: false },
    ...answers,
  });
  requests = installFakeFetch(engineAnswers);
}

const calls = (name: string) => host.calls.filter(([command]) => command === name).length;
const started = () => act(async () => start.resolve({ running: true, port: 18800, base_url: ENGINE }));

beforeEach(() => {
  localStorage.setItem("quenari.localApiPort", "18800");
  localStorage.setItem("quenari-welcome-seen", "true");
  splashCalls = [];
  const splash: StartupSplash = {
    setStatus: (text) => splashCalls.push(text),
    hide: () => splashCalls.push("(hidden)"),
    show: () => splashCalls.push("(shown)"),
  };
  window.__QUENARI_SPLASH__ = splash;
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  delete window.__QUENARI_INTERNALS__;
  delete window.__QUENARI_SPLASH__;
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/** Runs every timer due within the next minute: whatever the studio would do meanwhile has been done. */
const aMinuteLater = () => act(() => vi.advanceTimersByTimeAsync(60_000));

describe("StudioApp start-up", () => {
  it("talks to no engine address before the engine start answered the real one", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setUp();
    render(<StudioApp />);
    await waitFor(() => expect(calls("start_backend")).toBe(1));
    await aMinuteLater();
    expect(requests).toEqual([]);

    await started();
    await screen.findByText("Ready");
    expect(requests.length).toBeGreaterThan(0);
    expect(requests.filter((request) => !request.url.startsWith(ENGINE))).toEqual([]);
    expect(splashCalls.slice(-2)).toEqual(["Workspace ready", "(hidden)"]);
  });

  it("never runs two start-ups at once, even when mounted twice in a row", async () => {
    setUp();
    render(
      <StrictMode>
        <StudioApp />
      </StrictMode>,
    );
    await started();
    await screen.findByText("Ready");
    expect(calls("runtime_setup_status")).toBe(1);
    expect(calls("start_backend")).toBe(1);
  });

  it("shows the set-up screen without a runtime, and the splash says the workspace is ready", async () => {
    setUp({ runtime_setup_status: { installed: false, recommended: "cpu" } });
    render(<StudioApp />);
    expect(await screen.findByText("Set up the local runtime")).toBeTruthy();
    // The splash is told after the set-up screen is drawn: wait for it rather than expect it in the same turn.
    await waitFor(() => expect(splashCalls.slice(-2)).toEqual(["Workspace ready", "(hidden)"]));
    expect(calls("start_backend")).toBe(0);
  });

  it("shows an unstartable runtime as the global error, without retrying", async () => {
    setUp();
    render(<StudioApp />);
    const message = "No usable Quenari Python runtime was found under /data/py.";
    await act(async () => start.reject(message));
    await waitFor(() => expect(screen.getByTestId("status-line").textContent).toBe("Runtime unavailable"));
    expect(document.querySelector(".app-error-global pre")?.textContent).toBe(message);
    expect(calls("start_backend")).toBe(1);
    expect(splashCalls.slice(-2)).toEqual(["Runtime unavailable", "(hidden)"]);
  });
});

describe("StudioApp frame events", () => {
  it("opens Export Complete on the export event and shows the shutdown overlay on the host's event", async () => {
    setUp({ reveal_in_explorer: () => Promise.reject("Command reveal_in_explorer not found") });
    render(<StudioApp />);
    await started();
    await screen.findByText("Ready");

    act(() => notifyExportComplete("/home/me/Exports/take.mp3"));
    expect(screen.getByText("take.mp3 was saved successfully.")).toBeTruthy();
    expect(screen.getByTestId("status-line").textContent).toBe("Audio exported.");
    await act(async () => fireEvent.click(screen.getByText("Show in Files")));
    expect(host.calls).toContainEqual(["reveal_in_explorer", { path: "/home/me/Exports/take.mp3" }]);
    await waitFor(() => expect(screen.getByTestId("status-line").textContent).toBe("Command reveal_in_explorer not found"));
    fireEvent.click(screen.getByText("Done"));
    expect(screen.queryByText("Export Complete")).toBeNull();

    const listeners = vi.mocked(host.internals.listen).mock.calls;
    const [, onShutdown] = listeners.find(([event]) => event === "quenari://shutdown-started")!;
    act(() => onShutdown({ event: "quenari://shutdown-started", id: 0, payload: null }));
    expect(screen.getByText("Shutting down Quenari")).toBeTruthy();
    expect(screen.getByTestId("status-line").textContent).toBe("Shutting down Quenari...");
  });
});

describe("StudioApp after unmounting", () => {
  it("removes listeners whose registration completes late and asks the engine nothing more", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setUp();
    const registrations: (() => void)[] = [];
    host.internals.listen = vi.fn((_event: string, handler: (event: HostEvent) => void) => {
      const id = registrations.length + 1;
      return new Promise<number>((resolve) =>
        registrations.push(() => {
          host.handlers.set(id, handler);
          resolve(id);
        }),
      );
    });
    const view = render(<StudioApp />);
    await waitFor(() => expect(calls("start_backend")).toBe(1));
    view.unmount();
    await act(async () => {
      for (const register of registrations) register();
    });
    await started();
    await aMinuteLater();
    expect(registrations.length).toBeGreaterThan(0);
    expect(host.handlers.size).toBe(0);
    expect(requests).toEqual([]);
  });
});

describe("StudioApp history at start-up", () => {
  const stored = (index: number, voiceName: unknown = `voice_${index}`) => ({
    id: `speech-${index}`,
    createdAt: 1_700_000_000_000 - index,
    kind: "speech",
    item: { id: `item-${index}`, engine: "kokoro", voice: "af_heart", voice_name: voiceName, output_path: `/out/${index}.wav`, audio_url: "" },
  });

  it("moves an earlier overflow to the archive without the History page, which sets a damaged record aside", async () => {
    const saves: unknown[][] = [];
    localStorage.setItem("quenari.history", JSON.stringify([...Array.from({ length: 206 }, (_, index) => stored(index)), stored(999, 42)]));
    setUp({
      load_history_archive: "[]",
      save_history_archive: (args: { entries: string }) => saves.push(JSON.parse(args.entries)),
    });
    render(<StudioApp />);
    await started();
    await screen.findByText("Ready");
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0].map((entry) => (entry as { id: string }).id)).toEqual(
      Array.from({ length: 6 }, (_, offset) => `speech-${200 + offset}`),
    );
    await waitFor(() => expect(JSON.parse(localStorage.getItem("quenari.history")!)).toHaveLength(200));

    fireEvent.keyDown(window, { key: "9", ctrlKey: true });
    expect(await screen.findByText("1 stored history entry could not be read. It was set aside and is not shown.")).toBeTruthy();
    expect(screen.queryByText("Something went wrong")).toBeNull();
    expect(document.querySelector(".history-list")?.getAttribute("data-count")).toBe("206");
  });
});

describe("StudioApp renders only what shows a change", () => {
  const polled = (path: string) => requests.filter((request) => request.path.split("?")[0] === path).length;
  const pollsFrom = (path: string, count: number) => {
    const seen = polled(path);
    return waitFor(() => expect(polled(path)).toBeGreaterThanOrEqual(seen + count));
  };

  it("a status line or an unchanged poll answer draws neither the page nor the sidebar again", async () => {
    cpuPercent = 3;
    setUp();
    render(<StudioApp />);
    await started();
    await screen.findByText("Ready");

    fireEvent.keyDown(window, { key: "9", ctrlKey: true });
    await waitFor(() => expect(document.querySelector(".history-page")).not.toBeNull());
    await pollsFrom("/v1/resources", 1);
    const seen = { ...renders };
    act(() => host.emit("quenari://select-read-error", "The selected text could not be read."));
    expect(screen.getByTestId("status-line").textContent).toBe("The selected text could not be read.");
    // The same download states and resource readings again.
    await pollsFrom("/v1/model-downloads/status", 2);
    await pollsFrom("/v1/resources", 1);
    expect(renders.history).toBe(seen.history);
    expect(renders.chip).toBe(seen.chip);

    // A new reading is drawn by the chip that shows it, not by the page.
    cpuPercent = 42;
    await waitFor(() => expect(renders.chip).toBeGreaterThan(seen.chip));
    expect(renders.history).toBe(seen.history);

    fireEvent.keyDown(window, { key: "1", ctrlKey: true });
    await waitFor(() => expect(document.querySelector(".speech-script")).not.toBeNull());
    const onSpeech = renders.speech;
    cpuPercent = 7;
    await waitFor(() => expect(renders.chip).toBeGreaterThan(seen.chip + 1));
    await pollsFrom("/v1/model-downloads/status", 2);
    expect(renders.speech).toBe(onSpeech);
  });
});

describe("StudioApp under a dialog", () => {
  it("reads no resource figures while the welcome covers the studio, and reads them at once when it closes", async () => {
    localStorage.removeItem("quenari-welcome-seen");
    localStorage.setItem("quenari-feature-tour-seen", "true");
    setUp();
    render(<StudioApp />);
    await started();
    await screen.findByText("Ready");
    const asked = (path: string) => requests.filter((request) => request.path.split("?")[0] === path).length;
    // The studio polls on behind the welcome (download states), but not the figures it covers.
    const downloads = asked("/v1/model-downloads/status");
    await waitFor(() => expect(asked("/v1/model-downloads/status")).toBeGreaterThanOrEqual(downloads + 2));
    expect(asked("/v1/resources")).toBe(0);
    // No reading is on its way, so the chip's placeholder keeps still (a moving one redraws the window on and on).
    expect(document.querySelector(".resource-chip .shimmer-view.still")).not.toBeNull();

    for (let slide = 0; slide < 3; slide += 1) fireEvent.click(screen.getByRole("button", { name: /Next/ }));
    fireEvent.click(screen.getByRole("button", { name: /Get Started/ }));
    await waitFor(() => expect(asked("/v1/resources")).toBe(1));
    await waitFor(() => expect(document.querySelector(".resource-chip .shimmer-view")).toBeNull());
  });
});

describe("StudioApp Select & Read", () => {
  it("plays a chunk in the turn the engine's answer arrives, not at the scheduler's next turn", async () => {
    localStorage.setItem(
      "quenari.appSettings",
      JSON.stringify({
        selectAndReadProfileInitialized: true,
        selectAndReadModel: "kokoro",
        selectAndReadModelVariant: "kokoro",
        selectAndReadLanguage: "English",
        selectAndReadVoiceId: "af_heart",
      }),
    );
    setUp({ capture_selected_text: "Read this aloud." });
    const answer = deferred<Response>();
    requests = installFakeFetch((request) => (request.path === "/v1/tts" ? answer.promise : engineAnswers(request)));
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    render(<StudioApp />);
    await started();
    await screen.findByText("Ready");

    act(() => host.emit("quenari://read-selection", null));
    await waitFor(() => expect(requests.some((request) => request.path === "/v1/tts")).toBe(true));
    await act(async () => {
      answer.resolve(jsonAnswer({ id: "tts_1", audio_url: "/v1/audio/tts_1", engine: "kokoro", voice: "af_heart", duration_seconds: 1 }));
      // Microtasks only: a render left to the scheduler runs no sooner than this scope ends.
      for (let turn = 0; turn < 200 && play.mock.calls.length === 0; turn += 1) await Promise.resolve();
      expect(play).toHaveBeenCalledTimes(1);
    });
    expect(document.querySelector("audio")?.getAttribute("src")).toBe(`${ENGINE}/v1/audio/tts_1`);
  });
});

describe("StudioApp exports", () => {
  const item = {
    id: "tts_1",
    engine: "kokoro",
    voice: "af_heart",
    voice_name: "Heart",
    output_path: "/out/tts_1.wav",
    audio_url: "/v1/audio/tts_1.wav",
    sample_rate: 24000,
    duration_seconds: 1,
  };
  const statusLine = () => screen.getByTestId("status-line").textContent;
  /** The button of that name in the container; throws while there is none (for `waitFor`). */
  const buttonIn = (container: string, name: string) => {
    const found = [...document.querySelectorAll<HTMLButtonElement>(`${container} button`)].find(
      (button) => button.textContent?.trim() === name,
    );
    if (!found) throw new Error(`no ${name} button in ${container}`);
    return found;
  };
  const element = <T extends Element>(selector: string) => {
    const found = document.querySelector<T>(selector);
    if (!found) throw new Error(`no ${selector}`);
    return found;
  };

  /** Each place an export starts from: it brings the item there and answers the button that exports it. */
  const entryPoints: Record<string, () => Promise<HTMLButtonElement>> = {
    history: async () => {
      fireEvent.keyDown(window, { key: "9", ctrlKey: true });
      return waitFor(() => buttonIn(".history-item", "Export"));
    },
    player: async () => {
      fireEvent.keyDown(window, { key: "9", ctrlKey: true });
      fireEvent.click(await waitFor(() => element(".history-play-button")));
      const exportButton = () => element<HTMLButtonElement>("button[title='Export current track']");
      await waitFor(() => expect(exportButton().disabled).toBe(false));
      return exportButton();
    },
    speech: async () => {
      fireEvent.change(await waitFor(() => element("textarea.speech-script, .speech-script textarea")), {
        target: { value: "Hello there." },
      });
      const generate = () => element<HTMLButtonElement>("[data-tour=speech-generate]");
      await waitFor(() => expect(generate().disabled).toBe(false));
      fireEvent.click(generate());
      return waitFor(() => buttonIn(".result-card-actions", "Export"));
    },
  };

  const refusal = "Could not write /home/me/take.wav: Permission denied";
  const outcomes: Record<string, Record<string, unknown>> = {
    cancelled: { "plugin:dialog|save": null },
    failed: {
      "plugin:dialog|save": "/home/me/take.wav",
      transcode_audio_file: () => {
        throw refusal;
      },
      save_audio_file: () => {
        throw refusal;
      },
    },
  };

  it.each(
    Object.keys(entryPoints).flatMap((entry) => Object.keys(outcomes).map((outcome) => [entry, outcome] as const)),
  )("an export from %s that is %s never says the audio was exported", async (entry, outcome) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    localStorage.setItem("quenari.appSettings", JSON.stringify({ selectedModel: "kokoro", speechLanguage: "English" }));
    localStorage.setItem("quenari.history", JSON.stringify([{ id: "speech-tts_1", createdAt: 1_700_000_000_000, kind: "speech", item }]));
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    setUp(outcomes[outcome]);
    requests = installFakeFetch((request) => {
      if (request.path === "/v1/tts/jobs") return { json: { job_id: "job-1" } };
      if (request.path === "/v1/tts/jobs/job-1") return { json: { job_id: "job-1", state: "completed", progress: 1, result: item } };
      if (request.path.startsWith("/v1/audio/")) return new Response(new Uint8Array([82, 73, 70, 70]), { headers: { "content-type": "audio/wav" } });
      if (request.path === "/v1/model-downloads/status") {
        const kokoro = { model_key: "kokoro", state: "downloaded", progress: 1, runtime_format: "native_gguf" };
        return { json: (request.body as { model_key: string }[]).filter((asked) => asked.model_key === "kokoro").map(() => kokoro) };
      }
      return engineAnswers(request);
    });
    render(<StudioApp />);
    await started();
    await screen.findByText("Ready");

    const exportButton = await entryPoints[entry]();
    const before = statusLine();
    fireEvent.click(exportButton);
    await waitFor(() => expect(calls("plugin:dialog|save")).toBe(1));
    if (outcome === "failed") {
      await waitFor(() => expect(statusLine()).toBe(refusal));
    } else {
      await aMinuteLater();
      expect(statusLine()).toBe(before);
    }
    expect(document.body.textContent).not.toContain("Audio exported.");
  });
});

describe("StudioApp page statuses", () => {
  it("keeps a Select & Read status on the status line, off the speech page's card", async () => {
    setUp();
    render(<StudioApp />);
    await started();
    await screen.findByText("Ready");
    const card = () => document.querySelector(".result-card")!.textContent;
    await waitFor(() => expect(card()).toContain("Click Generate to start the AI generation process."));

    act(() => host.emit("quenari://select-read-error", "The selected text could not be read."));
    expect(screen.getByTestId("status-line").textContent).toBe("The selected text could not be read.");
    expect(card()).toContain("Click Generate to start the AI generation process.");
    expect(card()).not.toContain("could not be read");

    // It is Select & Read's own status, shown on its page.
    fireEvent.keyDown(window, { key: "2", ctrlKey: true });
    await waitFor(() =>
      expect(document.querySelector(".select-read-status small")?.textContent).toBe("The selected text could not be read."),
    );
  });
});
