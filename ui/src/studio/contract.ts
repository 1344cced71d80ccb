// What every page and dialog receives from the studio: values as properties,
// and callbacks through which it reports. The studio is the only owner of
// shared state; a page or dialog keeps only its own.
import type { DownloadedModelRecord } from "../engine/modelDownloads";
import type {
  AudioItem,
  EngineInfo,
  ModelStorageMoveStatus,
  ResourceReading,
  StorageUsage,
  VoiceInfo,
} from "../engine/types";
import type { HotkeyStatus } from "../host/selectRead";
import type { AppSettings, ExportFormat } from "../lib/appSettings";
import type { JobStore } from "../lib/jobs/jobStore";
import type { HistoryEntry, SpeechSnapshot } from "../lib/history/historyEntries";
import type { LanguageOption } from "../lib/languages";
import type { GenerationParameters, ParameterKey } from "../lib/parameters";
import type {
  AppUpdateInfo,
  AppUpdateProgress,
  DevRuntimeSettings,
  InstallProgress,
  RuntimeSetupStatus,
} from "../runtime/runtimeSetup";
import type { PlayerCommand, PlayRequest } from "./player/usePlayer";
import type { MingControl, ReuseRequest, TranscriptionRequest } from "./selections/useSelections";

export type { PlayerCommand, PlayRequest } from "./player/usePlayer";

export interface VoicePickerScope {
  scope: "speech" | "scoped-speech" | "voice-changer" | "select-read";
  selectedModel: string;
  selectedVoiceId: string;
  selectedLanguage?: string;
}

type OnStatus = (text: string) => void;
type OnPick = (voice: VoiceInfo) => void;

/** The seven text options of the pipeline, by their settings keys. */
export type TextOptionSettings = Pick<
  AppSettings,
  | "normalizeWhitespaceEnabled"
  | "convertNumbersToWordsEnabled"
  | "lowerCaseEnabled"
  | "fixDotLettersEnabled"
  | "removeReferenceNumbersEnabled"
  | "sentencePauseEnabled"
  | "sentencePauseSeconds"
>;

/** The six post-processing values. */
export type PostProcessingSettings = Pick<
  AppSettings,
  | "removeSilenceEnabled"
  | "silenceDbThreshold"
  | "silenceLength"
  | "normalizeLoudnessEnabled"
  | "normalizationMethod"
  | "targetLevel"
>;

/** A value with its change callback, for every key of a group of settings. */
export type SettingsWithChanges<T> = T & {
  onSettingChange: <K extends keyof T>(key: K, value: T[K]) => void;
};

export interface ParameterProps {
  parameters: GenerationParameters;
  onParameterChange: (key: ParameterKey, value: number) => void;
}

export interface SpeechPageProps extends ParameterProps {
  onStatus: OnStatus;
  selectedModel: string;
  mingControl: MingControl;
  onMingControlChange: (control: MingControl) => void;
  selectedModelVariant: string;
  downloadedModels: readonly DownloadedModelRecord[];
  selectedVoice: VoiceInfo | null;
  availableVoices: readonly VoiceInfo[];
  language: string;
  textOptions: TextOptionSettings;
  postProcessing: PostProcessingSettings;
  replacementRules: string;
  status: string;
  onPlay: (item: AudioItem) => void;
  onExport: (item: AudioItem) => void;
  onExportAll: (items: AudioItem[]) => void;
  onGenerateSrt: (item: AudioItem) => void;
  onOpenModels: () => void;
  onOpenBatchVoiceLibrary: (voiceId: string, onPick: OnPick, engine?: string, language?: string) => void;
  onGenerated: (item: AudioItem, snapshot: SpeechSnapshot) => void;
  reuseRequest: ReuseRequest | null;
  onReuseApplied: () => void;
}

