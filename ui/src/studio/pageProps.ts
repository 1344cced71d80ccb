// The properties each page and shared dialog gets from the studio, built from
// its state and actions. A page's view calls its builder; the contract itself
// is in `contract.ts`.
import { changeBackendPort } from "../engine/runtimeActions";
import { localBackend } from "../engine/localBackend";
import { usesNativeRuntime, usesNativeTranscription } from "../engine/modelDownloads";
import {
  withParameterChange,
  type AppSettings,
  type GenerationParameterMap,
} from "../lib/appSettings";
import { defaultGenerationParameters, type GenerationParameters, type ParameterKey } from "../lib/parameters";
import type { VoiceInfo } from "../engine/types";
import { voiceKey } from "../lib/voices";
import type {
  AudioBookPageProps,
  AudioPlayerBarProps,
  ConversationsPageProps,
  DubbingPageProps,
  HistoryPageProps,
  LocalApiPageProps,
  ModelManagerDialogProps,
  PostProcessingSettings,
  ResourceMonitorDialogProps,
  SelectReadPageProps,
  SettingsWithChanges,
  SpeechInspectorProps,
  SpeechPageProps,
  TextOptionSettings,
  TranscriptionPageProps,
  VoiceChangerPageProps,
  VoiceClonePageProps,
  VoiceDesignPageProps,
  VoicePickerDialogProps,
} from "./contract";
import { READ_TEST_EVENT } from "./events/useHostEvents";
import { speechVoiceList } from "./selections/selectionRules";
import type { Studio } from "./useStudio";

function selectedParameters(map: GenerationParameterMap, engine: string): GenerationParameters {
  return (map as Record<string, GenerationParameters | undefined>)[engine] ?? defaultGenerationParameters(engine);
}

function parameterProps(studio: Studio) {
  const { settings, updateSettings } = studio;
  return {
    parameters: selectedParameters(settings.generationDefaultsByModel, settings.selectedModel),
    onParameterChange: (key: ParameterKey, value: number) =>
      updateSettings({
        generationDefaultsByModel: withParameterChange(settings.generationDefaultsByModel, settings.selectedModel, key, value),
      }),
  };
}

