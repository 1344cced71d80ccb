// The page shown for each page id. The speech page, where the studio opens,
// comes with the studio's own script; every other page is a script of its own,
// loaded from the embedded assets the first time it is shown, with the page
// skeleton standing in while it loads. A page id without a view leaves the
// page area empty.
import { lazy, Suspense, type ComponentType, type ReactNode } from "react";
import { PageSkeleton } from "../frame/StartupSkeletons";
import type { PageId } from "../lib/vocabulary";
import { SpeechInspector } from "../pages/speech/SpeechInspector";
import { SpeechPage } from "../pages/speech/SpeechPage";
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
import "./pageStyles";

/** A page loaded on first use: `load` imports its module and picks the page's component. */
function lazyPage<Props extends object>(load: () => Promise<ComponentType<Props>>) {
  return lazy(async () => ({ default: await load() }));
}

const AudioBookPage = lazyPage(() => import("../pages/audiobook/AudioBookPage").then((m) => m.AudioBookPage));
const VoiceClonePage = lazyPage(() => import("../pages/clone/VoiceClonePage").then((m) => m.VoiceClonePage));
const ConversationsPage = lazyPage(() =>
  import("../pages/conversations/ConversationsPage").then((m) => m.ConversationsPage),
);
const DubbingPage = lazyPage(() => import("../pages/dubbing/DubbingPage").then((m) => m.DubbingPage));
const HistoryPage = lazyPage(() => import("../pages/history/HistoryPage").then((m) => m.HistoryPage));
const LocalApiPage = lazyPage(() => import("../pages/localApi/LocalApiPage").then((m) => m.LocalApiPage));
const SelectReadPage = lazyPage(() => import("../pages/selectRead/SelectReadPage").then((m) => m.SelectReadPage));
const TranscriptionPage = lazyPage(() =>
  import("../pages/transcription/TranscriptionPage").then((m) => m.TranscriptionPage),
);
const VoiceChangerPage = lazyPage(() => import("../pages/voiceChanger/VoiceChangerPage").then((m) => m.VoiceChangerPage));
const VoiceDesignPage = lazyPage(() => import("../pages/voiceDesign/VoiceDesignPage").then((m) => m.VoiceDesignPage));

/** A page that may still be loading. */
const loading = (page: ReactNode) => <Suspense fallback={<PageSkeleton />}>{page}</Suspense>;

export const pageViews: Partial<Record<PageId, (studio: Studio) => ReactNode>> = {
  speech: (studio) => <SpeechPage {...speechPageProps(studio)} />,
  conversations: (studio) => loading(<ConversationsPage {...conversationsPageProps(studio)} />),
  clone: (studio) => loading(<VoiceClonePage {...voiceClonePageProps(studio)} />),
  "voice-design": (studio) => loading(<VoiceDesignPage {...voiceDesignPageProps(studio)} />),
  "voice-changer": (studio) => loading(<VoiceChangerPage {...voiceChangerPageProps(studio)} />),
  transcription: (studio) => loading(<TranscriptionPage {...transcriptionPageProps(studio)} />),
  dubbing: (studio) => loading(<DubbingPage {...dubbingPageProps(studio)} />),
  "audio-book": (studio) => loading(<AudioBookPage {...audioBookPageProps(studio)} />),
  "select-read": (studio) => loading(<SelectReadPage {...selectReadPageProps(studio)} />),
  "local-api": (studio) => loading(<LocalApiPage {...localApiPageProps(studio)} />),
  history: (studio) => loading(<HistoryPage {...historyPageProps(studio)} />),
};

/** The inspector beside the speech page. */
export const speechInspectorView: ((studio: Studio) => ReactNode) | null = (studio) => (
  <SpeechInspector {...speechInspectorProps(studio)} />
);