export interface SpeechInspectorProps extends ParameterProps {
  models: readonly EngineInfo[];
  resources: ResourceReading | null;
  voices: readonly VoiceInfo[];
  languageOptions: readonly LanguageOption[];
  downloadedModels: readonly DownloadedModelRecord[];
  selectedModel: string;
  mingDirectionMode: boolean;
  selectedModelVariant: string;
  selectedVoice: VoiceInfo | null;
  selectedVoiceId: string;
  selectedLanguage: string;
  textOptions: SettingsWithChanges<TextOptionSettings>;
  postProcessing: SettingsWithChanges<PostProcessingSettings>;
  replacementRules: string;
  onReplacementRulesChange: (rules: string) => void;
  onModelChange: (engine: string) => void;
  onModelVariantChange: (variant: string) => void;
  onVoiceChange: (voiceId: string) => void;
  onLanguageChange: (language: string) => void;
  onOpenVoiceLibrary: () => void;
  /** Opens the Model Manager, on a model (and its size) when given. */
  onOpenModels: (modelKey?: string, nativeVariantId?: string) => void;
  onOpenRuntimeSetup: () => void;
  nativeRuntimeMissing: boolean;
  onPreviewVoice: (voice: VoiceInfo | null, engine: string) => void;
  onPausePreview: () => void;
  isVoicePreviewPlaying: boolean;
}

export interface TranscriptionPageProps {
  onStatus: OnStatus;
  /** Where the page's long jobs live, so they outlive a visit to the page. */
  jobs: JobStore;
  downloadedModels: readonly DownloadedModelRecord[];
  transcriptionRequest: TranscriptionRequest | null;
  onTranscriptionRequestConsumed: () => void;
  onDownloadModel: (modelKey: string) => void;
  onUseInSpeech: (text: string) => void;
}

export interface DubbingPageProps {
  onStatus: OnStatus;
  /** Where the page's long jobs live, so they outlive a visit to the page. */
  jobs: JobStore;
  voices: readonly VoiceInfo[];
  downloadedModels: readonly DownloadedModelRecord[];
  onDownloadModel: (modelKey: string) => void;
  /** Opens the Model Manager, on a model (and its size) when given. */
  onOpenModels: (modelKey?: string, nativeVariantId?: string) => void;
  onOpenVoiceLibrary: (engine: string, voiceId: string, onPick: OnPick, language?: string) => void;
  onPreviewVoice: (voice: VoiceInfo | null, engine: string) => void;
  onPausePreview: () => void;
  playingVoicePreviewKey: string | null;
  onPlay: (item: AudioItem) => void;
}

export interface VoiceDesignPageProps {
  onStatus: OnStatus;
  /** Where the page's long jobs live, so they outlive a visit to the page. */
  jobs: JobStore;
  downloadedModels: readonly DownloadedModelRecord[];
  onOpenModels: () => void;
  onDownloadModel: (modelKey: string) => void;
  onPlay: (item: AudioItem) => void;
  onGenerated: (item: AudioItem) => void;
  onVoiceSaved: (voice: VoiceInfo) => void;
  onUseDesignedVoice: (voice: VoiceInfo) => Promise<boolean>;
  onVoiceDeleted: (designId: string) => void;
}

export interface VoiceChangerPageProps {
  onStatus: OnStatus;
  /** Where the page's long jobs live, so they outlive a visit to the page. */
  jobs: JobStore;
  voices: readonly VoiceInfo[];
  downloadedModels: readonly DownloadedModelRecord[];
  resources: ResourceReading | null;
  onOpenModels: () => void;
  onOpenVoiceLibrary: (voiceId: string, onPick: OnPick) => void;
  onDownloadModel: (modelKey: string) => void;
  onExport: (item: AudioItem) => void;
  onPlay: (item: AudioItem) => void;
  onPreviewVoice: (voice: VoiceInfo | null) => void;
  onGenerated: (item: AudioItem) => void;
}

