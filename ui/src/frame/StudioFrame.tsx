import { useCallback, useLayoutEffect, useRef } from "react";
import { activeModelLabel, engineDisplayNames, navPages, type PageId } from "../lib/vocabulary";
import { AudioPlayerBar } from "./player/AudioPlayerBar";
import { audioPlayerBarProps, modelManagerDialogProps, resourceMonitorDialogProps, voicePickerDialogProps } from "../studio/pageProps";
import { VoicePickerDialog } from "../dialogs/voices/VoicePickerDialog";
import { RuntimeDialogs } from "../runtime/RuntimeDialogs";
import { pageViews, speechInspectorView } from "../studio/pageViews";
import type { Studio } from "../studio/useStudio";
import { StudioDialogs } from "../dialogs/StudioDialogs";
import { ErrorNotice } from "./ErrorNotice";
import { ExportCompleteDialog } from "./ExportCompleteDialog";
import { KeyboardShortcutsDialog } from "./KeyboardShortcutsDialog";
import { ModelManagerDialog } from "./ModelManagerDialog";
import { ResourceMonitorDialog } from "./ResourceMonitorDialog";
import { ShutdownOverlay } from "./ShutdownOverlay";
import { Sidebar } from "./Sidebar";
import { InspectorSkeleton, PageSkeleton } from "./StartupSkeletons";
import { TextContextMenu } from "./TextContextMenu";
import { TitleBar } from "./TitleBar";
import { useFrameInput } from "./useFrameInput";
import { withViewTransition } from "./viewTransition";
import "./frame.css";

function resourceModelLabel(studio: Studio): string {
  const active = studio.engine.resources?.active_model;
  if (active) return activeModelLabel(active);
  if (studio.navigation.activePage === "voice-changer") return "Chatterbox Voice Conversion";
  const model = studio.settings.selectedModel;
  return engineDisplayNames[model] ?? model;
}

/** The studio's window: sidebar, title bar, the page, its inspector, the player row and the overlays. */
export function StudioFrame({ studio }: { studio: Studio }) {
  const { navigation: nav, engine, pending, player } = studio;
  const closeContextMenu = useCallback(() => nav.setContextMenu(null), [nav]);
  const content = useRef<HTMLElement>(null);
  // The content area outlives its pages: each page opens at its top, not where the last one was scrolled to.
  useLayoutEffect(() => {
    if (content.current) content.current.scrollTop = 0;
  }, [nav.activePage]);
  useFrameInput({
    setActivePage: nav.setActivePage,
    openModelManager: nav.openModelManager,
    openShortcuts: () => nav.setShortcutsOpen(true),
    playerCommand: player.command,
    setContextMenu: nav.setContextMenu,
  });

  const page = navPages.find((entry) => entry.id === nav.activePage)?.id ?? null;
  const showsContent = page === "speech" || (page !== null && !pending);
  const inspector = page === "speech" || pending;
  const inTransition = (change: () => void) => () => withViewTransition(change);

  return (
    <div className="mac-window" data-testid="app-shell">
      <Sidebar
        activePage={nav.activePage}
        group={nav.sidebarGroup}
        onGroupChange={nav.setSidebarGroup}
        onNavigate={(id: PageId) => nav.switchPage(id)}
        onOpenVoiceManager={studio.actions.openVoiceManager}
        onOpenModels={inTransition(() => nav.openModelManager())}
        onOpenSettings={inTransition(() => nav.setSettingsOpen(true))}
        showResourceMonitor={studio.flags.showResourceMonitor}
        resources={engine.resources}
        resourcesWaiting={engine.baseUrl !== null}
        resourceModelLabel={resourceModelLabel(studio)}
        onOpenResources={inTransition(() => nav.setResourceDialogOpen(true))}
      />
      <div className={`app-main${inspector ? "" : " no-inspector"}${engine.runtimeError ? " has-global-error" : ""}`}>
        <TitleBar
          activePage={nav.activePage}
          downloadedModels={studio.models.state.records}
          onOpenModels={(modelKey) => nav.openModelManager(modelKey)}
        />
        {engine.runtimeError ? (
          <div className="app-global-error-row">
            <ErrorNotice
              key={engine.runtimeError}
              className="app-error-global"
              error={engine.runtimeError}
              onDismiss={() => engine.setRuntimeError("")}
            />
          </div>
        ) : null}
        <main className="app-content" data-page={nav.activePage} ref={content}>
          {page && showsContent ? pageViews[page]?.(studio) : null}
          {page && !showsContent ? <PageSkeleton /> : null}
        </main>
        {inspector ? (
          <aside className="app-inspector" aria-label="Inspector">
            {pending ? <InspectorSkeleton /> : speechInspectorView?.(studio)}
          </aside>
        ) : null}
        <AudioPlayerBar {...audioPlayerBarProps(studio)} />
      </div>
      {nav.contextMenu ? (
        <TextContextMenu menu={nav.contextMenu} onClose={closeContextMenu} onStatus={engine.onStatus} />
      ) : null}
      {nav.shortcutsOpen ? <KeyboardShortcutsDialog onClose={inTransition(() => nav.setShortcutsOpen(false))} /> : null}
      {nav.exportPath ? (
        <ExportCompleteDialog
          path={nav.exportPath}
          onDone={inTransition(() => nav.setExportPath(null))}
          onStatus={engine.onStatus}
        />
      ) : null}
      {nav.resourceDialogOpen ? (
        <ResourceMonitorDialog
          {...resourceMonitorDialogProps(studio)}
          onClose={inTransition(() => nav.setResourceDialogOpen(false))}
        />
      ) : null}
      {nav.modelManager.open ? (
        <ModelManagerDialog {...modelManagerDialogProps(studio)} onClose={inTransition(nav.closeModelManager)} />
      ) : null}
      {nav.voicePicker.open ? (
        <VoicePickerDialog {...voicePickerDialogProps(studio)} onClose={inTransition(studio.actions.onClosePicker)} />
      ) : null}
      {/* The runtime offers wait for the first-start guidance to end: one dialog at a time. */}
      {nav.welcomeOpen || nav.tourActive ? null : <RuntimeDialogs runtime={studio.runtime} />}
      <StudioDialogs studio={studio} />
      {nav.shuttingDown ? <ShutdownOverlay /> : null}
    </div>
  );
}
