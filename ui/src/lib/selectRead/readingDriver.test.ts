import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AudioItem, TtsRequest, VoiceInfo } from "../../engine/types";
import type { NotchStatus } from "../../host/selectRead";
import { defaultAppSettings } from "../appSettings";
import {
  captureLabel,
  createReadingDriver,
  isModelMissingText,
  selectReadChunkRequest,
  type ReadingDriver,
  type SelectReadSettings,
} from "./readingDriver";

const VOICE: VoiceInfo = { id: "af_heart", engine: "kokoro", name: "Heart", language: "en" } as VoiceInfo;
const sentence = (count: number, word = "w") => `${Array.from({ length: count }, (_, i) => `${word}${i}`).join(" ")}.`;
/** Five chunks for kokoro: 20 words, then four of 40. */
const FIVE_CHUNKS = [sentence(20, "a"), sentence(40, "b"), sentence(40, "c"), sentence(40, "d"), sentence(40, "e")].join(" ");

interface Generation {
  request: TtsRequest;
  resolve: (item?: Partial<AudioItem>) => void;
  reject: (error: Error) => void;
}

/** A driver with a fake host, engine and player; timers are Vitest's. */
function harness(options: { text?: string; modelReady?: boolean; voice?: VoiceInfo | null; settings?: Partial<SelectReadSettings> } = {}) {
  const settings: SelectReadSettings = { ...defaultAppSettings(), selectAndReadModel: "kokoro", selectAndReadModelVariant: "kokoro", ...options.settings };
  const context = { modelReady: options.modelReady ?? true, selectedVoice: options.voice === undefined ? VOICE : options.voice, startup: Promise.resolve() };
  const notch: NotchStatus[] = [];
  const statuses: string[] = [];
  const played: AudioItem[] = [];
  const generations: Generation[] = [];
  let stops = 0;
  const capture = vi.fn(async (_source?: number) => options.text ?? FIVE_CHUNKS);
  const engine = {
    modelReadiness: vi.fn(async () => ({ ready: true, reason: null as string | null })),
    start: vi.fn(async () => "http://127.0.0.1:18770"),
    voices: vi.fn(async () => [VOICE]),
    resources: vi.fn(async () => ({ active_model: "kokoro" as string | null })),
    ensureRunning: vi.fn(async () => undefined),
    generate: vi.fn(
      (request: TtsRequest, signal: AbortSignal, _running?: Promise<void>) =>
        new Promise<AudioItem>((resolve, reject) => {
          const generation: Generation = {
            request,
            resolve: (item = {}) => resolve({ id: "engine-id", engine: request.engine, voice: request.voice, audio_url: `/audio/${request.text.slice(0, 8)}`, ...item } as AudioItem),
            reject,
          };
          generations.push(generation);
          signal.addEventListener("abort", () => {
            generations.splice(generations.indexOf(generation), 1);
            reject(new DOMException("aborted", "AbortError"));
          });
        }),
    ),
  };
  const driver: ReadingDriver = createReadingDriver({
    desktop: true,
    captureSelectedText: capture,
    setNotch: async (status) => void notch.push(status),
    engine,
    backendPort: () => 18770,
    play: (item) => void played.push(item),
    stopPlayer: () => void (stops += 1),
    onStatus: (text) => void statuses.push(text),
    settings: () => settings,
    context: () => context,
  });
  const settle = () => vi.advanceTimersByTimeAsync(0);
  return {
    driver, settings, context, notch, statuses, played, generations, engine, capture, settle,
    stops: () => stops,
    phases: () => notch.map((n) => (n.phase === "playing" ? `playing ${+n.progress.toFixed(3)}` : n.label ? `${n.phase} ${n.label}` : n.phase)),
    /** Generates the oldest pending chunk (after a chunk slot's poll). */
    async generate(item: Partial<AudioItem> = {}) {
      await vi.advanceTimersByTimeAsync(80);
      generations.shift()!.resolve(item);
      await settle();
    },
    async end(item = played.at(-1)!) {
      driver.onPlaybackProgress(item, 1);
      driver.onPlaybackEnded(item);
      await settle();
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => vi.useRealTimers());

describe("a reading", () => {
  it("plays chunks in order, keeps at most two waiting, reports progress and hides after the end", async () => {
    const h = harness();
    h.driver.trigger(undefined, 0x2a00007);
    await h.settle();
    expect(h.capture).toHaveBeenCalledWith(0x2a00007);
    expect(h.statuses).toEqual(["Capturing selected text...", "Reading selection with Kokoro...", "Preparing Kokoro..."]);
    expect(h.generations[0].request).toEqual({
      engine: "kokoro", text: sentence(20, "a"), voice: "af_heart", language: "English", smart_numbers: true,
      speed: 1, temperature: expect.any(Number), top_p: expect.any(Number), repetition_penalty: expect.any(Number),
      diffusion_steps: expect.any(Number), cfg_weight: expect.any(Number), exaggeration: expect.any(Number), seed: expect.any(Number),
      remove_silence: false, db_threshold: -50, silence_length: 0.5, normalize_loudness: false,
    });

    await h.generate();
    expect(h.played.map((item) => item.id)).toEqual([`select-read-1-0-${Date.now()}`]);
    await h.generate();
    await h.generate();
    // Two chunks wait while the first plays: the fourth is not asked for yet.
    await vi.advanceTimersByTimeAsync(400);
    expect(h.generations).toEqual([]);
    expect(h.statuses.at(-1)).toBe("Playing selected text · 3/5 prepared.");

    h.driver.onPlaybackProgress(h.played[0], 0.5);
    await h.end();
    expect(h.played).toHaveLength(2);
    h.driver.onPlaybackProgress(h.played[1], 0.25);
    await vi.advanceTimersByTimeAsync(80);
    expect(h.generations.map((g) => g.request.text)).toEqual([sentence(40, "d")]);

    await h.generate();
    await h.end();
    await h.end();
    await h.generate();
    await h.end();
    await h.end();
    expect(h.played.map((item) => item.id.split("-").slice(2, 4).join("-"))).toEqual(["1-0", "1-1", "1-2", "1-3", "1-4"]);
    expect(h.statuses.at(-1)).toBe("Select & Read finished.");
    await vi.advanceTimersByTimeAsync(499);
    expect(h.phases().at(-1)).toBe("playing 1");
    await vi.advanceTimersByTimeAsync(1);
    expect(h.phases()).toEqual([
      "hidden", "preparing", "playing 0", "playing 0.1", "playing 0.2", "playing 0.2", "playing 0.25",
      "playing 0.4", "playing 0.4", "playing 0.6", "playing 0.6", "playing 0.8", "playing 0.8", "playing 1", "playing 1", "hidden",
    ]);
    expect(h.notch.every((n) => n.queueCount === 0)).toBe(true);
  });

  it("holds the overlay when a chunk ends before the next is ready, and plays that one as soon as it arrives", async () => {
    const h = harness({ text: `${sentence(20)} ${sentence(40)}` });
    h.driver.trigger();
    await h.settle();
    await h.generate();
    await h.end();
    expect(h.phases().at(-1)).toBe("playing 0.5");
    await h.generate();
    expect(h.played).toHaveLength(2);
    expect(h.phases().at(-1)).toBe("playing 0.5");
    await h.end();
    expect(h.statuses.at(-1)).toBe("Select & Read finished.");
  });

  it.each([
    ["another model", "supertonic", true, "loading Kokoro"],
    ["no model", null, true, "loading Kokoro"],
    ["the engine's native model", "kokoro:native-gguf", true, "preparing"],
    ["an unanswered resources request", "kokoro", false, "preparing"],
  ])("with %s active the overlay shows %#", async (_name, active, answers, phase) => {
    const h = harness({ text: "Short." });
    if (answers) h.engine.resources.mockResolvedValue({ active_model: active });
    else h.engine.resources.mockRejectedValue(new Error("Failed to fetch"));
    h.driver.trigger();
    await h.settle();
    expect(h.phases()).toEqual(["hidden", phase]);
  });

  it("asks for the first chunk without waiting to learn the active model, and says nothing of loading once it plays", async () => {
    const h = harness({ text: "Short." });
    let answer!: (value: { active_model: string | null }) => void;
    h.engine.resources.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    h.driver.trigger();
    await h.settle();
    expect(h.generations.map((g) => g.request.text)).toEqual(["Short."]);
    await h.generate();
    answer({ active_model: "supertonic" });
    await h.settle();
    expect(h.phases()).toEqual(["hidden", "playing 0"]);
  });

  it("makes sure of the engine while the text is captured, so the first chunk goes out without asking again", async () => {
    const h = harness();
    let captured!: (text: string) => void;
    h.capture.mockReturnValue(new Promise((resolve) => (captured = resolve)));
    h.driver.trigger();
    await h.settle();
    expect(h.engine.ensureRunning).toHaveBeenCalledTimes(1);
    expect(h.engine.generate).not.toHaveBeenCalled();
    const running = h.engine.ensureRunning.mock.results[0].value;
    captured(FIVE_CHUNKS);
    await h.settle();
    expect(h.engine.generate.mock.calls[0][2]).toBe(running);
    await h.generate();
    await h.generate();
    // Later chunks, asked for while the first plays, make sure of the engine themselves.
    expect(h.engine.generate.mock.calls[1][2]).toBeUndefined();
    expect(h.engine.ensureRunning).toHaveBeenCalledTimes(1);
  });

  it("asks for the variant of a Qwen3 edition and rounds diffusion steps half up", () => {
    const settings = { ...defaultAppSettings(), selectAndReadModel: "qwen3_tts" } as SelectReadSettings;
    settings.selectAndReadGenerationDefaultsByModel = { ...settings.selectAndReadGenerationDefaultsByModel, qwen3_tts: { ...settings.selectAndReadGenerationDefaultsByModel.qwen3_tts, diffusionSteps: 8.5 } };
    const request = selectReadChunkRequest(settings, "qwen3_tts", "qwen3_tts_8bit", "Hi.", "vivian");
    expect(Object.keys(request).slice(0, 3)).toEqual(["engine", "model_variant", "text"]);
    expect(request.model_variant).toBe("qwen3_tts_8bit");
    expect(request.diffusion_steps).toBe(9);
    expect("model_variant" in selectReadChunkRequest(settings, "kokoro", "qwen3_tts_8bit", "Hi.", "v")).toBe(false);
  });
});

describe("replacing and stopping", () => {
  it("a new reading replaces the one in progress once its capture succeeds; a failed capture leaves it playing", async () => {
    const h = harness({ text: `${sentence(20, "old")} ${sentence(40, "old")}` });
    h.driver.trigger();
    await h.settle();
    await h.generate();
    const oldGeneration = h.generations[0];

    h.capture.mockRejectedValueOnce(new Error("The selected app lost focus before Quenari could capture its text. Select the text and try the shortcut again."));
    h.driver.trigger();
    await h.settle();
    expect(h.phases().at(-1)).toBe("error Selection Lost Focus");
    expect(h.stops()).toBe(1);
    await vi.advanceTimersByTimeAsync(3500);
    expect(h.phases().at(-1)).toBe("hidden");

    h.capture.mockResolvedValueOnce("A new selection.");
    h.driver.trigger();
    await h.settle();
    expect(h.stops()).toBe(2);
    // The old reading's request was aborted; its late answer plays nothing.
    oldGeneration.resolve();
    await h.settle();
    await h.generate();
    expect(h.played.map((item) => item.id.slice(0, 14))).toEqual(["select-read-1-", "select-read-2-"]);
    expect(h.generations.map((g) => g.request.text)).toEqual([]);
    // The first reading's ended chunk is unknown now: the overlay hides.
    await h.end(h.played[0]);
    expect(h.phases().at(-1)).toBe("hidden");
  });

  it("stop drops a capture in flight quietly, yet a capture that fails after the stop still shows its error", async () => {
    const h = harness();
    let finishCapture!: (text: string) => void;
    h.capture.mockImplementationOnce(() => new Promise((resolve) => (finishCapture = resolve)));
    h.driver.trigger();
    h.driver.stop();
    finishCapture("Too late.");
    await h.settle();
    expect(h.engine.generate).not.toHaveBeenCalled();
    expect(h.statuses).toEqual(["Capturing selected text...", "Select & Read stopped."]);

    let failCapture!: (error: Error) => void;
    h.capture.mockImplementationOnce(() => new Promise((_resolve, reject) => (failCapture = reject)));
    h.driver.trigger();
    h.driver.stop();
    failCapture(new Error("No text was copied from the selected app. Select text and try the shortcut again."));
    await h.settle();
    expect(h.phases().at(-1)).toBe("error No Text Selected");
  });

  it("stop ends the reading: requests aborted, player stopped, overlay hidden, and the next reading skips a number", async () => {
    const h = harness();
    h.driver.trigger();
    await h.settle();
    await h.generate();
    await h.generate();
    h.driver.stop();
    await h.settle();
    expect(h.statuses.at(-1)).toBe("Select & Read stopped.");
    expect(h.phases().at(-1)).toBe("hidden");
    await h.end(h.played[0]);
    expect(h.played).toHaveLength(1);
    h.driver.trigger(undefined);
    await h.settle();
    await h.generate();
    expect(h.played[1].id).toMatch(/^select-read-3-0-\d+$/);
  });
});

describe("queue mode", () => {
  it("queues readings while one plays, counts them on the overlay and starts each 350 ms after the previous ends", async () => {
    const h = harness({ text: "One short reading.", settings: { selectAndReadQueueEnabled: true } });
    h.driver.trigger();
    await h.settle();
    expect(h.statuses).toContain("Starting queued reading...");
    await h.generate();
    for (const text of ["Second.", "Third.", "Fourth."]) {
      h.capture.mockResolvedValueOnce(text);
      h.driver.trigger();
      await h.settle();
    }
    expect(h.statuses.filter((s) => s.includes("queued."))).toEqual(["1 reading queued.", "2 readings queued.", "3 readings queued."]);
    expect(h.notch.slice(-3).map((n) => n.queueCount)).toEqual([1, 2, 3]);

    await h.end();
    await vi.advanceTimersByTimeAsync(349);
    expect(h.engine.generate).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.generations.map((g) => g.request.text)).toEqual(["Second."]);
    expect(h.notch.slice(-3)).toEqual([
      { phase: "playing", label: "", progress: 1, queueCount: 2 },
      { phase: "preparing", label: "", progress: 0, queueCount: 2 },
      { phase: "preparing", label: "", progress: 0, queueCount: 2 },
    ]);

    // Turning the queue off drops what waits; the reading in progress goes on.
    h.settings.selectAndReadQueueEnabled = false;
    h.driver.onQueueModeOff();
    await h.generate();
    await h.end();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.engine.generate).toHaveBeenCalledTimes(2);
    expect(h.notch.at(-1)).toEqual({ phase: "hidden", label: "", progress: 0, queueCount: 0 });
  });

  it("drops a request still capturing when the queue is turned off", async () => {
    const h = harness({ settings: { selectAndReadQueueEnabled: true } });
    let finishCapture!: (text: string) => void;
    h.capture.mockImplementationOnce(() => new Promise((resolve) => (finishCapture = resolve)));
    h.driver.trigger();
    await h.settle();
    h.settings.selectAndReadQueueEnabled = false;
    h.driver.onQueueModeOff();
    finishCapture("Dropped.");
    await h.settle();
    expect(h.engine.generate).not.toHaveBeenCalled();
  });
});

