// Select & Read in the studio: its voice list, languages and model readiness;
// the reading driver (inside the desktop host only); and the upkeep that keeps
// its settings valid and in step with the host: the first profile, the
// language and voice corrections, the enabled flag and shortcuts, the model
// preload and the tray texts.
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from "react";
import { flushSync } from "react-dom";
import { getBackendPort } from "../../engine/backendPort";
import { errorMessage } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { EngineInfo, ResourceReading, VoiceInfo } from "../../engine/types";
import { isDesktopApp } from "../../host/core";
import {
  captureSelectedText,
  setSelectAndReadEnabled,
  setSelectAndReadShortcuts,
  setSelectReadNotch,
  updateSelectAndReadTray,
  type HotkeyStatus,
} from "../../host/selectRead";
import { useModelReadiness } from "../../hooks/modelReadiness";
import type { AppSettings } from "../../lib/appSettings";
import { createReadingDriver, engineName, type ReadingDriver, type ReadingDriverDeps } from "../../lib/selectRead/readingDriver";
import {
  initialSelectReadProfile,
  selectReadPreloadBody,
  selectReadPreloadKey,
  selectReadTrayTexts,
  statusAfterShortcutCheck,
} from "../../lib/selectRead/upkeep";
import { entryForEngine } from "../../lib/speechModels";
import type { DevRuntimeSettings, RuntimeSetupStatus } from "../../runtime/runtimeSetup";
import type { PlayerState } from "../player/usePlayer";
import { correctedLanguage, selectedVoiceOf, speechLanguageOptions, speechVoiceList } from "../selections/selectionRules";
import { useLatest } from "../stateHelpers";

export interface SelectReadInputs {
  settings: AppSettings;
  updateSettings: (change: Partial<AppSettings>) => void;
  voices: readonly VoiceInfo[];
  favoriteVoiceIds: readonly string[];
  engines: readonly EngineInfo[];
  downloadedModels: readonly DownloadedModelRecord[];
  runtimeStatus: RuntimeSetupStatus | null;
  devRuntimeSettings: DevRuntimeSettings | null;
  startupComplete: boolean;
  baseUrl: string | null;
  resources: ResourceReading | null;
  pageShown: boolean;
  player: Pick<PlayerState, "play" | "command" | "playback">;
  /** Tells a status of Select & Read's work; with `replacing`, the status line changes only while it shows that text. */
  onStatus: (text: string, replacing?: string) => void;
  /** The last status of Select & Read's work. */
  statusLine: string;
  startupPromise: MutableRefObject<Promise<unknown> | null>;
}

