import { useState } from "react";
import { Gauge } from "lucide-react";
import { GlassButton } from "../controls/GlassButton";
import { localBackend } from "../engine/localBackend";
import { formatStorageSize } from "../lib/export/exportNaming";
import { hasGpu, loadTone, memoryTone, resourcePercents } from "../lib/resources";
import { activeModelLabel, engineDisplayNames } from "../lib/vocabulary";
import type { ResourceMonitorDialogProps } from "../studio/contract";
import { Modal } from "./Modal";

function Panel({ label, tone, figure, percent, note }: { label: string; tone: string; figure: string; percent?: number; note: string }) {
  return (
    <section className="resource-panel">
      <span className="resource-panel-label">{label}</span>
      <strong className="resource-panel-figure">{figure}</strong>
      {percent === undefined ? null : (
        <span className={`resource-meter tone-${tone}`} aria-hidden="true">
          <span style={{ width: `${percent}%` }} />
        </span>
      )}
      <p>{note}</p>
    </section>
  );
}

/** "Resource Manager": the machine's load, the engine's memory, and the loaded model with its unload. */
export function ResourceMonitorDialog({ models, selectedModel, resources, onClose }: ResourceMonitorDialogProps) {
  const [unloading, setUnloading] = useState(false);
  const percents = resources ? resourcePercents(resources) : null;
  const gpu = resources ? hasGpu(resources) : false;
  const active = resources?.active_model ?? null;
  const selected = models.find((model) => model.id === selectedModel);
  const size = (bytes: number | null | undefined) => formatStorageSize(bytes);

  const unload = async () => {
    setUnloading(true);
    await localBackend.unloadRuntime().catch(() => undefined);
    setUnloading(false);
  };

  return (
    <Modal
      title="Resource Manager"
      subtitle="Local runtime, memory, and model loading status"
      icon={<Gauge size={18} />}
      onClose={onClose}
      className="resource-dialog"
    >
      <div className="resource-panels">
        <Panel
          label="CPU"
          tone={loadTone(percents?.cpu ?? 0)}
          figure={`${Math.round(percents?.cpu ?? 0)}%`}
          percent={percents?.cpu ?? 0}
          note="Whole-system processor utilization while Quenari is running."
        />
        {gpu ? (
          <Panel
            label="GPU"
            tone={loadTone(percents?.gpu ?? 0)}
            figure={`${Math.round(percents?.gpu ?? 0)}%`}
            percent={percents?.gpu ?? 0}
            note={resources?.gpu_name || "Dedicated GPU utilization."}
          />
        ) : null}
        <Panel
          label="Process Memory"
          tone={memoryTone(percents?.app ?? 0)}
          figure={size(resources?.process_memory_bytes)}
          percent={percents?.app ?? 0}
          note="Resident memory for the Quenari sidecar process."
        />
        <Panel
          label="System Memory"
          tone={memoryTone(percents?.system ?? 0)}
          figure={`${size(resources?.memory_used_bytes)} / ${size(resources?.memory_total_bytes)}`}
          percent={percents?.system ?? 0}
          note="Whole-system RAM pressure on this machine."
        />
        <Panel
          label="VRAM"
          tone="cool"
          figure={resources?.vram_total_bytes ? `${size(resources.vram_used_bytes)} / ${size(resources.vram_total_bytes)}` : "N/A"}
          percent={percents?.vram ?? 0}
          note={resources?.gpu_name || "No dedicated GPU reading"}
        />
        <section className="resource-panel resource-panel-model">
          <span className="resource-panel-label">Model</span>
          <strong className="resource-panel-figure">{activeModelLabel(active)}</strong>
          <div className="resource-panel-badges">
            <span>{active ? "Loaded" : "Idle"}</span>
            <span>{selected?.available ? "Selected ready" : "Selected missing"}</span>
          </div>
          <p>{active ? "Model is currently resident in memory." : "No model is currently loaded in memory."}</p>
          {active ? (
            <GlassButton disabled={unloading} onClick={() => void unload()}>
              {unloading ? "Unloading..." : "Unload Model & Free VRAM"}
            </GlassButton>
          ) : null}
        </section>
      </div>
      <ul className="resource-engines">
        {models.map((model) => (
          <li key={model.id}>
            <span>{engineDisplayNames[model.id] ?? model.display_name ?? model.id}</span>
            <span className={model.available ? "resource-engine-ready" : "resource-engine-missing"}>
              {model.available ? "Ready" : "Missing"}
            </span>
            <span className="resource-engine-detail">{typeof model.detail === "string" ? model.detail : ""}</span>
          </li>
        ))}
      </ul>
    </Modal>
  );
}
