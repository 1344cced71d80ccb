// The page shown for each page id. Pages arrive one by one; a page id without
// a view leaves the page area empty.
import type { ReactNode } from "react";
import type { PageId } from "../lib/vocabulary";
import { VoiceClonePage } from "../pages/clone/VoiceClonePage";
import { ConversationsPage } from "../pages/conversations/ConversationsPage";
import { SpeechInspector } from "../pages/speech/SpeechInspector";
import { VoiceChangerPage } from "../pages/voiceChanger/VoiceChangerPage";
import { VoiceDesignPage } from "../pages/voiceDesign/VoiceDesignPage";
import { SpeechPage } from "../pages/speech/SpeechPage";
import { conversationsPageProps, speechInspectorProps, speechPageProps, voiceChangerPageProps, voiceClonePageProps, voiceDesignPageProps } from "./pageProps";
import type { Studio } from "./useStudio";

export const pageViews: Partial<Record<PageId, (studio: Studio) => ReactNode>> = {
  speech: (studio) => <SpeechPage {...speechPageProps(studio)} />,
  conversations: (studio) => <ConversationsPage {...conversationsPageProps(studio)} />,
  clone: (studio) => <VoiceClonePage {...voiceClonePageProps(studio)} />,
  "voice-design": (studio) => <VoiceDesignPage {...voiceDesignPageProps(studio)} />,
  "voice-changer": (studio) => <VoiceChangerPage {...voiceChangerPageProps(studio)} />,
};

/** The inspector beside the speech page. */
export const speechInspectorView: ((studio: Studio) => ReactNode) | null = (studio) => (
  <SpeechInspector {...speechInspectorProps(studio)} />
);
