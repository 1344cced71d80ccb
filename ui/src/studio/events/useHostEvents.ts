// The host events the studio listens to (inside the desktop host only) and the
// page-wide events of the interface itself. A registration that completes
// after its effect was cleaned up is removed at once.
import { useEffect } from "react";
import { clearModelMemory } from "../../engine/runtimeActions";
import { localBackend } from "../../engine/localBackend";
import { invoke, isDesktopApp, listen, type HostEvent, type UnlistenFn } from "../../host/core";
import { withParameterChange, type AppSettings } from "../../lib/appSettings";
import { EXPORT_COMPLETE_EVENT, type ExportCompleteDetail } from "../../lib/export/exportAudio";
import { appUpdateClient, type AppUpdateProgress, type InstallProgress } from "../../runtime/runtimeSetup";
import { useLatest } from "../stateHelpers";

export const HOTKEY_STATUS_DELAY_MS = 500;
export const READ_TEST_EVENT = "quenari:read-test-text";
export const ENGINE_STOPPED = "The local speech engine stopped unexpectedly. It starts again with your next request.";

/** The Select & Read reading driver, once it exists; the studio forwards the read and stop events to it. */
export interface ReadingDriver {
  trigger(text?: string, sourceWindow?: number): void;
  stop(): void;
}

export interface HostEventTargets {
  setActivePage: (page: string) => void;
  openModelManager: () => void;
  openSettings: () => void;
  onStatus: (text: string) => void;
  /** Shows the host's message about shortcuts another application holds. */
  onShortcutConflict: (text: string) => void;
  updateSettings: (change: Partial<AppSettings> | ((current: AppSettings) => Partial<AppSettings>)) => void;
  readingDriver: ReadingDriver | null;
  setShuttingDown: (value: boolean) => void;
  setInstallProgress: (update: (previous: InstallProgress | null) => InstallProgress | null) => void;
  setUpdateProgress: (update: (previous: AppUpdateProgress | null) => AppUpdateProgress | null) => void;
  setExportPath: (path: string) => void;
}

type Handlers = Record<string, (payload: unknown) => void>;

/**
 * Registers every handler, and the extra listeners `more` starts (each answers
 * its removal); answers the cleanup, which also removes registrations that
 * complete later. A handler is not called once cleaned up.
 */
function register(handlers: Handlers, more: ((active: () => boolean) => Promise<UnlistenFn>)[] = []): () => void {
  let cleaned = false;
  const active = () => !cleaned;
  const removals: UnlistenFn[] = [];
  const pending = [
    ...Object.entries(handlers).map(([event, handle]) =>
      listen(event, (message: HostEvent) => {
        if (active()) handle(message.payload);
      }),
    ),
    ...more.map((start) => start(active)),
  ];
  for (const registration of pending) {
    registration.then(
      (unlisten) => {
        if (cleaned) unlisten();
        else removals.push(unlisten);
      },
      () => undefined,
    );
  }
  return () => {
    cleaned = true;
    for (const unlisten of removals.splice(0)) unlisten();
  };
}

const isRecord = (value: unknown): value is Record<string, unknown> => !!value && typeof value === "object";

/** Ticks of the work itself: after "cancelling" the host may still send one or two, which no longer count. */
const workTicks = new Set(["downloading", "verifying", "installing"]);

const staysCancelling = (previous: { phase: string } | null, payload: { phase: string }) =>
  previous?.phase === "cancelling" && workTicks.has(payload.phase);

export function installProgressStep(previous: InstallProgress | null, payload: InstallProgress): InstallProgress | null {
  if (!isRecord(payload)) return previous;
  if (payload.phase === "cancelled") return null;
  if (payload.phase === "cancelling") return { ...payload, progress: previous?.progress ?? 0 };
  if (staysCancelling(previous, payload)) return previous;
  return payload;
}

