import { useCallback, useEffect, useId, useState, type ReactNode } from "react";
import { ChevronDown, Users } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { ModelDownloadPrompt } from "../../controls/ModelAvailability";
import { catalogByKey, selectedNativeVariant } from "../../engine/modelCatalog";
import { isModelDownloaded, type DownloadedModelRecord } from "../../engine/modelDownloads";
import { DIARIZATION_MODEL, recordOf } from "../../lib/transcript/transcriptionModels";
import {
  defaultVadSettings,
  readVadSettings,
  vadFieldSpecs,
  withVadField,
  writeVadSettings,
  type VadField,
  type VadSettings,
} from "../../lib/transcript/vad";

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
function VadSettingsPanel({ settings, onChange, disabled }: VadProps) {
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

/** The voice-activity settings as stored, with a change that stores them. */
export function useVadSettings(): [VadSettings, (settings: VadSettings) => void] {
  const [vad, setVad] = useState<VadSettings>(readVadSettings);
  const change = useCallback((settings: VadSettings) => {
    setVad(settings);
    writeVadSettings(settings);
  }, []);
  return [vad, change];
}

export interface OptionToggleProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  title: ReactNode;
  detail?: ReactNode;
  /** Shown under the switch, e.g. its settings or a download prompt. */
  children?: ReactNode;
}

/** One switchable option of a transcription: a checkbox with its title and explanation. */
export function OptionToggle({ checked, onChange, disabled, title, detail, children }: OptionToggleProps) {
  const id = useId();
  return (
    <div className="transcription-option">
      <div className="transcription-option-row">
        <input id={id} type="checkbox" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
        <label htmlFor={id}>
          <strong>{title}</strong>
          {detail ? <small>{detail}</small> : null}
        </label>
      </div>
      {children}
    </div>
  );
}

/** The voice-activity switch, with its settings while on. */
export function VadToggleBlock({
  settings,
  onChange,
  disabled,
  title = "Voice activity detection (Silero VAD)",
  detail = "Skips silence and starts a new line at each pause, for cleaner sentences and subtitle timing. The 1 MB VAD model downloads on first use.",
}: VadProps & { title?: string; detail?: string }) {
  return (
    <OptionToggle
      checked={settings.enabled}
      disabled={disabled}
      onChange={(enabled) => onChange({ ...settings, enabled })}
      title={title}
      detail={detail}
    >
      {settings.enabled ? <VadSettingsPanel settings={settings} onChange={onChange} disabled={disabled} /> : null}
    </OptionToggle>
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
  const diarization = diarizationState(models);
  return (
    <OptionToggle
      checked={enabled}
      disabled={disabled}
      onChange={onChange}
      title={
        <>
          <Users size={14} aria-hidden="true" /> Identify speakers (up to 4)
        </>
      }
      detail={detail}
    >
      {enabled && showDownloadNotice && !diarization.downloaded ? (
        <ModelDownloadPrompt
          model={diarization.record}
          title="Sortformer is required"
          detail={`Download the ${diarization.variantLabel} Sortformer model before transcribing.`}
          onDownload={() => onDownload(DIARIZATION_MODEL)}
        />
      ) : null}
    </OptionToggle>
  );
}

export interface LanguageCodeSelectProps {
  value: string;
  codes: readonly string[];
  /** The name shown for a code. */
  label: (code: string) => string;
  disabled?: boolean;
  onChange: (code: string) => void;
}

/** A choice among language codes, shown by name. */
export function LanguageCodeSelect({ value, codes, label, disabled, onChange }: LanguageCodeSelectProps) {
  return (
    <select className="field-select" value={value} disabled={disabled} onChange={(event) => onChange(event.target.value)}>
      {codes.map((code) => (
        <option key={code} value={code}>
          {label(code)}
        </option>
      ))}
    </select>
  );
}
