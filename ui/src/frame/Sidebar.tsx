import { memo } from "react";
import { Brain, Captions, ChevronRight, Library, Settings2, UsersRound, type LucideIcon } from "lucide-react";
import type { ResourceReading } from "../engine/types";
import { navPages, type PageId } from "../lib/vocabulary";
import logo from "../assets/quenari-horizontal-logo.svg";
import type { SidebarGroup } from "../studio/navigation/useNavigation";
import { ResourceMonitorChip } from "./ResourceMonitorChip";
import { dragRegionHandlers } from "./windowDrag";

export interface SidebarProps {
  activePage: string;
  group: SidebarGroup;
  onGroupChange: (group: SidebarGroup) => void;
  onNavigate: (page: PageId) => void;
  onOpenVoiceManager: () => void;
  onOpenModels: () => void;
  onOpenSettings: () => void;
  showResourceMonitor: boolean;
  resources: ResourceReading | null;
  resourcesWaiting: boolean;
  resourceModelLabel: string;
  onOpenResources?: () => void;
}

const page = (id: PageId) => navPages.find((entry) => entry.id === id)!;
const labelOverrides: Partial<Record<PageId, string>> = { "voice-changer": "Voice Changer", transcription: "Drop & Transcribe" };

interface GroupSpec {
  id: Exclude<SidebarGroup, null>;
  label: string;
  icon: LucideIcon;
  pages: PageId[];
  voiceManager?: boolean;
}

const groups: Record<string, GroupSpec> = {
  voice: { id: "voice", label: "Voice Studio", icon: UsersRound, pages: ["clone", "voice-design", "voice-changer"], voiceManager: true },
  transcription: { id: "transcription", label: "AI Transcription", icon: Captions, pages: ["transcription", "dubbing"] },
};

const layout: (PageId | GroupSpec)[] = [
  "speech",
  "select-read",
  groups.voice,
  groups.transcription,
  "audio-book",
  "conversations",
  "local-api",
  "history",
];

/** Drawn again only when one of its values changes (the resource chip's readings, the active page). */
export const Sidebar = memo(function Sidebar(props: SidebarProps) {
  const { activePage, group, onGroupChange, onNavigate } = props;

  const item = (id: PageId, nested = false) => {
    const entry = page(id);
    const Icon = entry.icon;
    const active = activePage === id;
    return (
      <button
        key={id}
        type="button"
        className={`nav-item${nested ? " nav-item-nested" : ""}${active ? " active" : ""}`}
        aria-current={active ? "page" : undefined}
        data-tour-nav={id}
        onClick={() => onNavigate(id)}
      >
        <Icon size={19} aria-hidden="true" />
        <span>{labelOverrides[id] ?? entry.label}</span>
      </button>
    );
  };

  const groupBlock = (spec: GroupSpec) => {
    const expanded = group === spec.id;
    const holdsActive = spec.pages.includes(activePage as PageId);
    const Icon = spec.icon;
    return (
      <div key={spec.id} className={`nav-group${expanded ? " expanded" : ""}`}>
        <button
          type="button"
          className={`nav-item nav-group-header${holdsActive ? " group-active" : ""}`}
          aria-expanded={expanded}
          onClick={() => onGroupChange(expanded ? null : spec.id)}
        >
          <Icon size={19} aria-hidden="true" />
          <span>{spec.label}</span>
          <ChevronRight className="nav-chevron" size={15} aria-hidden="true" />
        </button>
        {expanded ? (
          <div className="nav-group-children">
            {spec.pages.map((id) => item(id, true))}
            {spec.voiceManager ? (
              <button type="button" className="nav-item nav-item-nested" onClick={props.onOpenVoiceManager}>
                <Library size={19} aria-hidden="true" />
                <span>Voice Manager</span>
              </button>
            ) : null}
          </div>
        ) : null}
      </div>
    );
  };

  return (
    <aside className="sidebar" data-tour="navigation">
      <div className="sidebar-brand" {...dragRegionHandlers}>
        <img src={logo} alt="Quenari" draggable={false} />
      </div>
      <nav className="sidebar-nav" aria-label="Pages">
        {layout.map((entry) => (typeof entry === "string" ? item(entry) : groupBlock(entry)))}
      </nav>
      {props.showResourceMonitor ? (
        <ResourceMonitorChip
          resources={props.resources}
          waiting={props.resourcesWaiting}
          modelLabel={props.resourceModelLabel}
          onOpen={props.onOpenResources}
        />
      ) : null}
      <button type="button" className="nav-item sidebar-action" data-tour="model-manager" onClick={props.onOpenModels}>
        <Brain size={19} aria-hidden="true" />
        <span>Manage Models</span>
      </button>
      <button
        type="button"
        className="nav-item sidebar-action"
        data-tour="settings"
        aria-label="Open settings"
        title="Settings"
        onClick={props.onOpenSettings}
      >
        <Settings2 size={19} aria-hidden="true" />
        <span>Settings</span>
      </button>
    </aside>
  );
});