export function updateProgressStep(
  previous: AppUpdateProgress | null,
  payload: AppUpdateProgress,
): AppUpdateProgress | null {
  if (!isRecord(payload)) return previous;
  if (staysCancelling(previous, payload)) return previous;
  if (payload.phase !== "cancelling") return payload;
  return {
    ...payload,
    progress: previous?.progress ?? 0,
    downloadedBytes: previous?.downloadedBytes ?? 0,
    totalBytes: previous?.totalBytes ?? null,
  };
}

/**
 * `selectReadKey` changes whenever an input of the reading driver changes: the
 * first seven listeners are then registered afresh, and the hotkey status is
 * asked 500 ms later.
 */
export function useHostEvents(targets: HostEventTargets, selectReadKey: string) {
  const latest = useLatest(targets);

  useEffect(() => {
    if (!isDesktopApp()) return;
    const t = () => latest.current;
    const cleanup = register({
      "quenari://navigate": (page) => t().setActivePage(String(page)),
      "quenari://open-models": () => t().openModelManager(),
      "quenari://open-settings": () => t().openSettings(),
      "quenari://clear-model-memory": () => void clearModelMemory(localBackend, t().onStatus),
      "quenari://select-read-enabled": (enabled) => t().updateSettings({ selectAndReadEnabled: enabled === true }),
      "quenari://select-read-speed": (speed) => {
        if (typeof speed !== "number" || !Number.isFinite(speed)) return;
        t().updateSettings((current) => ({
          selectAndReadGenerationDefaultsByModel: withParameterChange(
            current.selectAndReadGenerationDefaultsByModel,
            current.selectAndReadModel,
            "speed",
            speed,
          ),
        }));
      },
      "quenari://select-read-error": (text) => t().onShortcutConflict(String(text ?? "")),
    });
    let current = true;
    const timer = setTimeout(() => {
      invoke<{ error?: string | null }>("select_and_read_hotkey_status").then(
        (status) => {
          if (current && status?.error) t().onShortcutConflict(status.error);
        },
        () => undefined,
      );
    }, HOTKEY_STATUS_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
      cleanup();
    };
  }, [latest, selectReadKey]);

  useEffect(() => {
    const onReadTest = (event: Event) => {
      const text = (event as CustomEvent<unknown>).detail;
      if (typeof text === "string" && text.trim()) latest.current.readingDriver?.trigger(text);
    };
    window.addEventListener(READ_TEST_EVENT, onReadTest);
    const cleanup = isDesktopApp()
      ? register(
          {
            "quenari://read-selection": (handle) =>
              latest.current.readingDriver?.trigger(undefined, typeof handle === "number" ? handle : undefined),
            "quenari://stop-selection-read": () => latest.current.readingDriver?.stop(),
            "quenari://shutdown-started": () => {
              latest.current.setShuttingDown(true);
              latest.current.onStatus("Shutting down Quenari...");
            },
            "quenari://runtime-install-progress": (payload) =>
              latest.current.setInstallProgress((previous) => installProgressStep(previous, payload as InstallProgress)),
            // The engine ended without being stopped: say so, and let the next call that needs it start it again.
            "quenari://backend-exited": () => {
              localBackend.markEngineStopped();
              latest.current.onStatus(ENGINE_STOPPED);
            },
          },
          [
            (active) =>
              appUpdateClient.onProgress((payload) => {
                if (active()) latest.current.setUpdateProgress((previous) => updateProgressStep(previous, payload));
              }),
          ],
        )
      : () => undefined;
    return () => {
      window.removeEventListener(READ_TEST_EVENT, onReadTest);
      cleanup();
    };
  }, [latest]);

  useEffect(() => {
    const onExported = (event: Event) => {
      const path = (event as CustomEvent<ExportCompleteDetail | undefined>).detail?.path;
      if (!path) return;
      latest.current.setExportPath(path);
      latest.current.onStatus("Audio exported.");
    };
    window.addEventListener(EXPORT_COMPLETE_EVENT, onExported);
    return () => window.removeEventListener(EXPORT_COMPLETE_EVENT, onExported);
  }, [latest]);
}