export function useSelectRead(inputs: SelectReadInputs) {
  const { settings, updateSettings } = inputs;
  const {
    selectAndReadModel: engine,
    selectAndReadModelVariant: variant,
    selectAndReadLanguage: language,
    selectAndReadVoiceId: voiceId,
  } = settings;

  const voices = useMemo(
    () => speechVoiceList(inputs.voices, engine, language, inputs.favoriteVoiceIds),
    [inputs.voices, engine, language, inputs.favoriteVoiceIds],
  );
  const selectedVoice = useMemo(() => selectedVoiceOf(voices, voiceId), [voices, voiceId]);
  const languageOptions = useMemo(
    () => speechLanguageOptions(engine, variant, inputs.runtimeStatus),
    [engine, variant, inputs.runtimeStatus],
  );

  const entry = entryForEngine(engine, variant);
  const record = inputs.downloadedModels.find((candidate) => candidate.modelKey === entry?.modelKey);
  const readiness = useModelReadiness(entry, record, engine, engine === "qwen3_tts" ? variant : undefined, language, {
    fallbackDownloaded: inputs.engines.some((model) => model.id === engine && model.available),
    mode: "speech",
    enabled: inputs.startupComplete && (inputs.pageShown || settings.selectAndReadLoadAtStartup),
  });

  // ------------------------------------------------------------ the driver

  const latest = useLatest({ inputs, selectedVoice, ready: readiness.ready });
  const driverRef = useRef<ReadingDriver | null>(null);
  if (driverRef.current === null && isDesktopApp()) {
    driverRef.current = createReadingDriver({
      desktop: true,
      captureSelectedText,
      setNotch: setSelectReadNotch,
      engine: localBackend,
      backendPort: getBackendPort,
      ...readingPlayer(() => latest.current.inputs.player),
      onStatus: (text) => latest.current.inputs.onStatus(text),
      settings: () => latest.current.inputs.settings,
      context: () => ({
        modelReady: latest.current.ready,
        selectedVoice: latest.current.selectedVoice,
        startup: latest.current.inputs.startupPromise.current,
      }),
    });
  }
  const driver = driverRef.current;
  useEffect(() => () => driver?.shutdown(), [driver]);

  const queueEnabled = settings.selectAndReadQueueEnabled;
  useEffect(() => {
    if (!queueEnabled) driver?.onQueueModeOff();
  }, [driver, queueEnabled]);

  // ------------------------------------------------------------ upkeep

  const profileInitialized = settings.selectAndReadProfileInitialized;
  const { runtimeStatus, devRuntimeSettings } = inputs;
  useEffect(() => {
    const profile = initialSelectReadProfile(profileInitialized, runtimeStatus, devRuntimeSettings);
    if (profile) updateSettings(profile);
  }, [profileInitialized, runtimeStatus, devRuntimeSettings, updateSettings]);

  useEffect(() => {
    const corrected = correctedLanguage(languageOptions, language);
    if (corrected !== language) updateSettings({ selectAndReadLanguage: corrected });
  }, [languageOptions, language, updateSettings]);

  useEffect(() => {
    if (voices.length > 0 && !voices.some((voice) => voice.id === voiceId)) updateSettings({ selectAndReadVoiceId: voices[0].id });
  }, [voices, voiceId, updateSettings]);

  const enabled = settings.selectAndReadEnabled;
  useEffect(() => {
    if (isDesktopApp()) setSelectAndReadEnabled(enabled).catch(() => undefined);
  }, [enabled]);

  // The shortcuts go to the host when they change, and again on request: a
  // shortcut another application held is registered only by a new attempt.
  const { selectAndReadReadShortcut: readShortcut, selectAndReadStopShortcut: stopShortcut } = settings;
  const [shortcutRegistrations, setShortcutRegistrations] = useState(0);
  useEffect(() => {
    if (!isDesktopApp()) return;
    setSelectAndReadShortcuts(readShortcut, stopShortcut).catch((error: unknown) => latest.current.inputs.onStatus(errorMessage(error)));
  }, [readShortcut, stopShortcut, shortcutRegistrations, latest]);
  const registerShortcuts = useCallback(() => setShortcutRegistrations((count) => count + 1), []);

  // A conflict stays on the status line only while the host still reports it.
  const shownConflict = useRef<string | null>(null);
  const showShortcutConflict = useCallback(
    (text: string) => {
      shownConflict.current = text;
      latest.current.inputs.onStatus(text);
    },
    [latest],
  );
  const onHotkeyStatus = useCallback(
    (status: HotkeyStatus) => {
      const shown = shownConflict.current;
      const next = statusAfterShortcutCheck(latest.current.inputs.statusLine, shown, status.error);
      if (next !== null) {
        shownConflict.current = status.error;
        latest.current.inputs.onStatus(next, shown ?? undefined);
      } else if (status.error !== shownConflict.current) {
        shownConflict.current = null;
      }
    },
    [latest],
  );

  usePreload(inputs, readiness.ready, selectedVoice);

  const trayTexts = JSON.stringify(selectReadTrayTexts(settings, selectedVoice, inputs.resources, languageOptions));
  useEffect(() => {
    if (isDesktopApp()) updateSelectAndReadTray(JSON.parse(trayTexts)).catch(() => undefined);
  }, [trayTexts]);

  return {
    driver,
    voices,
    selectedVoice,
    languageOptions,
    readiness,
    stop: () => driver?.stop(),
    shortcutRegistrations,
    registerShortcuts,
    showShortcutConflict,
    onHotkeyStatus,
  };
}

/** Loads the Select & Read model once start-up has completed, when asked to, once per engine, voice and language. */
function usePreload(inputs: SelectReadInputs, ready: boolean, voice: VoiceInfo | null) {
  const lastPreloadKey = useRef("");
  const { settings, startupComplete, baseUrl, onStatus } = inputs;
  const key = voice ? selectReadPreloadKey(settings, voice.id) : "";
  const wanted = startupComplete && !!baseUrl && settings.selectAndReadLoadAtStartup && ready && voice !== null;
  const latestSettings = useLatest(settings);
  const report = useLatest(onStatus);
  useEffect(() => {
    if (!wanted || !voice || key === lastPreloadKey.current) return;
    lastPreloadKey.current = key;
    const current = latestSettings.current;
    const name = engineName(current.selectAndReadModel);
    report.current(`Loading ${name} for Select & Read...`);
    localBackend.preloadModel(current.selectAndReadModel, selectReadPreloadBody(current, voice.id)).then(
      (answer) => report.current(typeof answer?.message === "string" && answer.message ? answer.message : `${name} loaded for Select & Read.`),
      (error: unknown) => report.current(errorMessage(error) || `Could not load ${name} at startup.`),
    );
  }, [wanted, key, voice, latestSettings, report]);
}

/** How the reading driver reaches the one bottom player. */
export function readingPlayer(
  player: () => Pick<PlayerState, "play" | "command" | "playback">,
): Pick<ReadingDriverDeps, "play" | "stopPlayer" | "playerItemId"> {
  return {
    // Drawn at once, not at the scheduler's next turn: the player starts the chunk in that render. The
    // stop a reading makes as it starts may still wait for its render then; the player knows it for
    // the older of the two by its order.
    play: (item, nonce) => flushSync(() => player().play(item, nonce)),
    stopPlayer: () => player().command("stop"),
    playerItemId: () => player().playback.itemId,
  };
}

export type SelectReadState = ReturnType<typeof useSelectRead>;
