// The studio's start-up: read the runtime status, then up to three attempts to
// start the engine, apply the model folder, load engines and voices, check
// the model folder and the Select & Read model's readiness. It reports every
// step through `StartupReport`, and stops reporting once `alive` answers false
// (the studio has unmounted).
import { isConnectionError } from "../../engine/errors";
import type { EngineInfo, VoiceInfo, VoiceList } from "../../engine/types";
import type { LocalBackendClient } from "../../engine/localBackend";
import { QWEN_ENGINE } from "../../lib/appSettings";
import { retryAsync, sleep } from "../../lib/retry";
import { isRetryableStartupError } from "../../lib/startupErrors";
import {
  needsNativeUpgrade,
  nativeUpgradeSelection,
  type RuntimeSetupStatus,
} from "../../runtime/runtimeSetup";

export const STARTUP_ATTEMPTS = 3;
export const STARTUP_RETRY_PAUSE_MS = 1000;
export const LIST_TRIES = 8;
export const STORAGE_UNAVAILABLE = "Storage usage is temporarily unavailable.";

export type StartupOutcome = "ready" | "setup-required" | "unavailable" | "abandoned";

/** What the sequence needs to know of the current selections. */
export interface StartupSelections {
  selectedModel: string;
  selectedVoiceId: string;
  selectAndReadModel: string;
  selectAndReadModelVariant: string;
  selectAndReadLanguage: string;
}

/** Where the sequence reports: the studio's state setters. */
export interface StartupReport {
  runtimeStatus(status: RuntimeSetupStatus): void;
  setupRequired(selection: string): void;
  nativeUpgradeOffered(selection: string): void;
  runtimeError(message: string | null): void;
  status(text: string): void;
  splash(text: string): void;
  baseUrl(url: string): void;
  lists(engines: EngineInfo[], voices: VoiceList): void;
  selectedModel(id: string): void;
  selectedVoice(id: string): void;
  storageUnavailable(message: string): void;
  complete(): void;
}

export interface StartupDeps {
  runtimeStatus(): Promise<RuntimeSetupStatus>;
  client: Pick<LocalBackendClient, "start" | "models" | "voiceList" | "modelReadiness">;
  port(): number;
  applyModelStorage(): Promise<unknown>;
  refreshModelStorage(): Promise<void>;
  selections(): StartupSelections;
  report: StartupReport;
  alive(): boolean;
  retry?: typeof retryAsync;
  pause?: (ms: number) => Promise<void>;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? "");
}

/** The stored engine if it is available, else the first available one. */
export function chooseEngine(engines: readonly EngineInfo[], selected: string): string | undefined {
  const available = engines.filter((engine) => engine.available);
  return (available.find((engine) => engine.id === selected) ?? available[0])?.id;
}

/** The selected voice if listed, else the first voice of the engine (Pocket TTS without one), else the first voice. */
export function chooseVoice(voices: readonly VoiceInfo[], selectedId: string, engine: string | undefined): string | undefined {
  const owner = engine ?? "pocket_tts";
  return (
    voices.find((voice) => voice.id === selectedId) ??
    voices.find((voice) => voice.engine === owner) ??
    voices[0]
  )?.id;
}

class Abandoned extends Error {}

export async function runStartupSequence(deps: StartupDeps): Promise<StartupOutcome> {
  const retry = deps.retry ?? retryAsync;
  const pause = deps.pause ?? sleep;
  const report = deps.report;
  const check = () => {
    if (!deps.alive()) throw new Abandoned();
  };

  let status: RuntimeSetupStatus;
  try {
    status = await deps.runtimeStatus();
    check();
  } catch (error) {
    if (error instanceof Abandoned || !deps.alive()) return "abandoned";
    report.runtimeError(messageOf(error));
    report.status("Runtime unavailable");
    report.complete();
    return "unavailable";
  }
  report.runtimeStatus(status);
  if (!status.installed) {
    report.setupRequired(status.recommended);
    report.status("Runtime setup required");
    report.complete();
    return "setup-required";
  }
  if (needsNativeUpgrade(status)) report.nativeUpgradeOffered(nativeUpgradeSelection(status));

  for (let attempt = 1; ; attempt += 1) {
    try {
      await runAttempt(deps, retry, check);
      return "ready";
    } catch (error) {
      if (error instanceof Abandoned || !deps.alive()) return "abandoned";
      if (isRetryableStartupError(error) && attempt < STARTUP_ATTEMPTS) {
        report.runtimeError(null);
        report.status("Starting local runtime...");
        report.splash("Starting local runtime");
        await pause(STARTUP_RETRY_PAUSE_MS);
        if (!deps.alive()) return "abandoned";
        continue;
      }
      report.storageUnavailable(STORAGE_UNAVAILABLE);
      report.runtimeError(messageOf(error));
      report.status("Runtime unavailable");
      report.complete();
      return "unavailable";
    }
  }
}

async function runAttempt(deps: StartupDeps, retry: typeof retryAsync, check: () => void): Promise<void> {
  const { report, client } = deps;
  report.runtimeError(null);
  report.status("Starting local runtime...");
  report.splash("Launching local runtime");
  const baseUrl = await client.start(deps.port());
  check();
  report.baseUrl(baseUrl);

  report.splash("Applying model storage");
  await deps.applyModelStorage();
  check();

  report.splash("Loading engines and voices");
  const [engines, voiceList] = await Promise.all([
    retry(() => client.models(), LIST_TRIES),
    retry(() => client.voiceList(), LIST_TRIES),
  ]);
  check();
  report.lists(engines, voiceList);
  const selections = deps.selections();
  const engine = chooseEngine(engines, selections.selectedModel);
  if (engine) report.selectedModel(engine);
  const voice = chooseVoice(voiceList.voices, selections.selectedVoiceId, engine);
  if (voice) report.selectedVoice(voice);

  report.status("Checking model storage...");
  report.splash("Checking model storage");
  await deps.refreshModelStorage();
  check();

  report.splash("Checking model readiness");
  const read = deps.selections();
  try {
    await retry(
      () =>
        client.modelReadiness(
          read.selectAndReadModel,
          read.selectAndReadModel === QWEN_ENGINE ? read.selectAndReadModelVariant : undefined,
          read.selectAndReadLanguage,
          { mode: "speech" },
        ),
      LIST_TRIES,
    );
  } catch (error) {
    if (isConnectionError(error)) throw error;
  }
  check();

  // An unreadable voice library is told as the studio opens (the Voice Library shows it too).
  report.status(voiceList.libraryNotice ?? "Ready");
  report.complete();
  report.splash("Preparing workspace");
}