describe("failures", () => {
  it.each([
    ["The selected app lost focus before Quenari could capture its text. Select the text and try the shortcut again.", "Selection Lost Focus"],
    ["The clipboard is busy. Try the shortcut again.", "Clipboard Busy"],
    ["Release the shortcut keys, then try Select & Read again.", "Release Shortcut Keys"],
    ["The selected app did not provide text to the clipboard. Select text and try again.", "No Text Selected"],
    ["Quenari could not send Ctrl+C to the selected app. The display server refused the simulated keys.", "Copy Blocked"],
    ["Quenari could not prepare the clipboard. Try the shortcut again.", "Could Not Capture Text"],
    ["The selected text is empty.", "Could Not Capture Text"],
  ])("capture failure %j is labelled %j", (message, label) => {
    expect(captureLabel(message)).toBe(label);
  });

  it.each([
    ["Kokoro is not downloaded.", true],
    ["Please download the model files before generating.", true],
    ["Model weights are missing", true],
    ["download\nbefore", false],
    ["The model runs on the GPU only.", false],
  ])("model-missing rule for %j", (text, expected) => {
    expect(isModelMissingText(text)).toBe(expected);
  });

  it.each([
    ["not ready with a download reason", { ready: false, reason: "Kokoro is not downloaded. Download it in Manage Models before use." }, "Model Not Downloaded", "Kokoro is not downloaded. Download it in Manage Models before use."],
    ["not ready with another reason", { ready: false, reason: "Needs a GPU." }, "Model Unavailable", "Needs a GPU."],
    ["not ready without a reason", { ready: false, reason: null }, "Model Unavailable", "Kokoro is not available. Open Manage Models to check it."],
  ])("a model %s is refused", async (_name, answer, label, status) => {
    const h = harness({ modelReady: false });
    h.engine.modelReadiness.mockResolvedValue(answer);
    h.driver.trigger();
    await h.settle();
    expect(h.phases()).toEqual(["preparing", `error ${label}`]);
    expect(h.statuses.at(-1)).toBe(status);
    expect(h.engine.generate).not.toHaveBeenCalled();
  });

  it("starts the engine once when it cannot be reached for the readiness check, then asks again", async () => {
    const h = harness({ modelReady: false, text: "Hello." });
    h.engine.modelReadiness.mockRejectedValueOnce(new Error("Failed to fetch"));
    h.driver.trigger();
    await h.settle();
    expect(h.engine.start).toHaveBeenCalledWith(18770);
    expect(h.engine.generate).toHaveBeenCalledTimes(1);

    h.engine.modelReadiness.mockRejectedValue(new Error("Failed to fetch"));
    h.driver.stop();
    h.driver.trigger();
    await h.settle();
    expect(h.engine.start).toHaveBeenCalledTimes(2);
    expect(h.phases().at(-1)).toBe("error Runtime Unavailable");
    expect(h.statuses.at(-1)).toBe("Failed to fetch");
  });

  it("finds a voice itself when none is selected, and hides the overlay when there is none", async () => {
    const other = { ...VOICE, id: "am_adam", name: "Adam" } as VoiceInfo;
    const h = harness({ voice: null, text: "Hello." });
    h.engine.voices.mockResolvedValue([other, VOICE]);
    h.settings.selectAndReadVoiceId = "af_heart";
    h.driver.trigger();
    await h.settle();
    expect(h.generations[0].request.voice).toBe("af_heart");

    h.engine.voices.mockResolvedValue([]);
    h.driver.trigger();
    await h.settle();
    expect(h.statuses.at(-1)).toBe("Choose a voice before using Select & Read.");
    expect(h.phases().at(-1)).toBe("hidden");
  });

  it("a chunk that fails while the one before plays lets that one finish, then ends the reading", async () => {
    const h = harness({ text: `${sentence(20)} ${sentence(40)} ${sentence(40, "x")}` });
    h.driver.trigger();
    await h.settle();
    await h.generate();
    await h.generate();
    await h.end();
    h.generations.shift()!.reject(new Error("CUDA out of memory"));
    await h.settle();
    expect(h.statuses.at(-1)).toBe("CUDA out of memory");
    await h.end();
    expect(h.statuses.at(-1)).toBe("Select & Read finished.");
    expect(h.played).toHaveLength(2);
  });

  it("a failed first chunk about a missing model shows that label; an error's hide is dropped when a reading starts", async () => {
    const h = harness({ text: "Hello." });
    h.driver.trigger();
    await h.settle();
    h.generations.shift()!.reject(new Error("Model kokoro is not downloaded."));
    await h.settle();
    expect(h.phases().at(-1)).toBe("error Model Not Downloaded");
    await vi.advanceTimersByTimeAsync(3000);
    h.driver.trigger();
    await h.settle();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.phases().slice(-2)).toEqual(["hidden", "preparing"]);
  });

  it("in queue mode, a reading that ends on a chunk the player cannot play hands over to the next 350 ms later", async () => {
    const h = harness({ text: "First.", settings: { selectAndReadQueueEnabled: true } });
    h.driver.trigger();
    await h.settle();
    await h.generate();
    h.capture.mockResolvedValueOnce("Second.");
    h.driver.trigger();
    await h.settle();
    expect(h.statuses.at(-1)).toBe("1 reading queued.");

    h.driver.onPlaybackFailed(h.played[0], "This audio could not be played.");
    await h.settle();
    expect(h.statuses.at(-1)).toBe("Could not play reading chunk 1/1. This audio could not be played.");
    expect(h.notch.at(-1)).toEqual({ phase: "error", label: "Could Not Play Audio", progress: 0, queueCount: 1 });
    await vi.advanceTimersByTimeAsync(349);
    expect(h.generations).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.generations.map((g) => g.request.text)).toEqual(["Second."]);

    // Later words of the first reading's chunk change nothing.
    const notches = h.notch.length;
    h.driver.onPlaybackFailed(h.played[0], "This audio could not be played.");
    h.driver.onPlaybackStarted(h.played[0]);
    await h.settle();
    expect(h.notch.length).toBe(notches);
    await h.generate();
    await h.end();
    expect(h.statuses.at(-1)).toBe("Select & Read finished.");
  });

  it("refuses every reading while Select & Read is disabled", async () => {
    const h = harness({ settings: { selectAndReadEnabled: false } });
    h.driver.trigger("Test text.");
    await h.settle();
    expect(h.statuses).toEqual(["Select & Read is disabled."]);
    expect(h.capture).not.toHaveBeenCalled();
    expect(h.notch).toEqual([]);
  });
});