export interface AudioBookPageProps extends ParameterProps {
  onStatus: OnStatus;
  /** Where the page's long jobs live, so they outlive a visit to the page. */
  jobs: JobStore;
  models: readonly EngineInfo[];
  downloadedModels: readonly DownloadedModelRecord[];
  selectedModel: string;
  selectedModelVariant: string;
  nativeOnly: boolean;
  voices: readonly VoiceInfo[];
  selectedVoice: VoiceInfo | null;
  language: string;
  languageOptions: readonly LanguageOption[];
  postProcessing: SettingsWithChanges<PostProcessingSettings>;
  preprocessing: SettingsWithChanges<TextOptionSettings & { replacementRules: string }>;
  onPlay: (item: AudioItem) => void;
  onPausePlayback: () => void;
  onExport: (item: AudioItem) => void;
  playingItemId: string | null;
  onLanguageChange: (language: string) => void;
  onModelChange: (engine: string) => void;
  onModelVariantChange: (variant: string) => void;
  onVoiceChange: (voiceId: string) => void;
  onOpenVoiceLibrary: () => void;
  /** Opens the Model Manager, on a model (and its size) when given. */
  onOpenModels: (modelKey?: string, nativeVariantId?: string) => void;
  onPreviewVoice: (voice: VoiceInfo | null, engine: string) => void;
  onPausePreview: () => void;
  isVoicePreviewPlaying: boolean;
}

export interface ConversationsPageProps extends ParameterProps {
  onStatus: OnStatus;
  /** Where the page's long jobs live, so they outlive a visit to the page. */
  jobs: JobStore;
  models: readonly EngineInfo[];
  downloadedModels: readonly DownloadedModelRecord[];
  selectedModel: string;
  selectedModelVariant: string;
  resources: ResourceReading | null;
  voices: readonly VoiceInfo[];
  defaultVoice: VoiceInfo | null;
  selectedLanguage: string;
  languageOptions: readonly LanguageOption[];
  onGenerated: (item: AudioItem) => void;
  onPlay: (item: AudioItem) => void;
  onExport: (item: AudioItem) => void;
  onGenerateSrt: (item: AudioItem) => void;
  onLanguageChange: (language: string) => void;
  onModelChange: (engine: string) => void;
  onModelVariantChange: (variant: string) => void;
  onOpenVoiceLibrary: (voiceId: string, onPick: OnPick) => void;
  onOpenModels: () => void;
  smartNumbersEnabled: boolean;
}

export interface VoiceClonePageProps {
  onStatus: OnStatus;
  clonedVoices: readonly VoiceInfo[];
  downloadedModels: readonly DownloadedModelRecord[];
  onDownloadModel: (modelKey: string) => void;
  onPreviewVoice: (voice: VoiceInfo | null) => void;
  /** Settles when the engine has deleted the voice; rejects with the engine's error. */
  onDeleteVoice: (voiceId: string) => Promise<void>;
  onVoiceUpdated: () => void;
  onCloned: (voice: VoiceInfo) => void;
  onUseClonedVoice: (voice: VoiceInfo) => Promise<boolean>;
  onOpenModels: () => void;
}

export interface LocalApiPageProps {
  onStatus: OnStatus;
  baseUrl: string;
  models: readonly EngineInfo[];
  voices: readonly VoiceInfo[];
  onApplyPort: (port: unknown) => void;
}

export interface SelectReadPageProps {
  onStatus: OnStatus;
  settings: SettingsWithChanges<Pick<AppSettings, Extract<keyof AppSettings, `selectAndRead${string}`>>>;
  models: readonly EngineInfo[];
  downloadedModels: readonly DownloadedModelRecord[];
  selectedModelReady: boolean;
  modelCheckPending: boolean;
  modelUnavailableReason: string | null;
  voices: readonly VoiceInfo[];
  languageOptions: readonly LanguageOption[];
  status: string;
  /** Sends the stored shortcuts to the host again, even unchanged (a shortcut another application let go). */
  onRegisterShortcuts: () => void;
  /** Counts those requests, so the page checks the outcome of each. */
  shortcutRegistrations: number;
  /** Each answer of the host's shortcut status, so a conflict that no longer holds leaves the status line. */
  onHotkeyStatus: (status: HotkeyStatus) => void;
  onReadTest: (text: string) => void;
  onStop: () => void;
  /** Opens the Model Manager, on a model when given. */
  onOpenModels: (modelKey?: string) => void;
  onOpenVoiceLibrary: () => void;
  onPreviewVoice: (voice: VoiceInfo | null, engine: string) => void;
  onPausePreview: () => void;
  isVoicePreviewPlaying: boolean;
}

