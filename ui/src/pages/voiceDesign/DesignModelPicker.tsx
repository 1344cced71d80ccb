import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Check, ChevronRight, Download, Wand2 } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { catalogByKey } from "../../engine/modelCatalog";
import { isModelDownloaded, type DownloadedModelRecord } from "../../engine/modelDownloads";
import { designModels } from "../../lib/voiceDesign/designCatalog";
import { designModelPopoverPlacement } from "../../lib/voiceDesign/modelPopover";
import "../../controls/speechModelPicker.css";

export interface DesignModelPickerProps {
  modelKey: string;
  downloadedModels: readonly DownloadedModelRecord[];
  disabled: boolean;
  onChange: (modelKey: string) => void;
}

/** The chosen design model as a hero with "Change", which opens the list of the three design models. */
export function DesignModelPicker({ modelKey, downloadedModels, disabled, onChange }: DesignModelPickerProps) {
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState({ left: 18, top: 18, width: 390 });
  const heroRef = useRef<HTMLDivElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);
  const entry = catalogByKey[modelKey];

  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const hero = heroRef.current?.getBoundingClientRect();
      if (hero) setPlacement(designModelPopoverPlacement(hero, { width: window.innerWidth, height: window.innerHeight }));
    };
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!popoverRef.current?.contains(target) && !heroRef.current?.contains(target)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && setOpen(false);
    document.addEventListener("pointerdown", onPointer);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);

  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  const choose = (key: string) => {
    setOpen(false);
    onChange(key);
  };

  return (
    <div className="speech-model-picker design-model-picker">
      <div className="model-hero" ref={heroRef}>
        <span className="model-hero-icon">
          <Wand2 size={20} aria-hidden="true" />
        </span>
        <span className="model-hero-text">
          <strong>{entry?.displayName ?? modelKey}</strong>
          <small>{entry?.description ?? ""}</small>
        </span>
        <GlassButton disabled={disabled} aria-expanded={open} onClick={() => setOpen(!open)}>
          Change
        </GlassButton>
      </div>
      {open
        ? createPortal(
            <div ref={popoverRef} className="model-picker-popover" style={placement}>
              <header className="model-picker-list-head">
                <h3>Choose a model</h3>
              </header>
              <div className="model-picker-rows" role="listbox" aria-label="Voice design models">
                {designModels.map(({ key }) => {
                  const candidate = catalogByKey[key];
                  const current = key === modelKey;
                  const downloaded = isModelDownloaded(candidate, downloadedModels.find((record) => record.modelKey === key));
                  return (
                    <div
                      key={key}
                      role="option"
                      tabIndex={0}
                      aria-selected={current}
                      className={`model-picker-row${current ? " selected" : ""}`}
                      onClick={() => choose(key)}
                      onKeyDown={(event) => {
                        if (event.key !== "Enter" && event.key !== " ") return;
                        event.preventDefault();
                        choose(key);
                      }}
                    >
                      <span className="model-picker-icon">
                        <Wand2 size={16} aria-hidden="true" />
                      </span>
                      <span className="model-picker-text">
                        <strong>{candidate?.displayName ?? key}</strong>
                        <small>{candidate?.description ?? ""}</small>
                      </span>
                      <span className="model-picker-state">
                        {current ? <Check size={15} /> : downloaded ? <ChevronRight size={15} /> : <Download size={14} aria-label="Not downloaded" />}
                      </span>
                    </div>
                  );
                })}
              </div>
            </div>,
            document.body,
          )
        : null}
    </div>
  );
}
