// What the pages and the frame get from the studio that the studio would
// otherwise make anew on every render: the callbacks (one object for the
// studio's life, each reading the latest state when called) and the groups of
// settings pages show (each the same object until one of its values changes).
// A status line or a poll answer then reaches only what shows it.
import { useMemo } from "react";
import { changeBackendPort } from "../engine/runtimeActions";
import { localBackend } from "../engine/localBackend";
import type { AudioItem, VoiceInfo } from "../engine/types";
import { withParameterChange, type AppSettings, type GenerationParameterMap } from "../lib/appSettings";
import type { SpeechSnapshot } from "../lib/history/historyEntries";
import { defaultGenerationParameters, type GenerationParameters, type ParameterKey } from "../lib/parameters";
import type { PageId } from "../lib/vocabulary";
import { withViewTransition } from "../frame/viewTransition";
import type { PostProcessingSettings, SettingsWithChanges, TextOptionSettings } from "./contract";
import { READ_TEST_EVENT } from "./events/useHostEvents";
import { useLatest } from "./stateHelpers";
import { useShallowStable } from "./stableProps";
import type { StudioCore } from "./useStudio";

function selectedParameters(map: GenerationParameterMap, engine: string): GenerationParameters {
  return (map as Record<string, GenerationParameters | undefined>)[engine] ?? defaultGenerationParameters(engine);
}

export function textOptions(settings: AppSettings): TextOptionSettings {
  return {
    normalizeWhitespaceEnabled: settings.normalizeWhitespaceEnabled,
    convertNumbersToWordsEnabled: settings.convertNumbersToWordsEnabled,
    lowerCaseEnabled: settings.lowerCaseEnabled,
    fixDotLettersEnabled: settings.fixDotLettersEnabled,
    removeReferenceNumbersEnabled: settings.removeReferenceNumbersEnabled,
    sentencePauseEnabled: settings.sentencePauseEnabled,
    sentencePauseSeconds: settings.sentencePauseSeconds,
  };
}

export function postProcessing(settings: AppSettings): PostProcessingSettings {
  return {
    removeSilenceEnabled: settings.removeSilenceEnabled,
    silenceDbThreshold: settings.silenceDbThreshold,
    silenceLength: settings.silenceLength,
    normalizeLoudnessEnabled: settings.normalizeLoudnessEnabled,
    normalizationMethod: settings.normalizationMethod,
    targetLevel: settings.targetLevel,
  };
}

type SelectReadSettings = Pick<AppSettings, Extract<keyof AppSettings, `selectAndRead${string}`>>;

function selectReadSettings(settings: AppSettings): SelectReadSettings {
  return Object.fromEntries(Object.entries(settings).filter(([key]) => key.startsWith("selectAndRead"))) as SelectReadSettings;
}

type SettingChange = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => void;

/** `values` with the studio's setting change callback, the same object while `values` is. */
function useWithChanges<T extends object>(values: T, onSettingChange: SettingChange): SettingsWithChanges<T> {
  return useMemo(() => ({ ...values, onSettingChange }) as SettingsWithChanges<T>, [values, onSettingChange]);
}

