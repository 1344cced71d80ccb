// The page shown for each page id. Pages arrive one by one; a page id without
// a view leaves the page area empty.
import type { ReactNode } from "react";
import type { PageId } from "../lib/vocabulary";
import { SpeechInspector } from "../pages/speech/SpeechInspector";
import { DubbingPage } from "../pages/dubbing/DubbingPage";
import { SpeechPage } from "../pages/speech/SpeechPage";
import { TranscriptionPage } from "../pages/transcription/TranscriptionPage";
import { dubbingPageProps, speechInspectorProps, speechPageProps, transcriptionPageProps } from "./pageProps";
import type { Studio } from "./useStudio";

export const pageViews: Partial<Record<PageId, (studio: Studio) => ReactNode>> = {
  speech: (studio) => <SpeechPage {...speechPageProps(studio)} />,
  transcription: (studio) => <TranscriptionPage {...transcriptionPageProps(studio)} />,
  dubbing: (studio) => <DubbingPage {...dubbingPageProps(studio)} />,
};

/** The inspector beside the speech page. */
export const speechInspectorView: ((studio: Studio) => ReactNode) | null = (studio) => (
  <SpeechInspector {...speechInspectorProps(studio)} />
);
