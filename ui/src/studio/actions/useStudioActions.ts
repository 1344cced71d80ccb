// The studio-level actions behind the pages' callbacks: playing, exporting,
// handing results to other pages, the voice picker's scopes, voice previews,
// using a new custom voice, keeping the voice list current, and the history.
import { useMemo } from "react";
import { errorMessage } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { AudioItem, VoiceInfo, VoiceList } from "../../engine/types";
import { defaultGenerationParameters } from "../../lib/parameters";
import type { AppSettings, GenerationParameterMap } from "../../lib/appSettings";
import { exportAudio, exportAudioBatch } from "../../lib/export/exportAudio";
import { isReusableSnapshot, type HistoryEntry, type SpeechSnapshot } from "../../lib/history/historyEntries";
import { safeStorage } from "../../lib/safeStorage";
import { storageKeys } from "../../lib/storageKeys";
import { engineDisplayNames, type PageId } from "../../lib/vocabulary";
import { isCustomVoice, voiceDisplayName, voiceKey } from "../../lib/voices";
import { compatibilityRestoreSelection, nativeUpgradeSelection } from "../../runtime/runtimeSetup";
import type { VoicePickerScope } from "../contract";
import type { HistoryState } from "../history/useHistory";
import type { NavigationState } from "../navigation/useNavigation";
import type { PlayerState } from "../player/usePlayer";
import type { RuntimeState } from "../runtime/useRuntimeState";
import type { SelectionsState } from "../selections/useSelections";
import { useLatest } from "../stateHelpers";
import { newVoiceCandidates } from "./newVoiceModels";
import { countOf } from "../../lib/text/counts";

export interface ActionInputs {
  settings: AppSettings;
  updateSettings: (change: Partial<AppSettings>) => void;
  selections: SelectionsState;
  navigation: NavigationState;
  player: PlayerState;
  history: HistoryState;
  runtime: RuntimeState;
  downloadedModels: readonly DownloadedModelRecord[];
  voices: readonly VoiceInfo[];
  setVoices: (update: VoiceInfo[] | ((voices: VoiceInfo[]) => VoiceInfo[])) => void;
  setVoiceList: (list: VoiceList) => void;
  autoPlayGeneratedAudio: boolean;
  onStatus: (text: string) => void;
}

const PREVIEW_TUNING = { temperature: 0.7, top_p: 0.95, repetition_penalty: 1.2 };

export function previewItemId(engine: string, voiceId: string): string {
  return `preview-${engine}-${voiceId}`;
}

function replaceVoice(voices: readonly VoiceInfo[], voice: VoiceInfo): VoiceInfo[] {
  const index = voices.findIndex((candidate) => candidate.engine === voice.engine && candidate.id === voice.id);
  if (index < 0) return [...voices, voice];
  return voices.map((candidate, position) => (position === index ? voice : candidate));
}

