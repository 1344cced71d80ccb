// The Select & Read reading driver: a read request becomes speech. It takes the
// text (capturing the selection unless one is given), makes sure the engine and
// model are ready, picks the voice, cuts the text into chunks, has the engine
// speak each chunk, and plays them in order with at most two waiting while one
// plays. Every step shows in the status line and on the overlay. Late answers of
// a reading that was stopped or replaced are recognised by numbers: a request's
// token, a reading's generation, an error's serial. A chunk handed to the player
// is watched until its sound begins: one the player cannot play, or that does
// not start in time, is told and skipped, so a reading never waits for ever.
import { abortableSleep } from "../../engine/backendFetch";
import { abortError, errorMessage, isConnectionError } from "../../engine/errors";
import type { AudioItem, ReadinessAnswer, ResourceReading, TtsRequest, VoiceInfo } from "../../engine/types";
import type { NotchStatus } from "../../host/selectRead";
import type { AppSettings } from "../appSettings";
import { defaultGenerationParameters, parameterRequestFields, type GenerationParameters } from "../parameters";
import { engineDisplayNames } from "../vocabulary";
import { voicesForEngine } from "../voices";
import { splitSelectionIntoChunks } from "./chunks";

export const SELECT_READ_ITEM_PREFIX = "select-read-";
export const STOPPED_MESSAGE = "Select & Read stopped.";
const QWEN = "qwen3_tts";
const CHUNKS_AHEAD = 2;
const SLOT_POLL_MS = 80;
const ERROR_SHOWN_MS = 3500;
const NEXT_QUEUED_AFTER_MS = 350;
const HIDE_AFTER_END_MS = 500;
/** How long a chunk handed to the player (its audio is ready) may take to start before it is skipped. */
export const CHUNK_START_LIMIT_MS = 15_000;
export const PLAYBACK_FAILED_LABEL = "Could Not Play Audio";
const CANCELLED = "Generation cancelled";

export type SelectReadSettings = Pick<
  AppSettings,
  | "selectAndReadEnabled"
  | "selectAndReadModel"
  | "selectAndReadModelVariant"
  | "selectAndReadVoiceId"
  | "selectAndReadLanguage"
  | "selectAndReadGenerationDefaultsByModel"
  | "selectAndReadSmartNumbers"
  | "selectAndReadQueueEnabled"
>;

/** The engine calls the driver makes. */
export interface ReadingEngine {
  modelReadiness(engine: string, variant: string | undefined, language: string, options: { mode: string }): Promise<ReadinessAnswer>;
  start(port: number): Promise<string>;
  voices(): Promise<VoiceInfo[]>;
  resources(): Promise<Pick<ResourceReading, "active_model">>;
  ensureRunning(): Promise<void>;
  generate(request: TtsRequest, signal: AbortSignal, running?: Promise<void>): Promise<AudioItem>;
}

/** The driver's time: the wall clock of its ids and its timers. */
export interface ReadingClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const systemClock: ReadingClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface ReadingDriverDeps {
  /** False outside the desktop host: no overlay messages are sent. */
  desktop: boolean;
  captureSelectedText(sourceWindow: number | undefined): Promise<string>;
  setNotch(status: NotchStatus): Promise<unknown>;
  engine: ReadingEngine;
  backendPort(): number;
  play(item: AudioItem, nonce: number): void;
  stopPlayer(): void;
  /** The id of the item the player holds now (null when none or unknown). */
  playerItemId?(): string | null;
  onStatus(text: string): void;
  /** Read at the moment a step uses them. */
  settings(): SelectReadSettings;
  /** Whether the engine reported the model ready, the selected voice, and the start-up run to wait for. */
  context(): { modelReady: boolean; selectedVoice: VoiceInfo | null; startup: Promise<unknown> | null };
  clock?: ReadingClock;
}

interface PreparedChunk {
  item: AudioItem;
  index: number;
  total: number;
}

interface QueuedReading {
  id: number;
  text: string;
}

export interface ReadingDriver {
  trigger(text?: string, sourceWindow?: number): void;
  stop(message?: string): void;
  onPlaybackProgress(item: AudioItem, fraction: number): void;
  onPlaybackEnded(item: AudioItem): void;
  /** The player's sound of the item has begun. */
  onPlaybackStarted(item: AudioItem): void;
  /** The player cannot play the item. */
  onPlaybackFailed(item: AudioItem, message: string): void;
  /** Queue mode was turned off (or starts off): queued readings and requests not yet reading are dropped. */
  onQueueModeOff(): void;
  shutdown(): void;
}