export interface HistoryPageProps {
  onStatus: OnStatus;
  history: readonly HistoryEntry[];
  onClear: () => void;
  loadingOlder: boolean;
  /** Stored records found this run that could not be shown: kept aside and counted. */
  setAside?: number;
  /** Ids of the items whose audio is known to be gone. */
  missingAudioIds?: ReadonlySet<string>;
  /** The entries the page shows now: their audio is checked. */
  onEntriesShown?: (items: AudioItem[]) => void;
  onDelete: (id: string) => void;
  onExport: (entry: HistoryEntry) => void;
  playingItemId: string | null;
  onPlay: (entry: HistoryEntry) => void;
  onReuse: (entry: HistoryEntry) => void;
}

// ------------------------------------------------------- dialogs and bars

export interface AudioPlayerBarProps {
  command: PlayerCommand | null;
  playRequest: PlayRequest | null;
  status: string;
  onPlaybackChange: (item: AudioItem | null, playing: boolean) => void;
  onPlaybackProgress: (item: AudioItem, fraction: number) => void;
  onPlaybackEnded: (item: AudioItem) => void;
  /** The item's sound has begun (the element plays it, not merely was asked to). */
  onPlaybackStarted?: (item: AudioItem) => void;
  /** The item cannot be played: the web view refused to play it or could not load its audio. */
  onPlaybackFailed?: (item: AudioItem, message: string) => void;
  /** The export button: the studio's export, which tells its outcome on the status line. */
  onExport: (item: AudioItem) => void;
  /** The item's audio cannot be played because its file is gone. */
  onSourceGone?: (item: AudioItem) => void;
}

export interface VoicePickerDialogProps {
  favoriteVoiceIds: readonly string[];
  allVoices: readonly VoiceInfo[];
  initialManager: boolean;
  contextLanguage: string;
  voices: readonly VoiceInfo[];
  selectedModel: string;
  selectedVoiceId: string;
  playingPreviewKey: string | null;
  /** The engine's word on a voice library file it could not read (null when all is well). */
  libraryNotice: string | null;
  onSelect: (voice: VoiceInfo) => void;
  onToggleFavorite: (voice: VoiceInfo) => void;
  onPreview: (voice: VoiceInfo | null, engine: string) => void;
  onPausePreview: () => void;
  onRefreshVoices: () => void;
  onClose: () => void;
}

export interface ModelManagerDialogProps {
  models: readonly EngineInfo[];
  selectedModel: string;
  initialModelKey?: string;
  initialNativeVariantId?: string;
  voices: readonly VoiceInfo[];
  downloadedModels: readonly DownloadedModelRecord[];
  resources: ResourceReading | null;
  storageRoot: string;
  nativeRuntimeEnabled: boolean;
  nativeTranscriptionEnabled: boolean;
  runtimeSetupStatus: RuntimeSetupStatus | null;
  onRestoreCompatibilityRuntime: () => void;
  onSelect: (engine: string) => void;
  onDownload: (modelKey: string, replaceOlder?: boolean, variantId?: string) => void;
  onCancelDownload: (modelKey: string, variantId?: string) => void;
  onDelete: (modelKey: string, variantId?: string) => void;
  onDeleteOlder: (modelKey: string) => void;
  onClose: () => void;
}

export interface ResourceMonitorDialogProps {
  models: readonly EngineInfo[];
  selectedModel: string;
  resources: ResourceReading | null;
  onClose: () => void;
}

export interface KeyboardShortcutsDialogProps {
  onClose: () => void;
}

export interface AppUpdateDialogProps {
  update: AppUpdateInfo;
  installing: boolean;
  cancelling: boolean;
  progress: AppUpdateProgress | null;
  error: string | null;
  onInstall: () => void;
  onCancel: () => void;
  onLater: () => void;
}

