import { memo, useLayoutEffect, useRef, type ReactNode } from "react";
import type { DownloadedModelRecord } from "../engine/modelDownloads";
import type { ResourceReading } from "../engine/types";
import { navPages, type PageId } from "../lib/vocabulary";
import type { SidebarGroup, TextContextMenuState } from "../studio/navigation/useNavigation";
import type { PlayerCommandType } from "../studio/player/usePlayer";
import { ErrorNotice } from "./ErrorNotice";
import { ExportCompleteDialog } from "./ExportCompleteDialog";
import { KeyboardShortcutsDialog } from "./KeyboardShortcutsDialog";
import { ShutdownOverlay } from "./ShutdownOverlay";
import { Sidebar } from "./Sidebar";
import { InspectorSkeleton, PageSkeleton } from "./StartupSkeletons";
import { TextContextMenu } from "./TextContextMenu";
import { TitleBar } from "./TitleBar";
import { useFrameInput } from "./useFrameInput";
import "./frame.css";

/** What the frame does for the user; the same functions for the studio's life. */
export interface FrameActions {
  setActivePage: (page: string) => void;
  navigate: (page: PageId) => void;
  setSidebarGroup: (group: SidebarGroup) => void;
  openVoiceManager: () => void;
  openModelManager: (modelKey?: string, nativeVariantId?: string) => void;
  openModelsFromSidebar: () => void;
  openSettingsFromSidebar: () => void;
  openResourcesFromSidebar: () => void;
  openShortcuts: () => void;
  closeShortcuts: () => void;
  closeExportComplete: () => void;
  setContextMenu: (menu: TextContextMenuState | null) => void;
  closeContextMenu: () => void;
  dismissRuntimeError: () => void;
  playerCommand: (type: PlayerCommandType) => void;
  onStatus: (text: string) => void;
}

export interface StudioFrameProps {
  activePage: string;
  sidebarGroup: SidebarGroup;
  /** Start-up has not ended: pages but the speech page show skeletons. */
  pending: boolean;
  runtimeError: string | null;
  showResourceMonitor: boolean;
  resources: ResourceReading | null;
  resourcesWaiting: boolean;
  resourceModelLabel: string;
  downloadedModels: readonly DownloadedModelRecord[];
  contextMenu: TextContextMenuState | null;
  shortcutsOpen: boolean;
  exportPath: string | null;
  shuttingDown: boolean;
  actions: FrameActions;
  /** The active page, its inspector (the speech page's) and the player bar, made by the studio. */
  page: ReactNode;
  inspector: ReactNode;
  player: ReactNode;
}

/**
 * The studio's window: sidebar, title bar, the page, its inspector, the player
 * row and the frame's own overlays. It takes the values it shows, so it is
 * drawn again only when one of them changes.
 */
export const StudioFrame = memo(function StudioFrame(props: StudioFrameProps) {
  const { activePage, pending, runtimeError, actions } = props;
  const content = useRef<HTMLElement>(null);
  // The content area outlives its pages: each page opens at its top, not where the last one was scrolled to.
  useLayoutEffect(() => {
    if (content.current) content.current.scrollTop = 0;
  }, [activePage]);
  useFrameInput({
    setActivePage: actions.setActivePage,
    openModelManager: actions.openModelManager,
    openShortcuts: actions.openShortcuts,
    playerCommand: actions.playerCommand,
    setContextMenu: actions.setContextMenu,
  });

  const page = navPages.find((entry) => entry.id === activePage)?.id ?? null;
  const showsContent = page === "speech" || (page !== null && !pending);
  const inspector = page === "speech" || pending;

  return (
    <div className="mac-window" data-testid="app-shell">
      <Sidebar
        activePage={activePage}
        group={props.sidebarGroup}
        onGroupChange={actions.setSidebarGroup}
        onNavigate={actions.navigate}
        onOpenVoiceManager={actions.openVoiceManager}
        onOpenModels={actions.openModelsFromSidebar}
        onOpenSettings={actions.openSettingsFromSidebar}
        showResourceMonitor={props.showResourceMonitor}
        resources={props.resources}
        resourcesWaiting={props.resourcesWaiting}
        resourceModelLabel={props.resourceModelLabel}
        onOpenResources={actions.openResourcesFromSidebar}
      />
      <div className={`app-main${inspector ? "" : " no-inspector"}${runtimeError ? " has-global-error" : ""}`}>
        <TitleBar activePage={activePage} downloadedModels={props.downloadedModels} onOpenModels={actions.openModelManager} />
        {runtimeError ? (
          <div className="app-global-error-row">
            <ErrorNotice key={runtimeError} className="app-error-global" error={runtimeError} onDismiss={actions.dismissRuntimeError} />
          </div>
        ) : null}
        <main className="app-content" data-page={activePage} ref={content}>
          {page && showsContent ? props.page : null}
          {page && !showsContent ? <PageSkeleton /> : null}
        </main>
        {inspector ? (
          <aside className="app-inspector" aria-label="Inspector">
            {pending ? <InspectorSkeleton /> : props.inspector}
          </aside>
        ) : null}
        {props.player}
      </div>
      {props.contextMenu ? (
        <TextContextMenu menu={props.contextMenu} onClose={actions.closeContextMenu} onStatus={actions.onStatus} />
      ) : null}
      {props.shortcutsOpen ? <KeyboardShortcutsDialog onClose={actions.closeShortcuts} /> : null}
      {props.exportPath ? (
        <ExportCompleteDialog path={props.exportPath} onDone={actions.closeExportComplete} onStatus={actions.onStatus} />
      ) : null}
      {props.shuttingDown ? <ShutdownOverlay /> : null}
    </div>
  );
});