// --------------------------------------------------------------- pure rules

/** The model-missing rule: "not downloaded", or "download " … " before" or "model" … "missing" on one line. */
export function isModelMissingText(text: string): boolean {
  const lower = text.toLowerCase();
  return lower.includes("not downloaded") || /download .* before/.test(lower) || /model.*missing/.test(lower);
}

const CAPTURE_LABELS: [RegExp, string][] = [
  [/lost focus/i, "Selection Lost Focus"],
  [/clipboard is busy/i, "Clipboard Busy"],
  [/release the shortcut/i, "Release Shortcut Keys"],
  [/no text|select text/i, "No Text Selected"],
  [/could not send ctrl\+c/i, "Copy Blocked"],
];

/** The overlay's short title for a capture failure. */
export function captureLabel(message: string): string {
  return CAPTURE_LABELS.find(([pattern]) => pattern.test(message))?.[1] ?? "Could Not Capture Text";
}

export function readingParameters(settings: SelectReadSettings, engine: string): GenerationParameters {
  const stored = (settings.selectAndReadGenerationDefaultsByModel as Record<string, GenerationParameters | undefined>)[engine];
  return stored ?? defaultGenerationParameters(engine);
}

export function selectReadChunkRequest(
  settings: SelectReadSettings,
  engine: string,
  variant: string,
  text: string,
  voice: string,
): TtsRequest {
  const p = readingParameters(settings, engine);
  return {
    engine,
    ...(engine === QWEN ? { model_variant: variant } : {}),
    text,
    voice,
    language: settings.selectAndReadLanguage,
    smart_numbers: settings.selectAndReadSmartNumbers,
    ...parameterRequestFields(p),
    seed: p.seed,
    remove_silence: false,
    db_threshold: -50,
    silence_length: 0.5,
    normalize_loudness: false,
  };
}

export const engineName = (engine: string) => engineDisplayNames[engine] ?? engine;

// ------------------------------------------------------------------ driver

