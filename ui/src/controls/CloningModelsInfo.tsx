import { useState } from "react";
import { Info } from "lucide-react";
import { catalogEntries } from "../engine/modelCatalog";
import { Modal } from "../frame/Modal";
import { engineDisplayNames } from "../lib/vocabulary";
import { GlassButton } from "./GlassButton";

/** The first catalogue entry of every engine that clones from a reference voice. */
export function cloningModelRows() {
  const seen = new Set<string>();
  return catalogEntries.flatMap((entry) => {
    const engine = entry.runtimeEngineId;
    if (!entry.supportsCloning || !engine || seen.has(engine)) return [];
    seen.add(engine);
    return [{ engine, name: engineDisplayNames[engine] ?? entry.displayName, description: entry.description }];
  });
}

/** The banner saying saved clones or designs work as reference voices, with the list of those models. */
export function CloningModelsInfo({ kind, className }: { kind: "clones" | "designs"; className?: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div className={`cloning-models-info${className ? ` ${className}` : ""}`}>
      <Info size={15} />
      <span>
        Voice {kind} can be used as reference voices for{" "}
        <button type="button" className="cloning-models-link" onClick={() => setOpen(true)}>
          Supported Models
        </button>
        .
      </span>
      {open ? (
        <Modal
          title="Supported Cloning Models"
          subtitle="Use your saved voice as a reference with these speech models across the app."
          onClose={() => setOpen(false)}
          closeLabel="Close supported models"
          footer={
            <GlassButton variant="glassPrimary" onClick={() => setOpen(false)}>
              Done
            </GlassButton>
          }
        >
          <ul className="cloning-models-list">
            {cloningModelRows().map((row) => (
              <li key={row.engine}>
                <strong>{row.name}</strong>
                <small>{row.description}</small>
              </li>
            ))}
          </ul>
          <p className="cloning-models-note">Model and language availability depends on your installed runtime and downloads.</p>
        </Modal>
      ) : null}
    </div>
  );
}
