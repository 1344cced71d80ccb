// The properties each page and shared dialog gets from the studio, built from
// its state and actions. A page's view calls its builder; the contract itself
// is in `contract.ts`. Every callback and settings group comes from the
// studio's wiring (`pageWiring.ts`), so an unchanged page gets equal
// properties whatever else changed in the studio.
import { localBackend } from "../engine/localBackend";
import { usesNativeRuntime, usesNativeTranscription } from "../engine/modelDownloads";
import { voiceKey } from "../lib/voices";
import type {
  AudioBookPageProps,
  AudioPlayerBarProps,
  ConversationsPageProps,
  DubbingPageProps,
  HistoryPageProps,
  LocalApiPageProps,
  ModelManagerDialogProps,
  ResourceMonitorDialogProps,
  SelectReadPageProps,
  SpeechInspectorProps,
  SpeechPageProps,
  TranscriptionPageProps,
  VoiceChangerPageProps,
  VoiceClonePageProps,
  VoiceDesignPageProps,
  VoicePickerDialogProps,
} from "./contract";
import { speechVoiceList } from "./selections/selectionRules";
import type { Studio } from "./useStudio";

/** A page's status before its first work: its card then invites the user to start. */
const READY = "Ready";

function parameterProps(studio: Studio) {
  return { parameters: studio.views.parameters, onParameterChange: studio.callbacks.onParameterChange };
}

const shownVoiceKey = (studio: Studio) =>
  studio.selections.selectedVoice ? voiceKey(studio.selections.selectedVoice) : null;

function isShownVoicePreviewing(studio: Studio): boolean {
  const key = shownVoiceKey(studio);
  return key !== null && studio.player.playingPreviewKey === key;
}

function selectionCallbacks(studio: Studio) {
  const { onModelChange, onModelVariantChange, onLanguageChange, onVoiceChange } = studio.callbacks;
  return { onModelChange, onModelVariantChange, onLanguageChange, onVoiceChange };
}

/** What the speech inspector and the audiobook page both show of the speech selection. */
function speechChoiceProps(studio: Studio) {
  const { settings, selections, actions, engine, callbacks, views } = studio;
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
    postProcessing: views.postProcessingWithChanges,
    onOpenVoiceLibrary: actions.openSpeechVoicePicker,
    onOpenModels: callbacks.openModels,
    onPreviewVoice: callbacks.previewVoice,
    onPausePreview: actions.onPausePreview,
    isVoicePreviewPlaying: isShownVoicePreviewing(studio),
  };
}

export function speechPageProps(studio: Studio): SpeechPageProps {
  const { settings, selections, actions, engine } = studio;
  return {
    ...parameterProps(studio),
    onStatus: engine.statusFrom.speech,
    selectedModel: settings.selectedModel,
    mingControl: selections.mingControl,
    onMingControlChange: selections.setMingControl,
    selectedModelVariant: settings.selectedSpeechModelVariant,
    downloadedModels: studio.models.state.records,
    selectedVoice: selections.selectedVoice,
    availableVoices: selections.speechVoices,
    language: settings.speechLanguage,
    textOptions: studio.views.textOptions,
    postProcessing: studio.views.postProcessing,
    replacementRules: settings.replacementRules,
    // Only its own work: a status of another page (a Select & Read reading) stays on the status line.
    status: engine.pageStatuses.speech ?? READY,
    onPlay: actions.onPlay,
    onExport: studio.callbacks.exportFromSpeech,
    onExportAll: studio.callbacks.exportAllFromSpeech,
    onGenerateSrt: actions.onGenerateSrt,
    onOpenModels: studio.callbacks.openModels,
    onOpenBatchVoiceLibrary: actions.openScopedVoicePicker,
    onGenerated: studio.callbacks.onSpeechGenerated,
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
    textOptions: studio.views.textOptionsWithChanges,
    replacementRules: settings.replacementRules,
    onReplacementRulesChange: studio.callbacks.onReplacementRulesChange,
    onOpenModels: studio.callbacks.openModelsAt,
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
    onDownloadModel: studio.callbacks.downloadModel,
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
    onDownloadModel: studio.callbacks.downloadModel,
    onOpenModels: studio.callbacks.openModelsAt,
    onOpenVoiceLibrary: studio.callbacks.openDubbingVoicePicker,
    onPreviewVoice: studio.callbacks.previewVoice,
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
    onOpenModels: studio.callbacks.openModels,
    onDownloadModel: studio.callbacks.downloadModel,
    onPlay: actions.onPlay,
    onGenerated: studio.callbacks.onVoiceDesignGenerated,
    onVoiceSaved: actions.onVoiceSaved,
    onUseDesignedVoice: actions.onUseDesignedVoice,
    onVoiceDeleted: studio.callbacks.onVoiceDeleted,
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
    onOpenModels: studio.callbacks.openModels,
    onOpenVoiceLibrary: actions.openVoiceChangerPicker,
    onDownloadModel: studio.callbacks.downloadModel,
    onExport: actions.onExport,
    onPlay: actions.onPlay,
    onPreviewVoice: studio.callbacks.previewChatterboxVoice,
    onGenerated: studio.callbacks.onVoiceChangerGenerated,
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
    preprocessing: studio.views.preprocessingWithChanges,
    onPlay: actions.onPlay,
    onPausePlayback: studio.callbacks.pausePlayback,
    onExport: actions.onExport,
    playingItemId: player.playback.playing ? player.playback.itemId : null,
    onOpenModels: studio.callbacks.openModelsAt,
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
    onGenerated: studio.callbacks.onConversationGenerated,
    onPlay: actions.onPlay,
    onExport: actions.onExport,
    onGenerateSrt: actions.onGenerateSrt,
    onLanguageChange,
    onModelChange,
    onModelVariantChange,
    onOpenVoiceLibrary: studio.callbacks.openConversationVoicePicker,
    onOpenModels: studio.callbacks.openModels,
    smartNumbersEnabled: settings.convertNumbersToWordsEnabled,
  };
}

