// Every key the interface keeps in the web view's local storage (shared by both
// windows). Code reads and writes them only through `safeStorage`; the start
// page's inline script, which runs before any module has loaded, writes the two
// splash keys itself under the same names.
export const storageKeys = {
  // settings and frame flags
  appSettings: "quenari.appSettings",
  favoriteVoices: "quenari.favoriteVoices",
  welcomeSeen: "quenari-welcome-seen",
  featureTourSeen: "quenari-feature-tour-seen",
  autoplay: "quenari-autoplay",
  resourceMonitor: "quenari-resource-monitor",
  // start page
  startupSeen: "quenari-startup-seen",
  startupTipIndex: "quenari-startup-tip-index",
  // engine, models and their storage
  backendPort: "quenari.localApiPort",
  nativeModelVariants: "quenari.nativeModelVariants",
  defaultModelStorageRoot: "quenari.defaultModelStorageRoot",
  downloadedModels: "quenari.downloadedModels",
  modelStoragePaths: "quenari.modelStoragePaths",
  // runtime
  nativeRuntimeUpgradeDismissed: "quenari.nativeRuntimeUpgradeDismissed",
  nativeRuntimeUpgradeDismissedVersion: "quenari.nativeRuntimeUpgradeDismissedVersion",
  // history and page records
  history: "quenari.history",
  historyArchivedCount: "quenari.history.archivedCount",
  historySetAside: "quenari.history.setAside",
  outputValidationModel: "quenari.outputValidation.model",
  generationTiming: "quenari.generationTiming.v1",
  parameterPresets: "quenari.parameterPresets",
  pinnedSpeechModels: "quenari.pinnedSpeechModels",
  speechDraft: "quenari.speech.draft",
  voiceDesignDraft: "quenari.voiceDesign.draft",
  voiceDesignLibrary: "quenari-voice-design-library",
  audiobooks: "quenari-audiobooks",
  // transcription and dubbing
  transcriptionModel: "quenari.transcription.model",
  transcriptionIdentifySpeakers: "quenari.transcription.identifySpeakers",
  transcriptionVad: "quenari.transcription.vad",
  transcriptionText: "quenari.transcription.text",
  pinnedTranscriptionModels: "quenari.pinnedTranscriptionModels",
  dubbingSourceLanguage: "quenari.dubbing.sourceLanguage",
  voiceDesignModel: "quenari.voiceDesign.model",
  voiceDesignBatchDrafts: "quenari.voiceDesign.batchDrafts",
  voiceCloneTranscriptionModel: "quenari.voiceClone.transcriptionModel",
  voiceManagerLanguage: "quenari.voiceManager.language",
} as const;

export type StorageKey = (typeof storageKeys)[keyof typeof storageKeys];
