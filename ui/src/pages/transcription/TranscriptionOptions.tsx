import { useEffect, useId, useState } from "react";
import { ChevronDown, Users } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { ModelDownloadPrompt } from "../../controls/ModelAvailability";
import { catalogByKey, selectedNativeVariant } from "../../engine/modelCatalog";
import { isModelDownloaded, type DownloadedModelRecord } from "../../engine/modelDownloads";
import { DIARIZATION_MODEL, recordOf } from "../../lib/transcript/transcriptionModels";
import { defaultVadSettings, vadFieldSpecs, withVadField, type VadField, type VadSettings } from "../../lib/transcript/vad";

interface VadProps {
  settings: VadSettings;
  onChange: (settings: VadSettings) => void;
  disabled?: boolean;
}

function VadNumberField({ field, settings, onChange, disabled }: VadProps & { field: VadField }) {
  const spec = vadFieldSpecs.find((candidate) => candidate.key === field)!;
  const value = settings[field];
  const shown = value === null ? "" : String(value);
  const [draft, setDraft] = useState(shown);
  useEffect(() => setDraft(shown), [shown]);
  const id = useId();
  return (
    <label className="vad-field" htmlFor={id}>
      <span className="vad-field-label">{spec.label}</span>
      <span className="vad-field-input">
        <input
          id={id}
          type="number"
          min={spec.min}
          max={spec.max}
          step={spec.step}
          placeholder={spec.placeholder}
          value={draft}
          disabled={disabled}
          onChange={(event) => {
            setDraft(event.target.value);
            if (event.target.value.trim() !== "") {
              const next = withVadField(settings, field, event.target.value);
              if (next !== settings) onChange(next);
            }
          }}
          onBlur={() => {
            const next = withVadField(settings, field, draft);
            if (next !== settings) onChange(next);
            else setDraft(shown);
          }}
        />
        {spec.unit ? <em>{spec.unit}</em> : null}
      </span>
      <small>{spec.hint}</small>
    </label>
  );
}

/** The five voice-activity numbers in a collapsible section, with a reset. */
export function VadSettingsPanel({ settings, onChange, disabled }: VadProps) {
  return (
    <details className="vad-settings">
      <summary>
        VAD settings <ChevronDown size={14} aria-hidden="true" />
      </summary>
      <div className="vad-settings-grid">
        {vadFieldSpecs.map((spec) => (
          <VadNumberField key={spec.key} field={spec.key} settings={settings} onChange={onChange} disabled={disabled} />
        ))}
      </div>
      <GlassButton disabled={disabled} onClick={() => onChange({ ...defaultVadSettings, enabled: true })}>
        Reset to defaults
      </GlassButton>
    </details>
  );
}

/** The Silero VAD switch of the transcription page, with its settings while on. */
export function VadToggleBlock({ settings, onChange, disabled }: VadProps) {
  const id = useId();
  return (
    <div className="transcription-option">
      <div className="transcription-option-row">
        <input
          id={id}
          type="checkbox"
          checked={settings.enabled}
          disabled={disabled}
          onChange={(event) => onChange({ ...settings, enabled: event.target.checked })}
        />
        <label htmlFor={id}>
          <strong>Voice activity detection (Silero VAD)</strong>
          <small>
            Skips silence and starts a new line at each pause, for cleaner sentences and subtitle timing. The 1 MB VAD model
            downloads on first use.
          </small>
        </label>
      </div>
      {settings.enabled ? <VadSettingsPanel settings={settings} onChange={onChange} disabled={disabled} /> : null}
    </div>
  );
}

/** The diarization model's record and whether its chosen size is present. */
export function diarizationState(models: readonly DownloadedModelRecord[]) {
  const entry = catalogByKey[DIARIZATION_MODEL];
  const record = recordOf(models, DIARIZATION_MODEL);
  return {
    record,
    downloaded: entry ? isModelDownloaded(entry, record) : record?.status === "downloaded",
    variantLabel: entry ? (selectedNativeVariant(entry)?.label ?? "selected") : "selected",
  };
}

export interface SpeakerIdentificationBlockProps {
  enabled: boolean;
  onChange: (enabled: boolean) => void;
  models: readonly DownloadedModelRecord[];
  onDownload: (modelKey: string) => void;
  disabled?: boolean;
  showDownloadNotice?: boolean;
  detail?: string;
}

/** "Identify speakers (up to 4)" and, when Sortformer is missing, its download prompt. */
export function SpeakerIdentificationBlock({
  enabled,
  onChange,
  models,
  onDownload,
  disabled,
  showDownloadNotice = true,
  detail,
}: SpeakerIdentificationBlockProps) {
  const id = useId();
  const diarization = diarizationState(models);
  return (
    <div className="transcription-option">
      <div className="transcription-option-row">
        <input id={id} type="checkbox" checked={enabled} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
        <label htmlFor={id}>
          <strong>
            <Users size={14} aria-hidden="true" /> Identify speakers (up to 4)
          </strong>
          {detail ? <small>{detail}</small> : null}
        </label>
      </div>
      {enabled && showDownloadNotice && !diarization.downloaded ? (
        <ModelDownloadPrompt
          model={diarization.record}
          title="Sortformer is required"
          detail={`Download the ${diarization.variantLabel} Sortformer model before transcribing.`}
          onDownload={() => onDownload(DIARIZATION_MODEL)}
        />
      ) : null}
    </div>
  );
}
