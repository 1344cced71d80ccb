import { useState } from "react";
import { createPortal } from "react-dom";
import { Bookmark, RefreshCw, Trash2, X } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import {
  presetsForEngine,
  readParameterPresets,
  withNewPreset,
  writeParameterPresets,
  type ParameterPreset,
} from "../../lib/parameterPresets";
import type { GenerationParameters } from "../../lib/parameters";
import "../../frame/modal.css";

export interface ParameterPresetsMenuProps {
  engine: string;
  values: GenerationParameters;
  onApply: (values: GenerationParameters) => void;
}

/** The "Presets" button and its dialog: save, apply, update and delete named parameter sets. */
export function ParameterPresetsMenu({ engine, values, onApply }: ParameterPresetsMenuProps) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const [presets, setPresets] = useState<ParameterPreset[]>([]);

  const store = (next: ParameterPreset[]) => {
    setPresets(next);
    writeParameterPresets(next);
  };

  const save = () => {
    if (!name.trim()) return;
    store(withNewPreset(presets, name, engine, values));
    setName("");
  };

  const shown = presetsForEngine(presets, engine);
  return (
    <>
      <GlassButton
        onClick={() => {
          setPresets(readParameterPresets());
          setOpen(true);
        }}
      >
        <Bookmark size={13} /> Presets
      </GlassButton>
      {open
        ? createPortal(
        <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && setOpen(false)}>
          <div className="modal-card presets-dialog" role="dialog" aria-modal="true" aria-label="Parameter Presets">
            <header className="modal-header">
              <div className="modal-heading">
                <h2>Parameter Presets</h2>
                <p>Save and reuse parameter combinations for this model.</p>
              </div>
              <button type="button" className="modal-close" aria-label="Close parameter presets" onClick={() => setOpen(false)}>
                <X size={16} />
              </button>
            </header>
            <div className="modal-body">
              <div className="presets-save">
                <input
                  placeholder="Preset name"
                  value={name}
                  onChange={(event) => setName(event.target.value)}
                  onKeyDown={(event) => event.key === "Enter" && save()}
                />
                <GlassButton variant="glassPrimary" disabled={!name.trim()} onClick={save}>
                  Save Current
                </GlassButton>
              </div>
              {shown.length === 0 ? (
                <p className="presets-empty">No presets saved for this model yet.</p>
              ) : (
                <ul className="presets-list">
                  {shown.map((preset) => (
                    <li key={preset.id}>
                      <span className="presets-name">
                        <strong>{preset.name}</strong>
                        <small>{new Date(preset.createdAt).toLocaleDateString()}</small>
                      </span>
                      <GlassButton
                        title="Apply preset"
                        onClick={() => {
                          onApply({ ...preset.values });
                          setOpen(false);
                        }}
                      >
                        Apply
                      </GlassButton>
                      <GlassButton
                        variant="glassIcon"
                        title="Update with current settings"
                        aria-label="Update with current settings"
                        onClick={() => store(presets.map((item) => (item.id === preset.id ? { ...item, values: { ...values } } : item)))}
                      >
                        <RefreshCw size={13} />
                      </GlassButton>
                      <GlassButton
                        variant="glassIcon"
                        title="Delete preset"
                        aria-label="Delete preset"
                        onClick={() => store(presets.filter((item) => item.id !== preset.id))}
                      >
                        <Trash2 size={13} />
                      </GlassButton>
                    </li>
                  ))}
                </ul>
              )}
            </div>
          </div>
        </div>,
            document.body,
          )
        : null}
    </>
  );
}