export function useStudioActions(inputs: ActionInputs) {
  const latest = useLatest(inputs);

  return useMemo(() => {
    const s = () => latest.current;
    const status = (text: string) => s().onStatus(text);

    const play = (item: AudioItem) => s().player.play(item);

    const reloadVoices = async () => {
      try {
        s().setVoiceList(await localBackend.voiceList());
      } catch (error) {
        status(errorMessage(error));
      }
    };

    const openPicker = (scope: VoicePickerScope, onPick: ((voice: VoiceInfo) => void) | null) =>
      s().navigation.setVoicePicker({ open: true, manager: false, scope, onPick });

    const closePicker = () =>
      s().navigation.setVoicePicker((current) => ({ ...current, open: false, manager: false, onPick: null }));

    const pickThenClose = (onPick: (voice: VoiceInfo) => void) => (voice: VoiceInfo) => {
      onPick(voice);
      closePicker();
    };

    const previewVoice = async (voice: VoiceInfo | null | undefined, engine: string) => {
      if (!voice) return;
      const name = typeof voice.name === "string" && voice.name ? voice.name : voice.id;
      const id = previewItemId(engine, voice.id);
      const previewPath = typeof voice.preview_path === "string" ? voice.preview_path : "";
      if (previewPath) {
        play({
          id,
          engine,
          voice: voice.id,
          sample_rate: 0,
          duration_seconds: null as unknown as number,
          output_path: previewPath,
          audio_url: `/v1/voice-preview/${engine}?voice_id=${encodeURIComponent(voice.id)}`,
          message: `Previewing ${name}`,
        });
        status(`Previewing ${name}`);
        return;
      }
      status(`Generating preview for ${name}...`);
      try {
        const { settings } = s();
        const parameters =
          (settings.generationDefaultsByModel as Record<string, { speed: number } | undefined>)[settings.selectedModel] ??
          defaultGenerationParameters(settings.selectedModel);
        const text = typeof voice.reference_text === "string" && voice.reference_text
          ? voice.reference_text
          : `Hello, this is ${name} speaking from Quenari.`;
        const item = await localBackend.generate({
          engine,
          text,
          voice: voice.id,
          language: typeof voice.language === "string" ? voice.language : undefined,
          speed: parameters.speed,
          ...PREVIEW_TUNING,
        });
        play({ ...item, id, voice: voice.id });
        status(`Preview ready: ${name}`);
      } catch (error) {
        status(errorMessage(error));
      }
    };

    const useNewVoice = async (voice: VoiceInfo): Promise<boolean> => {
      const { settings, downloadedModels } = s();
      const language = typeof voice.language === "string" ? voice.language : "";
      const candidates = newVoiceCandidates(language, downloadedModels, settings.selectedModel, settings.selectedSpeechModelVariant);
      for (const candidate of candidates) {
        try {
          const answer = await localBackend.modelReadiness(candidate.engine, candidate.variant, language, { mode: "speech" });
          if (!answer.ready) continue;
        } catch {
          continue;
        }
        s().updateSettings({
          selectedModel: candidate.engine,
          ...(candidate.variant ? { selectedSpeechModelVariant: candidate.variant } : {}),
          speechLanguage: language,
        });
        s().selections.setSelectedVoiceId(voice.id);
        s().navigation.switchPage("speech");
        return true;
      }
      return false;
    };

    const reuse = (entry: HistoryEntry) => {
      const { navigation, selections, updateSettings, settings } = s();
      navigation.setActivePage("speech");
      const snapshot = entry.speechSnapshot;
      if (!isReusableSnapshot(snapshot)) {
        updateSettings({ selectedModel: entry.item.engine });
        selections.setSelectedVoiceId(entry.item.voice);
        status("This older history item does not contain its original text and generation settings.");
        return;
      }
      const { preprocessing: pre, postprocessing: post } = snapshot;
      updateSettings({
        selectedModel: snapshot.engine,
        selectedSpeechModelVariant: snapshot.modelVariant,
        speechLanguage: snapshot.language,
        generationDefaultsByModel: {
          ...settings.generationDefaultsByModel,
          [snapshot.engine]: { ...snapshot.parameters },
        } as GenerationParameterMap,
        normalizeWhitespaceEnabled: pre.normalizeWhitespace,
        convertNumbersToWordsEnabled: pre.convertNumbersToWords,
        lowerCaseEnabled: pre.lowerCase,
        fixDotLettersEnabled: pre.fixDotLetters,
        removeReferenceNumbersEnabled: pre.removeReferenceNumbers,
        sentencePauseEnabled: pre.sentencePause ?? false,
        sentencePauseSeconds: pre.sentencePauseSeconds ?? 0.7,
        replacementRules: pre.replacementRules,
        removeSilenceEnabled: post.removeSilence,
        silenceDbThreshold: post.silenceDbThreshold,
        silenceLength: post.silenceLength,
        normalizeLoudnessEnabled: post.normalizeLoudness,
        normalizationMethod: post.normalizationMethod as AppSettings["normalizationMethod"],
        targetLevel: post.targetLevel,
      });
      selections.setSelectedVoiceId(snapshot.voiceId);
      selections.setReuseRequest({ nonce: Date.now(), snapshot });
      const engineName = engineDisplayNames[snapshot.engine] ?? snapshot.engine;
      const voiceName = voiceDisplayName(s().voices, snapshot.voiceId, snapshot.engine, entry.item.voice_name);
      status(`Restored ${voiceName} on ${engineName} from history.`);
    };

    // A cancelled save dialog exports nothing, and says nothing. `report` tells the
    // outcome (the status line, or the status of the page the export came from).
    const exportItem = async (item: AudioItem, report: (text: string) => void = status) => {
      try {
        if (await exportAudio(item)) report("Audio exported.");
      } catch (error) {
        report(errorMessage(error) || "Export failed.");
      }
    };

    const exportAll = async (items: AudioItem[], report: (text: string) => void = status) => {
      try {
        const folder = await exportAudioBatch(items, (done, total) => report(`Exporting batch audio ${done}/${total}...`));
        if (folder) report(`Exported ${countOf(items.length, "audio file")}.`);
      } catch (error) {
        report(errorMessage(error) || "Batch export failed.");
      }
    };

    const openNativeDialog = (selection: string) => s().runtime.offerNativeUpgrade(selection);

    return {
      play,
      onPlay: play,

      onGenerated(item: AudioItem, kind: string, snapshot?: SpeechSnapshot) {
        s().history.record(item, kind, snapshot);
        if ((kind === "speech" || kind === "voice-design") && s().autoPlayGeneratedAudio) play(item);
      },

      onExport: (item: AudioItem) => void exportItem(item),
      onExportAll: (items: AudioItem[]) => void exportAll(items),
      /** The exports of a page that shows its own status. */
      exportReportedTo: exportItem,
      exportAllReportedTo: exportAll,

      onGenerateSrt(item: AudioItem) {
        s().selections.setTranscriptionRequest({ nonce: Date.now(), sourcePath: item.output_path });
        s().navigation.switchPage("transcription");
      },

      onTranscriptionRequestConsumed: () => s().selections.setTranscriptionRequest(null),

      onUseInSpeech(text: string) {
        safeStorage.setItem(storageKeys.speechDraft, text);
        s().navigation.switchPage("speech");
      },

      onReuseApplied: () => s().selections.setReuseRequest(null),

      // --- voice picker scopes

      openSpeechVoicePicker() {
        const { settings, selections } = s();
        openPicker({ scope: "speech", selectedModel: settings.selectedModel, selectedVoiceId: selections.selectedVoiceId }, null);
      },

      openScopedVoicePicker(voiceId: string, onPick: (voice: VoiceInfo) => void, engine?: string, language?: string) {
        const model = engine ?? s().settings.selectedModel;
        openPicker(
          { scope: "scoped-speech", selectedModel: model, selectedVoiceId: voiceId, selectedLanguage: language },
          pickThenClose(onPick),
        );
      },

      openVoiceChangerPicker(voiceId: string, onPick: (voice: VoiceInfo) => void) {
        openPicker({ scope: "voice-changer", selectedModel: "chatterbox", selectedVoiceId: voiceId }, pickThenClose(onPick));
      },

      openSelectReadPicker() {
        const { settings } = s();
        openPicker(
          { scope: "select-read", selectedModel: settings.selectAndReadModel, selectedVoiceId: settings.selectAndReadVoiceId },
          pickThenClose((voice) => s().updateSettings({ selectAndReadVoiceId: voice.id })),
        );
      },

      openVoiceManager() {
        s().navigation.setVoicePicker((current) => ({ ...current, open: true, manager: true }));
      },

      onSelectVoice(voice: VoiceInfo) {
        const { navigation, updateSettings, selections } = s();
        const { onPick, scope } = navigation.voicePicker;
        if (onPick) {
          onPick(voice);
          return;
        }
        updateSettings({ selectedModel: scope.selectedModel });
        selections.setSelectedVoiceId(voice.id);
        closePicker();
      },

      onClosePicker: closePicker,

      onToggleFavorite(voice: VoiceInfo) {
        const key = voiceKey(voice);
        s().selections.setFavoriteVoiceIds((current) =>
          current.includes(key) ? current.filter((candidate) => candidate !== key) : [key, ...current],
        );
      },

      onPreviewVoice: previewVoice,
      onPausePreview: () => s().player.command("toggle"),
      onPauseVoicePreview: () => s().player.command("pause"),

      // --- new and changed voices

      onUseDesignedVoice: useNewVoice,
      onUseClonedVoice: useNewVoice,

      onVoiceSaved(voice: VoiceInfo) {
        s().setVoices((voices) => replaceVoice(voices, voice));
        s().selections.setDesignedVoiceIds((ids) => new Set([...ids, voice.id]));
      },

      onCloned(voice: VoiceInfo) {
        s().setVoices((voices) => replaceVoice(voices, voice));
      },

      async onVoiceDeleted(designId: string) {
        s().selections.setDesignedVoiceIds((ids) => new Set([...ids].filter((id) => id !== designId)));
        await reloadVoices();
      },

      async onDeleteVoice(voiceId: string) {
        await localBackend.deleteClonedVoice(voiceId);
        s().setVoices((voices) => voices.filter((voice) => !(voice.id === voiceId && isCustomVoice(voice))));
      },

      onVoiceUpdated: reloadVoices,
      onRefreshVoices: reloadVoices,

      // --- history

      onHistoryPlay(entry: HistoryEntry) {
        const { player } = s();
        if (player.playback.itemId === entry.item.id) player.command("toggle");
        else play(entry.item);
      },
      onHistoryExport: (entry: HistoryEntry) => void exportItem(entry.item),
      onHistoryDelete: (id: string) => s().history.remove(id),
      onHistoryClear: () => s().history.clear(),
      onReuse: reuse,

      // --- runtime prompts

      onOpenRuntimeSetup() {
        const { runtime, settings } = s();
        const status = runtime.runtimeSetupStatus;
        if (!status) return;
        const language = settings.speechLanguage.trim().toLowerCase();
        const compatibility =
          settings.selectedModel === "chatterbox" ||
          (settings.selectedModel === "pocket_tts" && (language === "fr" || language === "french"));
        openNativeDialog(compatibility ? compatibilityRestoreSelection(status) : nativeUpgradeSelection(status));
      },

      onRestoreCompatibilityRuntime() {
        const { runtime, navigation } = s();
        if (!runtime.runtimeSetupStatus) return;
        navigation.closeModelManager();
        openNativeDialog(compatibilityRestoreSelection(runtime.runtimeSetupStatus));
      },

      switchPage: (page: PageId) => s().navigation.switchPage(page),
    };
  }, [latest]);
}

export type StudioActions = ReturnType<typeof useStudioActions>;
