import { ChevronDown, ChevronRight, Globe, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { languageFlagCode, languageSelectLabel, omniLanguageLabel } from "../lib/languages";
import {
  omniLanguageName,
  omniVoiceLanguages,
  omniVoiceSupportTier,
  type LanguageOption,
} from "../lib/omniVoiceLanguages";
import { GlassButton } from "./GlassButton";
import "./controls.css";

export interface LanguageSelectProps {
  value: string;
  options: readonly LanguageOption[];
  onChange: (value: string) => void;
  omniVoiceBrowser?: boolean;
  hideFlagForAll?: boolean;
  className?: string;
}

/** A language's flag as a class-named chip; "global" and "unknown" have their own looks. */
export function LanguageFlag({ value, blank = false }: { value: string; blank?: boolean }) {
  if (blank) return <span className="language-flag flag-none" aria-hidden="true" />;
  const code = languageFlagCode(value);
  return (
    <span
      className={`language-flag flag-${code}`}
      data-code={code === "global" || code === "unknown" ? undefined : code.toUpperCase()}
      aria-hidden="true"
    >
      {code === "global" && <Globe size={12} />}
    </span>
  );
}

type MenuEntry = { kind: "option"; value: string; label: string } | { kind: "browser" };

function optionLabel(option: LanguageOption): string {
  return option.value.trim().toLowerCase() === "auto" ? omniLanguageName(option.value) : option.label;
}

/** The language drop-down of every page, with OmniVoice's full language browser where asked for. */
export function LanguageSelect({
  value,
  options,
  onChange,
  omniVoiceBrowser = false,
  hideFlagForAll = false,
  className,
}: LanguageSelectProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [browserOpen, setBrowserOpen] = useState(false);
  const [search, setSearch] = useState("");
  const rootRef = useRef<HTMLDivElement>(null);

  const selectedLabel = languageSelectLabel(value, options, omniVoiceBrowser);
  const isAll = (candidate: string) => hideFlagForAll && candidate === "All";

  const entries = useMemo<MenuEntry[]>(() => {
    const list: MenuEntry[] = [];
    const [first, ...rest] = options;
    if (first) list.push({ kind: "option", value: first.value, label: optionLabel(first) });
    if (omniVoiceBrowser) {
      list.push({ kind: "browser" });
      if (!options.some((option) => option.value === value)) {
        list.push({ kind: "option", value, label: omniLanguageLabel(value) });
      }
    }
    for (const option of rest) list.push({ kind: "option", value: option.value, label: optionLabel(option) });
    return list;
  }, [options, omniVoiceBrowser, value]);

  useEffect(() => {
    if (!menuOpen) return;
    const onPointerDown = (event: PointerEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("pointerdown", onPointerDown);
    return () => document.removeEventListener("pointerdown", onPointerDown);
  }, [menuOpen]);

  const choose = (next: string) => {
    setMenuOpen(false);
    setBrowserOpen(false);
    setSearch("");
    onChange(next);
  };

  return (
    <div ref={rootRef} className={className ? `language-select ${className}` : "language-select"}>
      <button
        type="button"
        className="language-select-button"
        aria-haspopup="listbox"
        aria-expanded={menuOpen}
        onClick={() => setMenuOpen((open) => !open)}
      >
        {!isAll(value) && <LanguageFlag value={value} />}
        <span className="language-select-label">{selectedLabel}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {menuOpen && (
        <ul className="language-select-menu" role="listbox">
          {entries.map((entry) =>
            entry.kind === "browser" ? (
              <li
                key="browser"
                role="option"
                aria-selected={false}
                className="language-select-entry is-browser"
                onClick={() => {
                  setMenuOpen(false);
                  setBrowserOpen(true);
                }}
              >
                <LanguageFlag value="auto" />
                <span>Other Languages</span>
                <ChevronRight size={14} aria-hidden="true" />
              </li>
            ) : (
              <li
                key={`option-${entry.value}`}
                role="option"
                aria-selected={entry.value === value}
                className={entry.value === value ? "language-select-entry is-selected" : "language-select-entry"}
                onClick={() => choose(entry.value)}
              >
                <LanguageFlag value={entry.value} blank={isAll(entry.value)} />
                <span>{entry.label}</span>
              </li>
            ),
          )}
        </ul>
      )}
      {browserOpen && (
        <OmniVoiceLanguageBrowser
          value={value}
          search={search}
          onSearchChange={setSearch}
          onChoose={choose}
          onClose={() => {
            setBrowserOpen(false);
            setSearch("");
          }}
        />
      )}
    </div>
  );
}

interface BrowserProps {
  value: string;
  search: string;
  onSearchChange: (text: string) => void;
  onChoose: (value: string) => void;
  onClose: () => void;
}

function OmniVoiceLanguageBrowser({ value, search, onSearchChange, onChoose, onClose }: BrowserProps) {
  const needle = search.trim().toLowerCase();
  const matches = omniVoiceLanguages.filter(
    (entry) => !needle || `${entry.name} ${entry.code} ${entry.iso6393}`.toLowerCase().includes(needle),
  );

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [onClose]);

  return createPortal(
    <div className="omni-language-backdrop" onPointerDown={(event) => event.target === event.currentTarget && onClose()}>
      <div className="omni-language-browser" role="dialog" aria-modal="true" aria-labelledby="omni-language-title">
        <header className="omni-language-header">
          <div>
            <h2 id="omni-language-title">OmniVoice Languages</h2>
            <p>Choose a language or accent source for OmniVoice.</p>
          </div>
          <GlassButton variant="glassIcon" aria-label="Close" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </GlassButton>
        </header>
        <input
          className="omni-language-search"
          type="search"
          autoFocus
          aria-label="Search languages"
          placeholder="Search language or code..."
          value={search}
          onChange={(event) => onSearchChange(event.target.value)}
        />
        <button
          type="button"
          className={value === "auto" ? "omni-language-auto is-active" : "omni-language-auto"}
          onClick={() => onChoose("auto")}
        >
          <span className="omni-language-auto-badge">AUTO</span>
          <span className="omni-language-auto-title">Automatic</span>
          <span className="omni-language-auto-text">Let OmniVoice detect the language and keep all accents available.</span>
        </button>
        <div className="omni-language-grid">
          {matches.map((entry) => {
            const tier = omniVoiceSupportTier(entry);
            return (
              <button
                key={entry.code}
                type="button"
                className={entry.code === value ? "omni-language-card is-active" : "omni-language-card"}
                onClick={() => onChoose(entry.code)}
              >
                <span className="omni-language-rank">#{entry.rank}</span>
                <LanguageFlag value={entry.name} />
                <span className="omni-language-name">{entry.name}</span>
                <span className={`omni-language-tier tier-${tier.toLowerCase()}`}>{tier}</span>
                <span className="omni-language-star" aria-hidden="true">
                  ☆
                </span>
              </button>
            );
          })}
        </div>
      </div>
    </div>,
    document.body,
  );
}
