// The active page, the sidebar's expanded group and every dialog or overlay
// the studio can show.
import { useCallback, useEffect, useState } from "react";
import type { VoiceInfo } from "../../engine/types";
import { readWelcomeSeen } from "../../lib/appSettings";
import type { PageId } from "../../lib/vocabulary";
import { withViewTransition } from "../../frame/viewTransition";
import type { VoicePickerScope } from "../contract";
import { useLatest } from "../stateHelpers";

export type SidebarGroup = "voice" | "transcription" | null;

export interface ModelManagerTarget {
  modelKey?: string;
  nativeVariantId?: string;
}

export interface TextContextMenuState {
  x: number;
  y: number;
  element: HTMLInputElement | HTMLTextAreaElement;
  start: number;
  end: number;
}

const VOICE_GROUP_PAGES: readonly string[] = ["clone", "voice-design", "voice-changer"];
const TRANSCRIPTION_GROUP_PAGES: readonly string[] = ["transcription", "dubbing"];

export function useNavigation() {
  const [activePage, setActivePage] = useState<PageId | string>("speech");
  const [sidebarGroup, setSidebarGroup] = useState<SidebarGroup>("voice");
  const [voicePicker, setVoicePicker] = useState<{
    open: boolean;
    manager: boolean;
    scope: VoicePickerScope;
    onPick: ((voice: VoiceInfo) => void) | null;
  }>({ open: false, manager: false, scope: { scope: "speech", selectedModel: "pocket_tts", selectedVoiceId: "" }, onPick: null });
  const [modelManager, setModelManager] = useState<{ open: boolean; target: ModelManagerTarget }>({
    open: false,
    target: {},
  });
  const [resourceDialogOpen, setResourceDialogOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [welcomeOpen, setWelcomeOpen] = useState(() => !readWelcomeSeen());
  const [tourActive, setTourActive] = useState(false);
  const [contextMenu, setContextMenu] = useState<TextContextMenuState | null>(null);
  const [shuttingDown, setShuttingDown] = useState(false);
  const [exportPath, setExportPath] = useState<string | null>(null);

  useEffect(() => {
    if (VOICE_GROUP_PAGES.includes(activePage)) setSidebarGroup("voice");
    else if (TRANSCRIPTION_GROUP_PAGES.includes(activePage)) setSidebarGroup("transcription");
  }, [activePage]);

  const currentPage = useLatest(activePage);
  const switchPage = useCallback(
    (page: PageId) => {
      if (currentPage.current !== page) withViewTransition(() => setActivePage(page));
    },
    [currentPage],
  );

  const openModelManager = useCallback((modelKey?: string, nativeVariantId?: string) => {
    setModelManager({ open: true, target: { modelKey, nativeVariantId } });
  }, []);

  const closeModelManager = useCallback(() => setModelManager((current) => ({ ...current, open: false })), []);

  return {
    activePage,
    setActivePage,
    switchPage,
    sidebarGroup,
    setSidebarGroup,
    voicePicker,
    setVoicePicker,
    modelManager,
    openModelManager,
    closeModelManager,
    resourceDialogOpen,
    setResourceDialogOpen,
    shortcutsOpen,
    setShortcutsOpen,
    settingsOpen,
    setSettingsOpen,
    welcomeOpen,
    setWelcomeOpen,
    tourActive,
    setTourActive,
    contextMenu,
    setContextMenu,
    shuttingDown,
    setShuttingDown,
    exportPath,
    setExportPath,
  };
}

export type NavigationState = ReturnType<typeof useNavigation>;