export function createReadingDriver(deps: ReadingDriverDeps): ReadingDriver {
  let readGeneration = 0;
  let requestToken = 0;
  let readAbortController: AbortController | null = null;
  let preparedChunks: PreparedChunk[] = [];
  const chunkProgressById = new Map<string, { index: number; total: number }>();
  let queuedReadings: QueuedReading[] = [];
  let readingActive = false;
  let chunkGenerationRunning = false;
  let playerWaitingForChunk = false;
  let notchErrorSerial = 0;
  let lastNotchState = { phase: "hidden", label: "", progress: 0 };
  let notchCallChain: Promise<unknown> = Promise.resolve();
  let triggerChain: Promise<unknown> = Promise.resolve();
  let shutDown = false;
  // The chunk handed to the player whose sound has not begun yet, and the chunks of this reading skipped.
  let startWatch: { id: string; timer: unknown } | null = null;
  let skippedChunks = 0;
  const clock = deps.clock ?? systemClock;

  const status = (text: string) => deps.onStatus(text);
  const queueMode = () => deps.settings().selectAndReadQueueEnabled;
  const gone = (token: number) => shutDown || token !== requestToken;

  function sendNotchState(phase: string, label = "", progress = 0) {
    if (!deps.desktop) return;
    lastNotchState = { phase, label, progress };
    const message = { phase, label, progress, queueCount: queuedReadings.length };
    notchCallChain = notchCallChain.then(() => deps.setNotch(message)).then(
      () => undefined,
      () => undefined,
    );
  }

  const resendNotchState = () => sendNotchState(lastNotchState.phase, lastNotchState.label, lastNotchState.progress);

  function showNotchError(label: string) {
    notchErrorSerial += 1;
    const serial = notchErrorSerial;
    sendNotchState("error", label);
    clock.setTimeout(() => {
      if (notchErrorSerial === serial) sendNotchState("hidden");
    }, ERROR_SHOWN_MS);
  }

  function clearStartWatch() {
    if (startWatch) clock.clearTimeout(startWatch.timer);
    startWatch = null;
  }

  /**
   * Watches a chunk handed to the player until its sound begins. One that has not begun in time, while
   * it still holds the player, is skipped as one that failed; one whose place the user gave to another
   * item waits, as it does once it plays.
   */
  function watchChunkStart(item: AudioItem) {
    clearStartWatch();
    const watch = { id: item.id, timer: undefined as unknown };
    startWatch = watch;
    watch.timer = clock.setTimeout(() => {
      if (startWatch !== watch) return;
      startWatch = null;
      const holder = deps.playerItemId?.() ?? null;
      if (holder !== null && holder !== item.id) return;
      handleChunkFailed(item, `It did not start within ${CHUNK_START_LIMIT_MS / 1000} seconds.`);
    }, CHUNK_START_LIMIT_MS);
  }

  function playPreparedChunk(chunk: PreparedChunk) {
    playerWaitingForChunk = false;
    // Made ready before the player is asked, so that whatever it reports at once finds them in place.
    sendNotchState("playing", "", chunk.index / chunk.total);
    watchChunkStart(chunk.item);
    deps.play(chunk.item, clock.now());
  }

  async function waitForChunkSlot(signal: AbortSignal, reading: number) {
    while (preparedChunks.length >= CHUNKS_AHEAD) {
      await abortableSleep(SLOT_POLL_MS, signal, CANCELLED);
      if (signal.aborted || reading !== readGeneration) throw abortError(CANCELLED);
    }
  }

  function startNextQueuedReading() {
    if (shutDown || readingActive || !queueMode()) return;
    const next = queuedReadings.shift();
    resendNotchState();
    if (next) void runSelectAndRead(next.text, true, requestToken);
  }

  function handleChunkEnded(item: AudioItem) {
    const entry = chunkProgressById.get(item.id);
    if (!entry) {
      sendNotchState("hidden");
      return;
    }
    afterChunk(item, entry, false);
  }

  /** A chunk the player cannot play (or that never started) is told and skipped; a late second word of it is not. */
  function handleChunkFailed(item: AudioItem, reason: string) {
    const entry = chunkProgressById.get(item.id);
    if (!entry) return;
    skippedChunks += 1;
    status(`Could not play reading chunk ${entry.index + 1}/${entry.total}. ${reason}`);
    afterChunk(item, entry, true);
  }

  /** The chunk is done with, played or skipped: the next one plays, or the reading waits for it, or ends. */
  function afterChunk(item: AudioItem, entry: { index: number; total: number }, failed: boolean) {
    if (startWatch?.id === item.id) clearStartWatch();
    chunkProgressById.delete(item.id);
    const next = preparedChunks.shift();
    if (next) {
      playPreparedChunk(next);
      return;
    }
    if (chunkGenerationRunning) {
      playerWaitingForChunk = true;
      sendNotchState("playing", "", (entry.index + 1) / entry.total);
      return;
    }
    readingActive = false;
    const reading = readGeneration;
    if (failed) {
      // The failure stays on the status line; the overlay says it, then hides.
      showNotchError(PLAYBACK_FAILED_LABEL);
    } else {
      const skipped = skippedChunks;
      status(
        skipped === 0
          ? "Select & Read finished."
          : `Select & Read finished; ${skipped} ${skipped === 1 ? "chunk" : "chunks"} could not be played.`,
      );
      sendNotchState("playing", "", 1);
    }
    if (queueMode() && queuedReadings.length > 0) {
      clock.setTimeout(() => {
        if (reading === readGeneration && !readingActive) startNextQueuedReading();
      }, NEXT_QUEUED_AFTER_MS);
      return;
    }
    if (failed) return;
    clock.setTimeout(() => {
      if (reading === readGeneration && !chunkGenerationRunning && chunkProgressById.size === 0 && preparedChunks.length === 0) {
        sendNotchState("hidden");
      }
    }, HIDE_AFTER_END_MS);
  }

  /** Capture (or the given text), readiness and voice; null when the run ended here. */
  async function prepare(text: string | undefined, fromQueue: boolean, token: number, sourceWindow?: number) {
    status(fromQueue ? "Preparing queued reading..." : text !== undefined ? "Preparing test text..." : "Capturing selected text...");
    let captured: string;
    try {
      captured = text ?? (await deps.captureSelectedText(sourceWindow));
      if (gone(token)) return null;
      if (!captured.trim()) throw new Error("The selected text is empty.");
    } catch (error) {
      if (shutDown) return null;
      const message = errorMessage(error) || "Could not capture the selected text.";
      status(message);
      showNotchError(captureLabel(message));
      return null;
    }

    const settings = deps.settings();
    const engine = settings.selectAndReadModel;
    const variant = engine === QWEN ? settings.selectAndReadModelVariant : undefined;
    const language = settings.selectAndReadLanguage;
    if (!deps.context().modelReady) {
      try {
        status("Preparing local runtime for Select & Read...");
        sendNotchState("preparing");
        await deps.context().startup;
        if (gone(token)) return null;
        const ask = () => deps.engine.modelReadiness(engine, variant, language, { mode: "speech" });
        let answer: ReadinessAnswer;
        try {
          answer = await ask();
        } catch (error) {
          if (!isConnectionError(error)) throw error;
          await deps.engine.start(deps.backendPort());
          answer = await ask();
        }
        if (gone(token)) return null;
        if (!answer.ready) {
          const reason = answer.reason || `${engineName(engine)} is not available. Open Manage Models to check it.`;
          status(reason);
          showNotchError(isModelMissingText(reason) ? "Model Not Downloaded" : "Model Unavailable");
          return null;
        }
      } catch (error) {
        if (gone(token)) return null;
        status(errorMessage(error) || "Could not connect to the local runtime.");
        showNotchError("Runtime Unavailable");
        return null;
      }
    }

    let voice = deps.context().selectedVoice;
    if (!voice) {
      try {
        const list = voicesForEngine(await deps.engine.voices(), engine, language);
        voice = list.find((candidate) => candidate.id === deps.settings().selectAndReadVoiceId) ?? list[0] ?? null;
      } catch (error) {
        if (gone(token)) return null;
        status(errorMessage(error) || "Could not load voices from the local runtime.");
        showNotchError("Runtime Unavailable");
        return null;
      }
    }
    if (gone(token)) return null;
    if (!voice) {
      status("Choose a voice before using Select & Read.");
      sendNotchState("hidden");
      return null;
    }
    return { text: captured, engine, variant: settings.selectAndReadModelVariant, voice: voice.id };
  }

  async function runSelectAndRead(text: string | undefined, fromQueue: boolean, token = requestToken, sourceWindow?: number) {
    if (token !== requestToken) return;
    if (!deps.settings().selectAndReadEnabled) {
      status("Select & Read is disabled.");
      return;
    }
    // The engine is made sure of while the text is captured: the first chunk goes out as soon as it is known.
    const running = deps.engine.ensureRunning();
    running.catch(() => undefined); // awaited with the first chunk; a failure is handled there
    const reading = await prepare(text, fromQueue, token, sourceWindow);
    if (!reading) return;

    if (queueMode() && !fromQueue) {
      queuedReadings.push({ id: clock.now(), text: reading.text });
      const count = queuedReadings.length;
      status(count === 1 && !readingActive ? "Starting queued reading..." : count === 1 ? "1 reading queued." : `${count} readings queued.`);
      resendNotchState();
      startNextQueuedReading();
      return;
    }

    notchErrorSerial += 1;
    readAbortController?.abort();
    readGeneration += 1;
    const generation = readGeneration;
    preparedChunks = [];
    chunkProgressById.clear();
    clearStartWatch();
    skippedChunks = 0;
    readingActive = true;
    chunkGenerationRunning = true;
    playerWaitingForChunk = false;
    deps.stopPlayer();
    sendNotchState(fromQueue ? "preparing" : "hidden");
    const controller = new AbortController();
    readAbortController = controller;
    const { signal } = controller;
    const superseded = () => shutDown || signal.aborted || generation !== readGeneration;
    const name = engineName(reading.engine);

    try {
      if (shutDown || signal.aborted) return;
      status(`Reading selection with ${name}...`);
      const pieces = splitSelectionIntoChunks(reading.text, reading.engine);
      if (pieces.length === 0) throw new Error("The selected text is empty.");
      const generateChunk = (index: number) => {
        status(index === 0 ? `Preparing ${name}...` : `Preparing reading chunk ${index + 1}/${pieces.length}...`);
        const request = selectReadChunkRequest(deps.settings(), reading.engine, reading.variant, pieces[index], reading.voice);
        return deps.engine.generate(request, signal, index === 0 ? running : undefined);
      };
      // The first chunk is asked for at once. Whether its model is still to be loaded only
      // decides what the overlay says until that chunk plays.
      let firstPlayed = false;
      const activeModel = deps.engine.resources().then(
        (answer) => ({ answered: true, active: answer.active_model ?? null }),
        () => ({ answered: false, active: null }),
      );
      const first = generateChunk(0);
      first.catch(() => undefined); // awaited below; a failure is handled there
      void activeModel.then(({ answered, active }) => {
        if (superseded() || firstPlayed) return;
        const loaded = [reading.engine === QWEN ? reading.variant : reading.engine, reading.engine, `${reading.engine}:native-gguf`];
        if (answered && !loaded.includes(active as string)) sendNotchState("loading", name);
        else sendNotchState("preparing");
      });

      for (let index = 0; index < pieces.length; index += 1) {
        if (index > 0) await waitForChunkSlot(signal, generation);
        if (superseded()) return;
        const answer = await (index === 0 ? first : generateChunk(index));
        if (superseded()) return;
        const id = `${SELECT_READ_ITEM_PREFIX}${generation}-${index}-${clock.now()}`;
        const chunk = { item: { ...answer, id }, index, total: pieces.length };
        chunkProgressById.set(id, { index, total: pieces.length });
        if (index === 0 || playerWaitingForChunk) {
          firstPlayed = true;
          playPreparedChunk(chunk);
        } else preparedChunks.push(chunk);
        status(`Playing selected text · ${index + 1}/${pieces.length} prepared.`);
      }
      if (generation === readGeneration) chunkGenerationRunning = false;
    } catch (error) {
      if (superseded()) return;
      chunkGenerationRunning = false;
      if (chunkProgressById.size === 0) readingActive = false;
      const message = errorMessage(error) || "Select & Read failed.";
      if (isModelMissingText(message)) showNotchError("Model Not Downloaded");
      else if (playerWaitingForChunk || chunkProgressById.size === 0) sendNotchState("hidden");
      status(message);
      if (queueMode() && chunkProgressById.size === 0) clock.setTimeout(startNextQueuedReading, NEXT_QUEUED_AFTER_MS);
    } finally {
      if (readAbortController === controller) readAbortController = null;
    }
  }

  return {
    trigger(text, sourceWindow) {
      const token = requestToken;
      if (!queueMode()) {
        void runSelectAndRead(text, false, token, sourceWindow);
        return;
      }
      triggerChain = triggerChain.then(() => runSelectAndRead(text, false, token, sourceWindow)).catch(() => undefined);
    },

    stop(message = STOPPED_MESSAGE) {
      readGeneration += 1;
      requestToken += 1;
      readAbortController?.abort();
      readAbortController = null;
      preparedChunks = [];
      chunkProgressById.clear();
      clearStartWatch();
      queuedReadings = [];
      readingActive = false;
      chunkGenerationRunning = false;
      playerWaitingForChunk = false;
      deps.stopPlayer();
      status(message);
      sendNotchState("hidden");
    },

    onPlaybackProgress(item, fraction) {
      if (!item.id.startsWith(SELECT_READ_ITEM_PREFIX)) return;
      const entry = chunkProgressById.get(item.id);
      if (!entry) return;
      // Time that moves is sound that has begun, whether or not its start was told.
      if (fraction > 0 && startWatch?.id === item.id) clearStartWatch();
      sendNotchState("playing", "", (entry.index + fraction) / entry.total);
    },

    onPlaybackEnded(item) {
      if (item.id.startsWith(SELECT_READ_ITEM_PREFIX)) handleChunkEnded(item);
    },

    onPlaybackStarted(item) {
      if (startWatch?.id === item.id) clearStartWatch();
    },

    onPlaybackFailed(item, message) {
      if (!item.id.startsWith(SELECT_READ_ITEM_PREFIX)) return;
      // Taken once the step in progress is complete: a failure told while the chunk is still being handed
      // over (the player may know at once) finds the reading's state as that step leaves it.
      queueMicrotask(() => handleChunkFailed(item, message));
    },

    onQueueModeOff() {
      queuedReadings = [];
      requestToken += 1;
      resendNotchState();
    },

    shutdown() {
      shutDown = true;
      clearStartWatch();
      readAbortController?.abort();
    },
  };
}
