// The page shown for each page id. Pages arrive one by one; a page id without
// a view leaves the page area empty.
import type { ReactNode } from "react";
import type { PageId } from "../lib/vocabulary";
import { HistoryPage } from "../pages/history/HistoryPage";
import { LocalApiPage } from "../pages/localApi/LocalApiPage";
import { historyPageProps, localApiPageProps } from "./pageProps";
import type { Studio } from "./useStudio";

export const pageViews: Partial<Record<PageId, (studio: Studio) => ReactNode>> = {
  "local-api": (studio) => <LocalApiPage {...localApiPageProps(studio)} />,
  history: (studio) => <HistoryPage {...historyPageProps(studio)} />,
};

/** The inspector beside the speech page, once it exists. */
export const speechInspectorView: ((studio: Studio) => ReactNode) | null = null;
