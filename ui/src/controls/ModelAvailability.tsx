import { useEffect, useState } from "react";
import { Download } from "lucide-react";
import { selectedNativeVariant, setNativeVariant, type ModelCatalogEntry } from "../engine/modelCatalog";
import { isNativeVariantReady, type DownloadedModelRecord } from "../engine/modelDownloads";
import { useVariantChange } from "../hooks/modelReadiness";
import { GlassButton } from "./GlassButton";
import "./modelAvailability.css";

/** The "Model Size" tabs of a model with several native sizes; nothing otherwise. */
export function ModelSizeTabs({ entry, record }: { entry?: ModelCatalogEntry; record?: DownloadedModelRecord }) {
  const [chosen, setChosen] = useState<string | undefined>(() => (entry ? selectedNativeVariant(entry)?.id : undefined));
  useEffect(() => setChosen(entry ? selectedNativeVariant(entry)?.id : undefined), [entry, entry?.modelKey]);
  useVariantChange(entry?.modelKey, setChosen);
  const variants = entry?.nativeModel?.variants ?? [];
  if (!entry || variants.length < 2) return null;
  const current = variants.find((variant) => variant.id === chosen);
  return (
    <div className="model-size-tabs">
      <span className="model-size-label">Model Size</span>
      <div className="model-size-row">
        <div className="model-size-buttons" role="tablist" aria-label="Model Size">
          {variants.map((variant) => (
            <button
              key={variant.id}
              type="button"
              role="tab"
              aria-selected={variant.id === chosen}
              className={variant.id === chosen ? "model-size-tab active" : "model-size-tab"}
              onClick={() => {
                setNativeVariant(entry, variant.id);
                setChosen(variant.id);
              }}
            >
              {variant.label}
              {isNativeVariantReady(entry, record, variant.id) ? null : <Download size={12} aria-label="Not downloaded" />}
            </button>
          ))}
        </div>
        <span className="model-size-description">{current?.description ?? "Choose a size"}</span>
      </div>
    </div>
  );
}

/** A skeleton card shown while a model's availability is checked. */
export function ModelAvailabilityAnimation({ overlay = false }: { overlay?: boolean }) {
  return (
    <div className={overlay ? "model-availability is-overlay" : "model-availability"} role="status" aria-label="Loading model availability">
      <div className="model-availability-head">
        <span className="model-availability-icon" />
        <span className="shimmer-line" />
      </div>
      <span className="shimmer-line" />
      <span className="shimmer-line short" />
      <div className="model-availability-actions">
        <span className="shimmer-line" />
        <span className="shimmer-line" />
      </div>
    </div>
  );
}

export interface ModelDownloadPromptProps {
  model?: DownloadedModelRecord;
  title: string;
  detail: string;
  onDownload: () => void;
  disabled?: boolean;
}

/** A notice for a model a feature needs, with its download button. */
export function ModelDownloadPrompt({ model, title, detail, onDownload, disabled = false }: ModelDownloadPromptProps) {
  const downloading = model?.status === "downloading";
  const label = downloading ? "Downloading..." : model?.status === "failed" ? "Retry Download" : "Download";
  return (
    <div className="model-download-prompt" role="status">
      <div>
        <strong>{title}</strong>
        <p>{detail}</p>
      </div>
      <GlassButton variant="glassPrimary" disabled={downloading || disabled} onClick={onDownload}>
        {label}
      </GlassButton>
    </div>
  );
}