export function withChanges<T extends object>(studio: Studio, values: T): SettingsWithChanges<T> {
  return {
    ...values,
    onSettingChange: (key, value) => studio.updateSettings({ [key]: value } as Partial<AppSettings>),
  };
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

const shownVoiceKey = (studio: Studio) =>
  studio.selections.selectedVoice ? voiceKey(studio.selections.selectedVoice) : null;

function isShownVoicePreviewing(studio: Studio): boolean {
  const key = shownVoiceKey(studio);
  return key !== null && studio.player.playingPreviewKey === key;
}

function selectionCallbacks(studio: Studio) {
  const { updateSettings, selections } = studio;
  return {
    onModelChange: (engine: string) => updateSettings({ selectedModel: engine }),
    onModelVariantChange: (variant: string) => updateSettings({ selectedSpeechModelVariant: variant }),
    onLanguageChange: (language: string) => updateSettings({ speechLanguage: language }),
    onVoiceChange: (voiceId: string) => selections.setSelectedVoiceId(voiceId),
  };
}

/** What the speech inspector and the audiobook page both show of the speech selection. */
function speechChoiceProps(studio: Studio) {
  const { settings, selections, actions, engine } = studio;
  return {
    ...parameterProps(studio),
    ...selectionCallbacks(studio),
    models: engine.engines,
    downloadedModels: studio.models.state.records,
    voices: selections.speechVoices,
    languageOptions: selections.languageOptions,
    selectedModel: settings.selectedModel,
    selectedModelVariant: settings.selectedSpeechModelVariant,
    selectedVoice: selections.selectedVoice,
    postProcessing: withChanges(studio, postProcessing(settings)),
    onOpenVoiceLibrary: actions.openSpeechVoicePicker,
    onOpenModels: openModels(studio),
    onPreviewVoice: (voice: VoiceInfo | null, engineId: string) => void actions.onPreviewVoice(voice, engineId),
    onPausePreview: actions.onPausePreview,
    isVoicePreviewPlaying: isShownVoicePreviewing(studio),
  };
}

const downloadModel = (studio: Studio) => (modelKey: string) =>
  void studio.models.library.startModelDownloadAction(modelKey);

const openModels = (studio: Studio) => () => studio.navigation.openModelManager();

export function speechPageProps(studio: Studio): SpeechPageProps {
  const { settings, selections, actions, engine } = studio;
  return {
    ...parameterProps(studio),
    onStatus: engine.onStatus,
    selectedModel: settings.selectedModel,
    mingControl: selections.mingControl,
    onMingControlChange: selections.setMingControl,
    selectedModelVariant: settings.selectedSpeechModelVariant,
    downloadedModels: studio.models.state.records,
    selectedVoice: selections.selectedVoice,
    availableVoices: selections.speechVoices,
    language: settings.speechLanguage,
    textOptions: textOptions(settings),
    postProcessing: postProcessing(settings),
    replacementRules: settings.replacementRules,
    status: engine.statusMessage,
    onPlay: actions.onPlay,
    onExport: actions.onExport,
    onExportAll: actions.onExportAll,
    onGenerateSrt: actions.onGenerateSrt,
    onOpenModels: openModels(studio),
    onOpenBatchVoiceLibrary: actions.openScopedVoicePicker,
    onGenerated: (item, snapshot) => actions.onGenerated(item, "speech", snapshot),
    reuseRequest: selections.reuseRequest,
    onReuseApplied: actions.onReuseApplied,
  };
}

export function speechInspectorProps(studio: Studio): SpeechInspectorProps {
  const { settings, selections, actions, engine, runtime } = studio;
  return {
    ...speechChoiceProps(studio),
    resources: engine.resources,
    mingDirectionMode: settings.selectedModel === "ming3_tts" && selections.mingControl.mode === "direction",
    selectedVoiceId: selections.selectedVoiceId,
    selectedLanguage: settings.speechLanguage,
    textOptions: withChanges(studio, textOptions(settings)),
    replacementRules: settings.replacementRules,
    onReplacementRulesChange: (rules) => studio.updateSettings({ replacementRules: rules }),
    onOpenModels: (modelKey?: string, nativeVariantId?: string) =>
      studio.navigation.openModelManager(modelKey, nativeVariantId),
    onOpenRuntimeSetup: actions.onOpenRuntimeSetup,
    nativeRuntimeMissing: runtime.runtimeSetupStatus?.hasNativeRuntime === false,
  };
}

export function transcriptionPageProps(studio: Studio): TranscriptionPageProps {
  const { selections, actions } = studio;
  return {
    jobs: studio.jobs,
    onStatus: studio.engine.onStatus,
    downloadedModels: studio.models.state.records,
    transcriptionRequest: selections.transcriptionRequest,
    onTranscriptionRequestConsumed: actions.onTranscriptionRequestConsumed,
    onDownloadModel: downloadModel(studio),
    onUseInSpeech: actions.onUseInSpeech,
  };
}

export function dubbingPageProps(studio: Studio): DubbingPageProps {
  const { selections, actions } = studio;
  return {
    jobs: studio.jobs,
    onStatus: studio.engine.onStatus,
    voices: selections.allVoicesSorted,
    downloadedModels: studio.models.state.records,
    onDownloadModel: downloadModel(studio),
    onOpenModels: (modelKey?: string, nativeVariantId?: string) => studio.navigation.openModelManager(modelKey, nativeVariantId),
    onOpenVoiceLibrary: (engine, voiceId, onPick, language) => actions.openScopedVoicePicker(voiceId, onPick, engine, language),
    onPreviewVoice: (voice, engine) => void actions.onPreviewVoice(voice, engine),
    onPausePreview: actions.onPauseVoicePreview,
    playingVoicePreviewKey: studio.player.playingPreviewKey,
    onPlay: actions.onPlay,
  };
}

export function voiceDesignPageProps(studio: Studio): VoiceDesignPageProps {
  const { actions } = studio;
  return {
    jobs: studio.jobs,
    onStatus: studio.engine.onStatus,
    downloadedModels: studio.models.state.records,
    onOpenModels: openModels(studio),
    onDownloadModel: downloadModel(studio),
    onPlay: actions.onPlay,
    onGenerated: (item) => actions.onGenerated(item, "voice-design"),
    onVoiceSaved: actions.onVoiceSaved,
    onUseDesignedVoice: actions.onUseDesignedVoice,
    onVoiceDeleted: (id) => void actions.onVoiceDeleted(id),
  };
}

export function voiceChangerPageProps(studio: Studio): VoiceChangerPageProps {
  const { actions } = studio;
  return {
    jobs: studio.jobs,
    onStatus: studio.engine.onStatus,
    voices: studio.selections.chatterboxVoices,
    downloadedModels: studio.models.state.records,
    resources: studio.engine.resources,
    onOpenModels: openModels(studio),
    onOpenVoiceLibrary: actions.openVoiceChangerPicker,
    onDownloadModel: downloadModel(studio),
    onExport: actions.onExport,
    onPlay: actions.onPlay,
    onPreviewVoice: (voice) => void actions.onPreviewVoice(voice, "chatterbox"),
    onGenerated: (item) => actions.onGenerated(item, "voice-changer"),
  };
}

export function audioBookPageProps(studio: Studio): AudioBookPageProps {
  const { settings, actions, engine, player } = studio;
  return {
    jobs: studio.jobs,
    ...speechChoiceProps(studio),
    onStatus: engine.onStatus,
    nativeOnly: studio.runtime.runtimeSetupStatus?.hasLegacyRuntime !== true,
    language: settings.speechLanguage,
    preprocessing: withChanges(studio, { ...textOptions(settings), replacementRules: settings.replacementRules }),
    onPlay: actions.onPlay,
    onPausePlayback: () => player.command("toggle"),
    onExport: actions.onExport,
    playingItemId: player.playback.playing ? player.playback.itemId : null,
    onOpenModels: (modelKey?: string, nativeVariantId?: string) => studio.navigation.openModelManager(modelKey, nativeVariantId),
  };
}

export function conversationsPageProps(studio: Studio): ConversationsPageProps {
  const { settings, selections, actions, engine } = studio;
  const { onModelChange, onModelVariantChange, onLanguageChange } = selectionCallbacks(studio);
  return {
    jobs: studio.jobs,
    ...parameterProps(studio),
    onStatus: engine.onStatus,
    models: engine.engines,
    downloadedModels: studio.models.state.records,
    selectedModel: settings.selectedModel,
    selectedModelVariant: settings.selectedSpeechModelVariant,
    resources: engine.resources,
    voices: selections.speechVoices,
    defaultVoice: selections.selectedVoice,
    selectedLanguage: settings.speechLanguage,
    languageOptions: selections.languageOptions,
    onGenerated: (item) => actions.onGenerated(item, "conversations"),
    onPlay: actions.onPlay,
    onExport: actions.onExport,
    onGenerateSrt: actions.onGenerateSrt,
    onLanguageChange,
    onModelChange,
    onModelVariantChange,
    onOpenVoiceLibrary: (voiceId, onPick) =>
      actions.openScopedVoicePicker(voiceId, onPick, settings.selectedModel, settings.speechLanguage),
    onOpenModels: openModels(studio),
    smartNumbersEnabled: settings.convertNumbersToWordsEnabled,
  };
}

export function voiceClonePageProps(studio: Studio): VoiceClonePageProps {
  const { actions } = studio;
  return {
    onStatus: studio.engine.onStatus,
    clonedVoices: studio.selections.clonedVoices,
    downloadedModels: studio.models.state.records,
    onDownloadModel: downloadModel(studio),
    onPreviewVoice: (voice) => void actions.onPreviewVoice(voice, "chatterbox"),
    onDeleteVoice: actions.onDeleteVoice,
    onVoiceUpdated: () => void actions.onVoiceUpdated(),
    onCloned: actions.onCloned,
    onUseClonedVoice: actions.onUseClonedVoice,
    onOpenModels: openModels(studio),
  };
}

export function localApiPageProps(studio: Studio): LocalApiPageProps {
  const { engine } = studio;
  return {
    onStatus: engine.onStatus,
    baseUrl: engine.baseUrl ?? localBackend.getBaseUrl(),
    models: engine.engines,
    voices: engine.voices,
    onApplyPort: (port) =>
      void changeBackendPort(
        {
          client: localBackend,
          onStatus: engine.onStatus,
          setRuntimeError: engine.setRuntimeError,
          setBaseUrl: engine.setBaseUrl,
          setEngines: engine.setEngines,
          setVoices: engine.setVoices,
        },
        port,
      ),
  };
}

export function selectReadPageProps(studio: Studio): SelectReadPageProps {
  const { settings, selectRead, actions, engine, player } = studio;
  const selectReadSettings = Object.fromEntries(
    Object.entries(settings).filter(([key]) => key.startsWith("selectAndRead")),
  ) as SelectReadPageProps["settings"];
  const shownVoice = selectRead.selectedVoice;
  return {
    onStatus: engine.onStatus,
    settings: withChanges(studio, selectReadSettings),
    models: engine.engines,
    downloadedModels: studio.models.state.records,
    selectedModelReady: selectRead.readiness.ready,
    modelCheckPending: selectRead.readiness.pending,
    modelUnavailableReason: selectRead.readiness.reason,
    voices: selectRead.voices,
    languageOptions: selectRead.languageOptions,
    status: engine.statusMessage,
    onRegisterShortcuts: selectRead.registerShortcuts,
    shortcutRegistrations: selectRead.shortcutRegistrations,
    onHotkeyStatus: selectRead.onHotkeyStatus,
    onReadTest: (text) => window.dispatchEvent(new CustomEvent(READ_TEST_EVENT, { detail: text })),
    onStop: selectRead.stop,
    onOpenModels: (modelKey?: string) => studio.navigation.openModelManager(modelKey),
    onOpenVoiceLibrary: actions.openSelectReadPicker,
    onPreviewVoice: (voice, engineId) => void actions.onPreviewVoice(voice, engineId),
    onPausePreview: actions.onPausePreview,
    isVoicePreviewPlaying: shownVoice !== null && player.playingPreviewKey === voiceKey(shownVoice),
  };
}

export function historyPageProps(studio: Studio): HistoryPageProps {
  const { history, actions, player } = studio;
  return {
    onStatus: studio.engine.onStatus,
    history: history.entries,
    onClear: actions.onHistoryClear,
    loadingOlder: history.loadingOlder,
    setAside: history.setAside,
    missingAudioIds: history.missingAudio,
    onEntriesShown: history.checkAudio,
    onDelete: actions.onHistoryDelete,
    onExport: (entry) => actions.onHistoryExport(entry),
    playingItemId: player.playback.playing ? player.playback.itemId : null,
    onPlay: actions.onHistoryPlay,
    onReuse: actions.onReuse,
  };
}

// ------------------------------------------------------- dialogs and bars

export function audioPlayerBarProps(studio: Studio): AudioPlayerBarProps {
  const { player, engine } = studio;
  return {
    command: player.playerCommand,
    playRequest: player.playRequest,
    status: engine.statusMessage,
    onPlaybackChange: player.onPlaybackChange,
    onPlaybackProgress: (item, fraction) => studio.selectRead.driver?.onPlaybackProgress(item, fraction),
    onPlaybackEnded: (item) => studio.selectRead.driver?.onPlaybackEnded(item),
    onSourceGone: studio.history.markAudioMissing,
  };
}

export function voicePickerDialogProps(studio: Studio): VoicePickerDialogProps {
  const { navigation, selections, settings, actions, player, engine } = studio;
  const { scope, manager } = navigation.voicePicker;
  const favourites = selections.favoriteVoiceIds;
  const listByScope = {
    "voice-changer": () => selections.chatterboxVoices,
    "select-read": () =>
      speechVoiceList(engine.voices, settings.selectAndReadModel, settings.selectAndReadLanguage, favourites),
    "scoped-speech": () => speechVoiceList(engine.voices, scope.selectedModel, scope.selectedLanguage ?? "", favourites),
    speech: () => selections.speechVoices,
  } as const;
  const contextLanguage =
    scope.scope === "speech"
      ? settings.speechLanguage
      : scope.scope === "select-read"
        ? settings.selectAndReadLanguage
        : (scope.selectedLanguage ?? "");
  return {
    favoriteVoiceIds: selections.favoriteVoiceIds,
    allVoices: engine.voices,
    initialManager: manager,
    contextLanguage,
    voices: listByScope[scope.scope](),
    selectedModel: scope.selectedModel,
    selectedVoiceId: scope.selectedVoiceId,
    playingPreviewKey: player.playingPreviewKey,
    onSelect: actions.onSelectVoice,
    onToggleFavorite: actions.onToggleFavorite,
    onPreview: (voice, engineId) => void actions.onPreviewVoice(voice, engineId),
    onPausePreview: actions.onPausePreview,
    onRefreshVoices: () => void actions.onRefreshVoices(),
    onClose: actions.onClosePicker,
  };
}

export function modelManagerDialogProps(studio: Studio): ModelManagerDialogProps {
  const { navigation, models, runtime, engine, settings, actions } = studio;
  const library = models.library;
  return {
    models: engine.engines,
    selectedModel: settings.selectedModel,
    initialModelKey: navigation.modelManager.target.modelKey,
    initialNativeVariantId: navigation.modelManager.target.nativeVariantId,
    voices: engine.voices,
    downloadedModels: models.state.records,
    resources: engine.resources,
    storageRoot: models.state.choice.root,
    nativeRuntimeEnabled: usesNativeRuntime(runtime.runtimeSetupStatus),
    nativeTranscriptionEnabled: usesNativeTranscription(runtime.runtimeSetupStatus),
    runtimeSetupStatus: runtime.runtimeSetupStatus,
    onRestoreCompatibilityRuntime: actions.onRestoreCompatibilityRuntime,
    onSelect: (engineId) => studio.updateSettings({ selectedModel: engineId }),
    onDownload: (key, replaceOlder, variantId) => void library.startModelDownloadAction(key, replaceOlder, variantId),
    onCancelDownload: (key, variantId) => void library.cancelModelDownloadAction(key, variantId),
    onDelete: (key, variantId) => void library.deleteModelAction(key, variantId),
    onDeleteOlder: (key) => void library.removeOlderModelAction(key),
    onClose: navigation.closeModelManager,
  };
}

export function resourceMonitorDialogProps(studio: Studio): ResourceMonitorDialogProps {
  return {
    models: studio.engine.engines,
    selectedModel: studio.settings.selectedModel,
    resources: studio.engine.resources,
    onClose: () => studio.navigation.setResourceDialogOpen(false),
  };
}
