// The page shown for each page id. Pages arrive one by one; a page id without
// a view leaves the page area empty.
import type { ReactNode } from "react";
import type { PageId } from "../lib/vocabulary";
import { AudioBookPage } from "../pages/audiobook/AudioBookPage";
import { VoiceClonePage } from "../pages/clone/VoiceClonePage";
import { ConversationsPage } from "../pages/conversations/ConversationsPage";
import { DubbingPage } from "../pages/dubbing/DubbingPage";
import { HistoryPage } from "../pages/history/HistoryPage";
import { LocalApiPage } from "../pages/localApi/LocalApiPage";
import { SelectReadPage } from "../pages/selectRead/SelectReadPage";
import { SpeechInspector } from "../pages/speech/SpeechInspector";
import { SpeechPage } from "../pages/speech/SpeechPage";
import { TranscriptionPage } from "../pages/transcription/TranscriptionPage";
import { VoiceChangerPage } from "../pages/voiceChanger/VoiceChangerPage";
import { VoiceDesignPage } from "../pages/voiceDesign/VoiceDesignPage";
import {
  audioBookPageProps,
  conversationsPageProps,
  dubbingPageProps,
  historyPageProps,
  localApiPageProps,
  selectReadPageProps,
  speechInspectorProps,
  speechPageProps,
  transcriptionPageProps,
  voiceChangerPageProps,
  voiceClonePageProps,
  voiceDesignPageProps,
} from "./pageProps";
import type { Studio } from "./useStudio";

export const pageViews: Partial<Record<PageId, (studio: Studio) => ReactNode>> = {
  speech: (studio) => <SpeechPage {...speechPageProps(studio)} />,
  conversations: (studio) => <ConversationsPage {...conversationsPageProps(studio)} />,
  clone: (studio) => <VoiceClonePage {...voiceClonePageProps(studio)} />,
  "voice-design": (studio) => <VoiceDesignPage {...voiceDesignPageProps(studio)} />,
  "voice-changer": (studio) => <VoiceChangerPage {...voiceChangerPageProps(studio)} />,
  transcription: (studio) => <TranscriptionPage {...transcriptionPageProps(studio)} />,
  dubbing: (studio) => <DubbingPage {...dubbingPageProps(studio)} />,
  "audio-book": (studio) => <AudioBookPage {...audioBookPageProps(studio)} />,
  "select-read": (studio) => <SelectReadPage {...selectReadPageProps(studio)} />,
  "local-api": (studio) => <LocalApiPage {...localApiPageProps(studio)} />,
  history: (studio) => <HistoryPage {...historyPageProps(studio)} />,
};

/** The inspector beside the speech page. */
export const speechInspectorView: ((studio: Studio) => ReactNode) | null = (studio) => (
  <SpeechInspector {...speechInspectorProps(studio)} />
);