function useStudioCallbacks(core: StudioCore) {
  const latest = useLatest(core);
  return useMemo(() => {
    const s = () => latest.current;
    const actions = () => latest.current.actions;
    const nav = () => latest.current.navigation;
    const onSettingChange: SettingChange = (key, value) => s().updateSettings({ [key]: value } as Partial<AppSettings>);
    const inTransition = (change: () => void) => () => withViewTransition(change);
    return {
      onSettingChange,
      onParameterChange: (key: ParameterKey, value: number) =>
        s().updateSettings((current) => ({
          generationDefaultsByModel: withParameterChange(current.generationDefaultsByModel, current.selectedModel, key, value),
        })),
      onModelChange: (engine: string) => s().updateSettings({ selectedModel: engine }),
      onModelVariantChange: (variant: string) => s().updateSettings({ selectedSpeechModelVariant: variant }),
      onLanguageChange: (language: string) => s().updateSettings({ speechLanguage: language }),
      onVoiceChange: (voiceId: string) => s().selections.setSelectedVoiceId(voiceId),
      onReplacementRulesChange: (rules: string) => s().updateSettings({ replacementRules: rules }),

      openModels: () => nav().openModelManager(),
      openModelsAt: (modelKey?: string, nativeVariantId?: string) => nav().openModelManager(modelKey, nativeVariantId),
      downloadModel: (modelKey: string) => void s().models.library.startModelDownloadAction(modelKey),
      previewVoice: (voice: VoiceInfo | null, engine: string) => void actions().onPreviewVoice(voice, engine),
      previewChatterboxVoice: (voice: VoiceInfo | null) => void actions().onPreviewVoice(voice, "chatterbox"),
      pausePlayback: () => s().player.command("toggle"),

      onSpeechGenerated: (item: AudioItem, snapshot?: SpeechSnapshot) => actions().onGenerated(item, "speech", snapshot),
      // The speech page's card tells the outcome of its own exports.
      exportFromSpeech: (item: AudioItem) => void actions().exportReportedTo(item, s().engine.statusFrom.speech),
      exportAllFromSpeech: (items: AudioItem[]) => void actions().exportAllReportedTo(items, s().engine.statusFrom.speech),
      onVoiceDesignGenerated: (item: AudioItem) => actions().onGenerated(item, "voice-design"),
      onVoiceChangerGenerated: (item: AudioItem) => actions().onGenerated(item, "voice-changer"),
      onConversationGenerated: (item: AudioItem) => actions().onGenerated(item, "conversations"),
      onVoiceDeleted: (id: string) => void actions().onVoiceDeleted(id),
      onVoiceUpdated: () => void actions().onVoiceUpdated(),

      openDubbingVoicePicker: (engine: string, voiceId: string, onPick: (voice: VoiceInfo) => void, language?: string) =>
        actions().openScopedVoicePicker(voiceId, onPick, engine, language),
      openConversationVoicePicker: (voiceId: string, onPick: (voice: VoiceInfo) => void) => {
        const { settings } = s();
        actions().openScopedVoicePicker(voiceId, onPick, settings.selectedModel, settings.speechLanguage);
      },

      applyPort: (port: unknown) => {
        const { engine } = s();
        void changeBackendPort(
          {
            client: localBackend,
            onStatus: engine.onStatus,
            setRuntimeError: engine.setRuntimeError,
            setBaseUrl: engine.setBaseUrl,
            setEngines: engine.setEngines,
            setVoiceList: engine.setVoiceList,
          },
          port,
        );
      },
      readTest: (text: string) => window.dispatchEvent(new CustomEvent(READ_TEST_EVENT, { detail: text })),
      openSelectReadModels: (modelKey?: string) => nav().openModelManager(modelKey),

      onPlaybackProgress: (item: AudioItem, fraction: number) => s().selectRead.driver?.onPlaybackProgress(item, fraction),
      onPlaybackEnded: (item: AudioItem) => s().selectRead.driver?.onPlaybackEnded(item),
      onPlaybackStarted: (item: AudioItem) => s().selectRead.driver?.onPlaybackStarted(item),
      onPlaybackFailed: (item: AudioItem, message: string) => s().selectRead.driver?.onPlaybackFailed(item, message),

      // --- the frame
      navigate: (page: PageId) => nav().switchPage(page),
      openModelsFromSidebar: inTransition(() => nav().openModelManager()),
      openSettingsFromSidebar: inTransition(() => nav().setSettingsOpen(true)),
      openResourcesFromSidebar: inTransition(() => nav().setResourceDialogOpen(true)),
      openShortcuts: () => nav().setShortcutsOpen(true),
      closeShortcuts: inTransition(() => nav().setShortcutsOpen(false)),
      closeExportComplete: inTransition(() => nav().setExportPath(null)),
      closeContextMenu: () => nav().setContextMenu(null),
      dismissRuntimeError: () => s().engine.setRuntimeError(""),

      // --- the dialogs
      closeResources: () => nav().setResourceDialogOpen(false),
      refreshVoices: () => void actions().onRefreshVoices(),
      selectModel: (engine: string) => s().updateSettings({ selectedModel: engine }),
      startDownload: (key: string, replaceOlder?: boolean, variantId?: string) =>
        void s().models.library.startModelDownloadAction(key, replaceOlder, variantId),
      cancelDownload: (key: string, variantId?: string) => void s().models.library.cancelModelDownloadAction(key, variantId),
      deleteModel: (key: string, variantId?: string) => void s().models.library.deleteModelAction(key, variantId),
      deleteOlderModel: (key: string) => void s().models.library.removeOlderModelAction(key),
    };
  }, [latest]);
}

/** The settings groups the pages show, each kept while its values are the same. */
function useSettingViews(settings: AppSettings, onSettingChange: SettingChange) {
  const parameters = useShallowStable(selectedParameters(settings.generationDefaultsByModel, settings.selectedModel));
  const text = useShallowStable(textOptions(settings));
  const post = useShallowStable(postProcessing(settings));
  const preprocessingValues = useShallowStable({ ...text, replacementRules: settings.replacementRules });
  const selectRead = useShallowStable(selectReadSettings(settings));
  return {
    parameters,
    textOptions: text,
    postProcessing: post,
    textOptionsWithChanges: useWithChanges(text, onSettingChange),
    postProcessingWithChanges: useWithChanges(post, onSettingChange),
    preprocessingWithChanges: useWithChanges(preprocessingValues, onSettingChange),
    selectReadSettingsWithChanges: useWithChanges(selectRead, onSettingChange),
  };
}

export function usePageWiring(core: StudioCore) {
  const callbacks = useStudioCallbacks(core);
  const views = useSettingViews(core.settings, callbacks.onSettingChange);
  return { callbacks, views };
}