/** The settings dialog; it hands the runtime panel's properties to the Runtime tab. */
export interface SettingsDialogProps extends RuntimeSettingsPanelProps {
  selectedModel: string;
  onSelectedModelChange: (engine: string) => void;
  startWithWindow: boolean;
  onStartWithWindowChange: (startWithWindow: boolean) => void;
  startAtLogin: boolean;
  onStartAtLoginChange: (enabled: boolean) => void;
  launchSettingsError: string | null;
  generationDefaultsByModel: Readonly<Record<string, GenerationParameters>>;
  onGenerationDefaultsChange: (engine: string, change: Partial<GenerationParameters>) => void;
  autoPlayGeneratedAudio: boolean;
  onAutoPlayGeneratedAudioChange: (on: boolean) => void;
  defaultExportFormat: ExportFormat;
  onDefaultExportFormatChange: (format: ExportFormat) => void;
  exportBitrateKbps: number;
  onExportBitrateChange: (kbps: number) => void;
  showResourceMonitor: boolean;
  onShowResourceMonitorChange: (on: boolean) => void;
  textOptions: SettingsWithChanges<TextOptionSettings>;
  postProcessing: SettingsWithChanges<PostProcessingSettings>;
  historyCount: number;
  clonedVoiceCount: number;
  modelStorageRoot: string;
  defaultModelStorageRoot: string;
  modelStorageIsCustom: boolean;
  modelStorageMoveStatus: ModelStorageMoveStatus | null;
  storageUsage: StorageUsage | null;
  storageUsageLoading: boolean;
  storageUsageError: string | null;
  installedModelCount: number;
  totalModelCount: number;
  downloadedModels: readonly DownloadedModelRecord[];
  appUpdateInfo: AppUpdateInfo | null;
  appUpdateChecking: boolean;
  appUpdateInstalling: boolean;
  appUpdateCancelling: boolean;
  appUpdateProgress: AppUpdateProgress | null;
  appUpdateError: string | null;
  /** Answers the engine's reason when it refuses the folder, else null. */
  onModelStorageRootChange: (path: string) => Promise<string | null>;
  onResetModelStorageRoot: () => Promise<string | null>;
  onMoveExistingModels: () => void;
  onRetryStorageUsage: () => void;
  onClearHistory: () => void;
  onClearGeneratedAudio: () => void;
  onClearModelCache: () => void;
  onClearAllLocalData: () => void;
  onResetWelcome: () => void;
  onStartFeatureTour: () => void;
  onVoicesChanged: () => Promise<void>;
  onCheckAppUpdate: () => void;
  onInstallAppUpdate: () => void;
  onCancelAppUpdate: () => void;
  onOpenShortcuts: () => void;
  onClose: () => void;
}

export interface FeatureTourProps {
  active: boolean;
  onNavigate: (page: string) => void;
  onFinish: (remember: boolean) => void;
  onCloseModals: () => void;
}

/** The runtime values every runtime screen reads. */
export interface RuntimeInstallView {
  status: RuntimeSetupStatus;
  busy: boolean;
  cancelling: boolean;
  error: string | null;
  progress: InstallProgress | null;
}

export interface RuntimeSetupScreenProps extends RuntimeInstallView {
  selection: string;
  onSelectionChange: (selection: string) => void;
  onInstall: () => void;
  onRefresh: () => void;
  onCancel: () => void;
}

export interface NativeRuntimeDialogProps extends RuntimeInstallView {
  selection: string;
  showOtherRuntimes: boolean;
  onSelectionChange: (selection: string) => void;
  onShowOtherRuntimesChange: (show: boolean) => void;
  onInstall: () => void;
  onCancel: () => void;
  onDismiss: () => void;
}

export interface RuntimeSettingsPanelProps {
  runtimeSetupStatus: RuntimeSetupStatus | null;
  runtimeInstallBusy: boolean;
  runtimeInstallCancelling: boolean;
  runtimeInstallError: string | null;
  runtimeInstallProgress: InstallProgress | null;
  devRuntimeSettings: DevRuntimeSettings | null;
  onInstallRuntime: (selection: string) => void;
  onDeleteLegacyRuntime: (selection: string) => void;
  onCancelRuntimeDownload: () => void;
  onRefreshRuntimeStatus: () => Promise<void>;
  onDevForceCpuChange: (enabled: boolean) => void;
}
