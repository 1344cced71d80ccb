import { useEffect, useState } from "react";
import { Box, Cpu, Loader2, Lock, SlidersHorizontal, X } from "lucide-react";
import type { SettingsDialogProps } from "../../studio/contract";
import { RuntimeSettingsPanel } from "../../runtime/RuntimeSettingsPanel";
import { AboutDialog } from "../about/AboutDialog";
import { DataPrivacyTab } from "./DataPrivacyTab";
import { GeneralTab } from "./GeneralTab";
import { ModelsStorageTab } from "./ModelsStorageTab";
import "./settings.css";

type SettingsTab = "general" | "models" | "runtime" | "privacy";

const tabs = [
  { id: "general", label: "General", icon: SlidersHorizontal },
  { id: "models", label: "Models & Storage", icon: Box },
  { id: "runtime", label: "Runtime", icon: Cpu },
  { id: "privacy", label: "Data & Privacy", icon: Lock },
] as const;

/** The studio's settings, in four tabs; every value comes from the studio and every change goes back to it. */
export function SettingsDialog(props: SettingsDialogProps) {
  const [tab, setTab] = useState<SettingsTab>("general");
  const [aboutOpen, setAboutOpen] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const { onClose } = props;

  useEffect(() => {
    if (aboutOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [aboutOpen, onClose]);

  const choose = async (next: SettingsTab) => {
    setTab(next);
    if (next !== "runtime") return;
    setRefreshing(true);
    try {
      await props.onRefreshRuntimeStatus();
    } finally {
      setRefreshing(false);
    }
  };

  return (
    <div className="modal-backdrop settings-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div className="settings-dialog" role="dialog" aria-modal="true" aria-label="Settings">
        <header className="settings-header">
          <nav className="settings-tabs" role="tablist" aria-label="Settings sections">
            {tabs.map(({ id, label, icon: Icon }) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={tab === id}
                className={tab === id ? "active" : ""}
                onClick={() => void choose(id)}
              >
                <Icon size={16} aria-hidden="true" />
                {label}
              </button>
            ))}
          </nav>
          <button type="button" className="modal-close" aria-label="Close settings" onClick={onClose}>
            <X size={16} />
          </button>
        </header>
        <div className="settings-body" data-tab={tab}>
          {tab === "general" ? <GeneralTab props={props} onOpenAbout={() => setAboutOpen(true)} /> : null}
          {tab === "models" ? <ModelsStorageTab props={props} /> : null}
          {tab === "runtime" ? (
            <div className="settings-runtime-tab" aria-busy={refreshing}>
              {refreshing ? (
                <p className="settings-note settings-refreshing">
                  <Loader2 className="spin" size={14} aria-hidden="true" /> Refreshing runtime status...
                </p>
              ) : null}
              <RuntimeSettingsPanel {...props} />
            </div>
          ) : null}
          {tab === "privacy" ? <DataPrivacyTab props={props} /> : null}
        </div>
      </div>
      {aboutOpen ? <AboutDialog onClose={() => setAboutOpen(false)} /> : null}
    </div>
  );
}
