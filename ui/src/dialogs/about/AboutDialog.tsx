import { useEffect, useState } from "react";
import { ChevronDown, ChevronRight, FileText, X } from "lucide-react";
import appIcon from "../../assets/quenari-icon-256.png";
import { licenseTexts, openSourceComponents, type LicenseText } from "../../lib/about/openSourceNotices";
import { APP_VERSION, COPYRIGHT_NOTICE, MAKER_NAME, PRODUCT_DESCRIPTION } from "../../lib/appInfo";
import "./about.css";

function LicenseTextBlock({ license }: { license: LicenseText }) {
  const [open, setOpen] = useState(license.id === "third-party-summary");
  return (
    <div className={`license-block${open ? " open" : ""}`}>
      <button type="button" className="license-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>{license.title}</span>
        {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
      </button>
      {open ? <pre className="license-text">{license.text}</pre> : null}
    </div>
  );
}

/** Product information and the open-source notices, above the settings. */
export function AboutDialog({ onClose }: { onClose: () => void }) {
  const [tab, setTab] = useState<"about" | "licenses">("about");
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.stopImmediatePropagation();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);

  return (
    <div className="modal-backdrop about-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div className="about-dialog" role="dialog" aria-modal="true" aria-label="About Quenari">
        <header className="about-header">
          <img src={appIcon} alt="" className="about-icon" />
          <div className="about-heading">
            <h2>Quenari</h2>
            <span>{MAKER_NAME}</span>
            <span className="about-version">Version {APP_VERSION}</span>
          </div>
          <button type="button" className="modal-close" aria-label="Close about Quenari" onClick={onClose}>
            <X size={16} />
          </button>
        </header>
        <div className="about-tabs" role="tablist" aria-label="About Quenari sections">
          {(
            [
              ["about", "About Quenari"],
              ["licenses", "Open Source Licenses"],
            ] as const
          ).map(([id, label]) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "active" : ""} onClick={() => setTab(id)}>
              {label}
            </button>
          ))}
        </div>
        <div className="about-body">
          {tab === "about" ? (
            <div className="about-intro">
              <img src={appIcon} alt="" className="about-intro-icon" />
              <h3>About Quenari</h3>
              <p>{PRODUCT_DESCRIPTION}</p>
              <button type="button" className="about-link-row" onClick={() => setTab("licenses")}>
                <FileText size={16} aria-hidden="true" />
                <span>Open Source Licenses</span>
                <ChevronRight size={16} aria-hidden="true" />
              </button>
              <footer className="about-footer">
                <span>{COPYRIGHT_NOTICE}</span>
                <span>Made with care for the open-source community.</span>
              </footer>
            </div>
          ) : (
            <div className="about-licenses">
              <h3>Open Source Licenses</h3>
              <p className="about-muted">
                Quenari uses the following open-source components. We are grateful to the developers and contributors of
                these projects.
              </p>
              <ul className="about-components">
                {openSourceComponents.map((component) => (
                  <li key={component.name}>
                    <strong>{component.name}</strong>
                    <p>{component.description}</p>
                    <span className="about-license-badge">Licensed under the {component.license}</span>
                    <a href={component.repository} target="_blank" rel="noreferrer">
                      {component.repository}
                    </a>
                  </li>
                ))}
              </ul>
              {licenseTexts.map((license) => (
                <LicenseTextBlock key={license.id} license={license} />
              ))}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
