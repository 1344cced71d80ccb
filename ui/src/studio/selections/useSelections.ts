// The studio's speech selections beyond the settings: the chosen voice, the
// Ming control, favourites, designed voices and the requests handed to pages;
// the derived voice and language lists; and the rules that keep them valid.
import { useEffect, useMemo, useState } from "react";
import type { VoiceInfo } from "../../engine/types";
import { readFavoriteVoices, storeFavoriteVoices, type AppSettings } from "../../lib/appSettings";
import type { SpeechSnapshot } from "../../lib/history/historyEntries";
import { safeStorage } from "../../lib/safeStorage";
import { storageKeys } from "../../lib/storageKeys";
import { isCustomVoice, sortVoices } from "../../lib/voices";
import type { RuntimeSetupStatus } from "../../runtime/runtimeSetup";
import {
  correctedLanguage,
  correctedVoiceId,
  engineVoiceList,
  selectedVoiceOf,
  speechLanguageOptions,
  speechVoiceList,
} from "./selectionRules";

export interface MingControl {
  mode: "expressions" | "emotion" | "direction";
  emotion: string;
  direction: string;
}

export interface ReuseRequest {
  nonce: number;
  snapshot: SpeechSnapshot;
}

export interface TranscriptionRequest {
  nonce: number;
  sourcePath: string;
}

/** The `voiceId` values of the stored voice design library; anything unreadable gives none. */
function readDesignedVoiceIds(): Set<string> {
  try {
    const parsed: unknown = JSON.parse(safeStorage.getItem(storageKeys.voiceDesignLibrary) ?? "[]");
    if (!Array.isArray(parsed)) return new Set();
    return new Set(
      parsed
        .map((entry) => (entry && typeof entry === "object" ? (entry as { voiceId?: unknown }).voiceId : undefined))
        .filter((id): id is string => typeof id === "string"),
    );
  } catch {
    return new Set();
  }
}

const isVoiceDesignTagged = (voice: VoiceInfo) =>
  Array.isArray(voice.tags) && voice.tags.some((tag) => typeof tag === "string" && tag.trim().toLowerCase() === "voice design");

export function useSelections(
  settings: AppSettings,
  updateSettings: (change: Partial<AppSettings>) => void,
  voices: readonly VoiceInfo[],
  runtimeStatus: RuntimeSetupStatus | null,
) {
  const [selectedVoiceId, setSelectedVoiceId] = useState("");
  const [mingControl, setMingControl] = useState<MingControl>({ mode: "expressions", emotion: "neutral", direction: "" });
  const [reuseRequest, setReuseRequest] = useState<ReuseRequest | null>(null);
  const [transcriptionRequest, setTranscriptionRequest] = useState<TranscriptionRequest | null>(null);
  const [favoriteVoiceIds, setFavoriteVoiceIds] = useState<string[]>(readFavoriteVoices);
  const [designedVoiceIds, setDesignedVoiceIds] = useState<Set<string>>(readDesignedVoiceIds);

  useEffect(() => {
    storeFavoriteVoices(favoriteVoiceIds);
  }, [favoriteVoiceIds]);

  const { selectedModel, selectedSpeechModelVariant, speechLanguage } = settings;

  const languageOptions = useMemo(
    () => speechLanguageOptions(selectedModel, selectedSpeechModelVariant, runtimeStatus),
    [selectedModel, selectedSpeechModelVariant, runtimeStatus],
  );
  const engineVoices = useMemo(
    () => engineVoiceList(voices, selectedModel, favoriteVoiceIds),
    [voices, selectedModel, favoriteVoiceIds],
  );
  const speechVoices = useMemo(
    () => speechVoiceList(voices, selectedModel, speechLanguage, favoriteVoiceIds),
    [voices, selectedModel, speechLanguage, favoriteVoiceIds],
  );
  const selectedVoice = useMemo(() => selectedVoiceOf(speechVoices, selectedVoiceId), [speechVoices, selectedVoiceId]);
  const allVoicesSorted = useMemo(() => sortVoices(voices, favoriteVoiceIds), [voices, favoriteVoiceIds]);
  const chatterboxVoices = useMemo(
    () => sortVoices(voices.filter((voice) => voice.engine === "chatterbox"), favoriteVoiceIds),
    [voices, favoriteVoiceIds],
  );
  const clonedVoices = useMemo(
    () =>
      chatterboxVoices.filter(
        (voice) => isCustomVoice(voice) && !designedVoiceIds.has(voice.id) && !isVoiceDesignTagged(voice),
      ),
    [chatterboxVoices, designedVoiceIds],
  );

  useEffect(() => {
    const language = correctedLanguage(languageOptions, speechLanguage);
    if (language !== speechLanguage) updateSettings({ speechLanguage: language });
  }, [languageOptions, speechLanguage, updateSettings]);

  useEffect(() => {
    const id = correctedVoiceId(engineVoices, speechVoices, selectedVoiceId);
    if (id !== selectedVoiceId) setSelectedVoiceId(id);
  }, [engineVoices, speechVoices, selectedVoiceId]);

  return {
    selectedVoiceId,
    setSelectedVoiceId,
    mingControl,
    setMingControl,
    reuseRequest,
    setReuseRequest,
    transcriptionRequest,
    setTranscriptionRequest,
    favoriteVoiceIds,
    setFavoriteVoiceIds,
    designedVoiceIds,
    setDesignedVoiceIds,
    languageOptions,
    engineVoices,
    speechVoices,
    selectedVoice,
    allVoicesSorted,
    chatterboxVoices,
    clonedVoices,
  };
}

export type SelectionsState = ReturnType<typeof useSelections>;