export function voiceClonePageProps(studio: Studio): VoiceClonePageProps {
  const { actions } = studio;
  return {
    onStatus: studio.engine.onStatus,
    clonedVoices: studio.selections.clonedVoices,
    downloadedModels: studio.models.state.records,
    onDownloadModel: studio.callbacks.downloadModel,
    onPreviewVoice: studio.callbacks.previewChatterboxVoice,
    onDeleteVoice: actions.onDeleteVoice,
    onVoiceUpdated: studio.callbacks.onVoiceUpdated,
    onCloned: actions.onCloned,
    onUseClonedVoice: actions.onUseClonedVoice,
    onOpenModels: studio.callbacks.openModels,
  };
}

export function localApiPageProps(studio: Studio): LocalApiPageProps {
  const { engine } = studio;
  return {
    onStatus: engine.onStatus,
    baseUrl: engine.baseUrl ?? localBackend.getBaseUrl(),
    models: engine.engines,
    voices: engine.voices,
    onApplyPort: studio.callbacks.applyPort,
  };
}

export function selectReadPageProps(studio: Studio): SelectReadPageProps {
  const { selectRead, actions, engine, player, callbacks } = studio;
  const shownVoice = selectRead.selectedVoice;
  return {
    onStatus: engine.onStatus,
    settings: studio.views.selectReadSettingsWithChanges,
    models: engine.engines,
    downloadedModels: studio.models.state.records,
    selectedModelReady: selectRead.readiness.ready,
    modelCheckPending: selectRead.readiness.pending,
    modelUnavailableReason: selectRead.readiness.reason,
    voices: selectRead.voices,
    languageOptions: selectRead.languageOptions,
    status: engine.pageStatuses["select-read"] ?? "",
    onRegisterShortcuts: selectRead.registerShortcuts,
    shortcutRegistrations: selectRead.shortcutRegistrations,
    onHotkeyStatus: selectRead.onHotkeyStatus,
    onReadTest: callbacks.readTest,
    onStop: selectRead.stop,
    onOpenModels: callbacks.openSelectReadModels,
    onOpenVoiceLibrary: actions.openSelectReadPicker,
    onPreviewVoice: callbacks.previewVoice,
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
    onExport: actions.onHistoryExport,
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
    onPlaybackProgress: studio.callbacks.onPlaybackProgress,
    onPlaybackEnded: studio.callbacks.onPlaybackEnded,
    onPlaybackStarted: studio.callbacks.onPlaybackStarted,
    onPlaybackFailed: studio.callbacks.onPlaybackFailed,
    onExport: studio.actions.onExport,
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
    libraryNotice: engine.voiceLibraryNotice,
    onSelect: actions.onSelectVoice,
    onToggleFavorite: actions.onToggleFavorite,
    onPreview: studio.callbacks.previewVoice,
    onPausePreview: actions.onPausePreview,
    onRefreshVoices: studio.callbacks.refreshVoices,
    onClose: actions.onClosePicker,
  };
}

export function modelManagerDialogProps(studio: Studio): ModelManagerDialogProps {
  const { navigation, models, runtime, engine, settings, actions, callbacks } = studio;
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
    onSelect: callbacks.selectModel,
    onDownload: callbacks.startDownload,
    onCancelDownload: callbacks.cancelDownload,
    onDelete: callbacks.deleteModel,
    onDeleteOlder: callbacks.deleteOlderModel,
    onClose: navigation.closeModelManager,
  };
}

export function resourceMonitorDialogProps(studio: Studio): ResourceMonitorDialogProps {
  return {
    models: studio.engine.engines,
    selectedModel: studio.settings.selectedModel,
    resources: studio.engine.resources,
    onClose: studio.callbacks.closeResources,
  };
}
