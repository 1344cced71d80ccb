// The settings dialog's properties, built from the studio's state and actions.
import { archivedHistoryCount } from "../../lib/history/historyEntries";
import { isCustomVoice } from "../../lib/voices";
import type { SettingsDialogProps } from "../contract";
import { defaultGenerationParameters, type GenerationParameters } from "../../lib/parameters";
import { runtimeSettingsPanelProps } from "../runtime/runtimeProps";
import type { Studio } from "../useStudio";

export function settingsDialogProps(studio: Studio): SettingsDialogProps {
  const { settings, updateSettings, flags, history, models, runtime, engine, settingsActions: actions } = studio;
  const library = models.state;
  return {
    ...runtimeSettingsPanelProps(runtime),
    selectedModel: settings.selectedModel,
    onSelectedModelChange: (engineId) => updateSettings({ selectedModel: engineId }),
    startWithWindow: runtime.launchSettings.startWithWindow,
    onStartWithWindowChange: actions.onStartWithWindowChange,
    startAtLogin: runtime.launchSettings.startAtLogin,
    onStartAtLoginChange: actions.onStartAtLoginChange,
    launchSettingsError: runtime.launchSettingsError,
    generationDefaultsByModel: settings.generationDefaultsByModel,
    onGenerationDefaultsChange: (engineId, change) =>
      updateSettings((current) => {
        const map = current.generationDefaultsByModel as Record<string, GenerationParameters | undefined>;
        const entry = map[engineId] ?? defaultGenerationParameters(engineId);
        return { generationDefaultsByModel: { ...current.generationDefaultsByModel, [engineId]: { ...entry, ...change } } };
      }),
    autoPlayGeneratedAudio: flags.autoPlayGeneratedAudio,
    onAutoPlayGeneratedAudioChange: flags.setAutoPlayGeneratedAudio,
    defaultExportFormat: settings.defaultExportFormat,
    onDefaultExportFormatChange: (format) => updateSettings({ defaultExportFormat: format }),
    exportBitrateKbps: settings.exportBitrateKbps,
    onExportBitrateChange: (kbps) => updateSettings({ exportBitrateKbps: kbps }),
    showResourceMonitor: flags.showResourceMonitor,
    onShowResourceMonitorChange: flags.setShowResourceMonitor,
    textOptions: studio.views.textOptionsWithChanges,
    postProcessing: studio.views.postProcessingWithChanges,
    historyCount: history.entries.length + (history.archiveLoaded ? 0 : archivedHistoryCount()),
    clonedVoiceCount: engine.voices.filter((voice) => voice.engine === "chatterbox" && isCustomVoice(voice)).length,
    modelStorageRoot: library.choice.root,
    defaultModelStorageRoot: library.defaultRoot,
    modelStorageIsCustom: library.choice.isCustom,
    modelStorageMoveStatus: library.moveStatus,
    storageUsage: library.storageUsage,
    storageUsageLoading: library.storageUsageLoading,
    storageUsageError: library.storageUsageError,
    installedModelCount: library.records.filter((record) => record.status === "downloaded").length,
    totalModelCount: library.records.length,
    downloadedModels: library.records,
    appUpdateInfo: runtime.updateInfo,
    appUpdateChecking: runtime.updateChecking,
    appUpdateInstalling: runtime.updateInstalling,
    appUpdateCancelling: runtime.updateCancelling,
    appUpdateProgress: runtime.updateProgress,
    appUpdateError: runtime.updateError,
    onModelStorageRootChange: (path) => models.library.changeModelStorage(path),
    onResetModelStorageRoot: () => models.library.changeModelStorage(library.defaultRoot),
    onMoveExistingModels: () => void models.library.moveDefaultModelsAction(),
    onRetryStorageUsage: () => void models.library.refreshStorageUsage(),
    onClearHistory: actions.onClearHistory,
    onClearGeneratedAudio: () => void actions.onClearGeneratedAudio(),
    onClearModelCache: () => void actions.onClearModelCache(),
    onClearAllLocalData: () => void actions.onClearAllLocalData(),
    onResetWelcome: actions.onResetWelcome,
    onStartFeatureTour: actions.onStartFeatureTour,
    onVoicesChanged: studio.actions.onRefreshVoices,
    onCheckAppUpdate: () => void runtime.checkForAppUpdate(false),
    onInstallAppUpdate: () => void runtime.installAppUpdateAction(),
    onCancelAppUpdate: () => void runtime.cancelAppUpdateAction(),
    onOpenShortcuts: actions.onOpenShortcuts,
    onClose: actions.onCloseSettings,
  };
}
