// The Select & Read page: turn the feature on and off, record and test the two
// global shortcuts, see whether the read shortcut is registered, and choose the
// model, language, voice and parameters that readings use.
import { useCallback, useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import {
  Check,
  ChevronDown,
  ChevronRight,
  Download,
  Keyboard,
  Play,
  RotateCcw,
  SlidersHorizontal,
  Speaker,
  Volume2,
  Zap,
} from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { LanguageSelect } from "../../controls/LanguageSelect";
import { ModelAvailabilityAnimation, ModelSizeTabs } from "../../controls/ModelAvailability";
import { ParameterControls } from "../../controls/ParameterControls";
import { SelectedVoiceCard, VoiceChipRow } from "../../controls/VoiceChoice";
import { useModelSizeLabel } from "../../hooks/modelReadiness";
import { isDesktopApp } from "../../host/core";
import { onSelectAndReadHotkeyStatus, selectAndReadHotkeyStatus, type HotkeyStatus } from "../../host/selectRead";
import { withEngineDefaultsRestored, withParameterChange } from "../../lib/appSettings";
import { defaultGenerationParameters, type GenerationParameters } from "../../lib/parameters";
import { modelPickerPosition, shortcutStatusBlock, unavailableModelTitle } from "../../lib/selectRead/pageRules";
import { DEFAULT_READ_SHORTCUT, DEFAULT_STOP_SHORTCUT } from "../../lib/selectRead/shortcutRecording";
import { entryForEngine, pickerRows, type PickerRow } from "../../lib/speechModels";
import { engineCards, engineDescriptions, engineDisplayNames } from "../../lib/vocabulary";
import type { SelectReadPageProps } from "../../studio/contract";
import { shallowEqual } from "../../studio/stableProps";
import { ShortcutKeys, TrySelectReadDialog } from "./TrySelectReadDialog";
import { useShortcutRecording, type RecordingTarget } from "./useShortcutRecording";
import "./selectReadPage.css";

export const SELECT_READ_SAMPLE_TEXT =
  "Select any part of this paragraph and let Quenari read it aloud. The same shortcut works in browsers, documents, email, and other applications.";
const STATUS_FIRST_ASK_MS = 200;

function SwitchRow({ label, help, checked, onChange, tooltip }: { label: string; help?: string; checked: boolean; onChange: (value: boolean) => void; tooltip?: string }) {
  const id = useId();
  return (
    <div className="select-read-switch-row" title={tooltip}>
      <span className="select-read-switch-text">
        <label htmlFor={id}>{label}</label>
        {help ? <small>{help}</small> : null}
      </span>
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={checked}
        className={checked ? "select-read-switch on" : "select-read-switch"}
        onClick={() => onChange(!checked)}
      >
        <span />
      </button>
    </div>
  );
}

function Panel({ className, icon, title, children }: { className: string; icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <section className={`select-read-panel ${className}`}>
      <header className="select-read-panel-head">
        {icon}
        <h2>{title}</h2>
      </header>
      {children}
    </section>
  );
}

/**
 * Whether the shortcuts are registered: asked 200 ms after showing, a change
 * or a new registration; then followed through the host's event, which it
 * sends after every registration pass (the only time the status changes). An
 * answer asked for before the latest event is dropped. Each status taken is
 * also reported.
 */
function useHotkeyStatus(
  readShortcut: string,
  stopShortcut: string,
  registrations: number,
  onAnswer: (status: HotkeyStatus) => void,
): HotkeyStatus | null {
  const [status, setStatus] = useState<HotkeyStatus | null>(null);
  const report = useRef(onAnswer);
  report.current = onAnswer;
  const heard = useRef(0);
  const take = useCallback((answer: HotkeyStatus) => {
    // The same answer again keeps the page as it is.
    setStatus((shown) => (shallowEqual(shown, answer) ? shown : answer));
    report.current(answer);
  }, []);

  useEffect(() => {
    if (!isDesktopApp()) return;
    let current = true;
    let unlisten: (() => void) | null = null;
    onSelectAndReadHotkeyStatus((answer) => {
      if (!current) return;
      heard.current += 1;
      take(answer);
    }).then(
      (off) => {
        if (current) unlisten = off;
        else off();
      },
      () => undefined,
    );
    return () => {
      current = false;
      unlisten?.();
    };
  }, [take]);

  useEffect(() => {
    setStatus(null);
    if (!isDesktopApp()) return;
    let current = true;
    const first = setTimeout(() => {
      const before = heard.current;
      const stillCurrent = () => current && heard.current === before;
      selectAndReadHotkeyStatus().then(
        (answer) => stillCurrent() && take(answer),
        () => stillCurrent() && setStatus(null),
      );
    }, STATUS_FIRST_ASK_MS);
    return () => {
      current = false;
      clearTimeout(first);
    };
  }, [readShortcut, stopShortcut, registrations, take]);
  return status;
}

function CardIcon({ engine, size = 18 }: { engine: string; size?: number }) {
  const Icon = engineCards.find((card) => card.id === engine)?.icon ?? Volume2;
  return <Icon size={size} aria-hidden="true" />;
}

export function SelectReadPage(props: SelectReadPageProps) {
  const { settings } = props;
  const set = settings.onSettingChange;
  const engine = settings.selectAndReadModel;
  const variant = settings.selectAndReadModelVariant;
  const enabled = settings.selectAndReadEnabled;
  const readShortcut = settings.selectAndReadReadShortcut;
  const stopShortcut = settings.selectAndReadStopShortcut;

  // Storing a shortcut, even the one already stored, is a new attempt to register it.
  const recording = useShortcutRecording(readShortcut, stopShortcut, (target, shortcut) => {
    set(target === "read" ? "selectAndReadReadShortcut" : "selectAndReadStopShortcut", shortcut);
    props.onRegisterShortcuts();
  });
  const hotkeyStatus = useHotkeyStatus(readShortcut, stopShortcut, props.shortcutRegistrations, props.onHotkeyStatus);
  const block = shortcutStatusBlock(enabled, hotkeyStatus, isDesktopApp(), readShortcut, props.status);

  const entry = entryForEngine(engine, variant);
  const record = props.downloadedModels.find((candidate) => candidate.modelKey === entry?.modelKey);
  const sizeLabel = useModelSizeLabel(entry);
  const modelName = engine === "qwen3_tts" && entry ? entry.displayName : (engineDisplayNames[engine] ?? engine);
  const modelText = engine === "qwen3_tts" && entry ? entry.description : (engineDescriptions[engine] ?? "");
  const ready = props.selectedModelReady;

  const [pickerOpen, setPickerOpen] = useState(false);
  const [pickerAt, setPickerAt] = useState({ top: 24, left: 24 });
  const [tryOpen, setTryOpen] = useState(false);
  const [sample, setSample] = useState(SELECT_READ_SAMPLE_TEXT);
  const cardRef = useRef<HTMLDivElement>(null);
  const pickerRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!pickerOpen) return;
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (cardRef.current?.contains(target) || pickerRef.current?.contains(target)) return;
      setPickerOpen(false);
    };
    window.addEventListener("pointerdown", onDown);
    return () => window.removeEventListener("pointerdown", onDown);
  }, [pickerOpen]);

  const togglePicker = () => {
    const card = cardRef.current?.getBoundingClientRect();
    if (!pickerOpen && card) setPickerAt(modelPickerPosition(card, { width: window.innerWidth, height: window.innerHeight }));
    setPickerOpen(!pickerOpen);
  };

  const rows = useMemo(() => {
    const order = (row: PickerRow) => engineCards.findIndex((card) => card.id === row.card.id);
    return pickerRows({ pinned: [], records: props.downloadedModels, models: props.models, selectedModel: engine, selectedVariant: variant }).sort(
      (a, b) => order(a) - order(b),
    );
  }, [props.downloadedModels, props.models, engine, variant]);

  const chooseRow = (row: PickerRow) => {
    set("selectAndReadModel", row.card.id);
    if (row.modelKey) set("selectAndReadModelVariant", row.modelKey);
    setPickerOpen(false);
    if (!row.downloaded && row.entry) props.onOpenModels(row.entry.modelKey);
  };

  const parameters: GenerationParameters =
    (settings.selectAndReadGenerationDefaultsByModel as Record<string, GenerationParameters | undefined>)[engine] ??
    defaultGenerationParameters(engine);
  const selectedVoice = props.voices.find((voice) => voice.id === settings.selectAndReadVoiceId) ?? props.voices[0] ?? null;

  const shortcutRow = (target: RecordingTarget, shortcut: string, title: string, detail: string) => {
    const active = recording.target === target;
    return (
      <div className={active ? "select-read-shortcut-row recording" : "select-read-shortcut-row"}>
        <ShortcutKeys shortcut={shortcut} />
        <span className="select-read-shortcut-text">
          <strong>{title}</strong>
          <small>{detail}</small>
        </span>
        <GlassButton className={active ? "select-read-record-button recording" : "select-read-record-button"} onClick={() => recording.start(target)}>
          {active ? "Press keys…" : "Change"}
        </GlassButton>
      </div>
    );
  };

  let modelState: ReactNode = null;
  if (props.modelCheckPending) modelState = <ModelAvailabilityAnimation />;
  else if (!ready) {
    const displayName = entry?.displayName ?? engineDisplayNames[engine] ?? engine;
    modelState = (
      <div className="select-read-missing" role="status">
        <Download size={20} aria-hidden="true" />
        <strong>{unavailableModelTitle(props.modelUnavailableReason)}</strong>
        <p>{props.modelUnavailableReason || `Download ${displayName} to use Select & Read.`}</p>
        <small>{sizeLabel}</small>
        <GlassButton variant="glassPrimary" onClick={() => props.onOpenModels(entry?.modelKey)}>
          Manage Model
        </GlassButton>
      </div>
    );
  }

  return (
    <div className="select-read-page">
      <header className="select-read-header">
        <h1>Select & Read</h1>
        <p>Select text in any app, press your shortcut, and Quenari will read it locally using your chosen model and voice.</p>
      </header>

      <div className="select-read-panels">
        <Panel className="select-read-start" icon={<Keyboard size={18} aria-hidden="true" />} title="Get Started">
          <SwitchRow
            label="Enable Select & Read"
            help="Keep Quenari available in the system tray."
            checked={enabled}
            onChange={(value) => set("selectAndReadEnabled", value)}
          />
          {shortcutRow("read", readShortcut, "Read selected text", "Works globally while Quenari is running.")}
          {shortcutRow("stop", stopShortcut, "Stop reading", "Stops generation and current playback.")}
          {recording.error ? <p className="select-read-shortcut-error" role="alert">{recording.error}</p> : null}
          <button
            type="button"
            className="select-read-link"
            onClick={() => {
              recording.end();
              set("selectAndReadReadShortcut", DEFAULT_READ_SHORTCUT);
              set("selectAndReadStopShortcut", DEFAULT_STOP_SHORTCUT);
              props.onRegisterShortcuts();
            }}
          >
            Reset Shortcuts to Defaults
          </button>
          <ol className="select-read-steps">
            <li>Select text in a browser, a document, a text editor, email, or another app.</li>
            <li>
              Press <strong>{readShortcut}</strong> without returning to Quenari.
            </li>
            <li>
              Use <strong>{stopShortcut}</strong> whenever you want to stop.
            </li>
          </ol>
          <GlassButton variant="glassPrimary" className="select-read-try" disabled={!enabled || !ready} onClick={() => setTryOpen(true)}>
            <Play size={14} /> Try Select & Read
          </GlassButton>
          <div className="select-read-status" data-online={block.online}>
            <span className={block.online ? "select-read-dot online" : "select-read-dot"} />
            <span className="select-read-status-text">
              <strong>{block.title}</strong>
              <small>{block.line}</small>
            </span>
          </div>
        </Panel>

        <Panel className="select-read-setup" icon={<Speaker size={18} aria-hidden="true" />} title="Setup">
          <div className="select-read-model-card" ref={cardRef}>
            <span className={`select-read-model-icon accent-${engineCards.find((card) => card.id === engine)?.accent ?? "red"}`}>
              <CardIcon engine={engine} size={20} />
            </span>
            <span className="select-read-model-text">
              <strong>{modelName}</strong>
              <small>{modelText}</small>
            </span>
            <GlassButton onClick={togglePicker} aria-expanded={pickerOpen}>
              Change <ChevronDown size={13} />
            </GlassButton>
          </div>
          <ModelSizeTabs entry={entry} record={record} />
          {modelState}
          {ready ? (
            <>
              <div className="select-read-language-row">
                <div className="select-read-language">
                  <span className="select-read-label">Language</span>
                  <LanguageSelect
                    value={settings.selectAndReadLanguage}
                    options={engine === "omnivoice" ? [] : props.languageOptions}
                    omniVoiceBrowser={engine === "omnivoice"}
                    onChange={(value) => set("selectAndReadLanguage", value)}
                  />
                </div>
                <SwitchRow
                  label="Load Model at App Startup"
                  tooltip="Keep the Select & Read model ready for a faster first response."
                  checked={settings.selectAndReadLoadAtStartup}
                  onChange={(value) => set("selectAndReadLoadAtStartup", value)}
                />
              </div>
              <section className="select-read-section">
                <header>
                  <Volume2 size={15} aria-hidden="true" />
                  <h3>Voice</h3>
                  <GlassButton onClick={props.onOpenVoiceLibrary}>Browse All</GlassButton>
                </header>
                <VoiceChipRow
                  voices={props.voices}
                  selectedVoiceId={settings.selectAndReadVoiceId}
                  onSelect={(id) => set("selectAndReadVoiceId", id)}
                  onMore={props.onOpenVoiceLibrary}
                  avatarClass="star"
                />
                <SelectedVoiceCard
                  voice={selectedVoice}
                  compact
                  previewPlaying={props.isVoicePreviewPlaying}
                  onPreview={() => props.onPreviewVoice(selectedVoice, engine)}
                  onPausePreview={props.onPausePreview}
                />
              </section>
              <section className="select-read-section">
                <header>
                  <SlidersHorizontal size={15} aria-hidden="true" />
                  <h3>Model Parameters</h3>
                  <GlassButton
                    onClick={() =>
                      set("selectAndReadGenerationDefaultsByModel", withEngineDefaultsRestored(settings.selectAndReadGenerationDefaultsByModel, engine))
                    }
                  >
                    <RotateCcw size={13} /> Reset
                  </GlassButton>
                </header>
                <ParameterControls
                  engine={engine}
                  parameters={parameters}
                  onChange={(key, value) =>
                    set("selectAndReadGenerationDefaultsByModel", withParameterChange(settings.selectAndReadGenerationDefaultsByModel, engine, key, value))
                  }
                />
              </section>
              <SwitchRow
                label="Smart Numbers & Dates"
                help="Read decimals, dates, currencies and percentages naturally."
                checked={settings.selectAndReadSmartNumbers}
                onChange={(value) => set("selectAndReadSmartNumbers", value)}
              />
              <SwitchRow
                label="Queue Readings"
                help="Add each shortcut selection to the queue and read them in order."
                checked={settings.selectAndReadQueueEnabled}
                onChange={(value) => set("selectAndReadQueueEnabled", value)}
              />
            </>
          ) : null}
        </Panel>
      </div>

      <p className="select-read-note">Selections in applications running as another user or inside a sandbox may not reach Quenari.</p>

      {pickerOpen
        ? createPortal(
            <div ref={pickerRef} className="select-read-model-picker" style={{ top: pickerAt.top, left: pickerAt.left }}>
              <h3>Choose a model</h3>
              {rows.some((row) => row.fasterAvailable) ? (
                <button type="button" className="select-read-picker-notice" onClick={() => (setPickerOpen(false), props.onOpenModels())}>
                  <Zap size={14} />
                  <span>
                    <strong>Faster model versions are available</strong>
                    <small>Open Model Manager to upgrade.</small>
                  </span>
                </button>
              ) : null}
              <div role="listbox" aria-label="Select & Read models">
                {rows.map((row) => (
                  <button
                    key={`${row.card.id}:${row.modelKey ?? ""}`}
                    type="button"
                    role="option"
                    aria-selected={row.selected}
                    className={row.selected ? "select-read-picker-row selected" : "select-read-picker-row"}
                    onClick={() => chooseRow(row)}
                  >
                    <span className={`select-read-model-icon accent-${row.card.accent}`}>
                      <CardIcon engine={row.card.id} />
                    </span>
                    <span className="select-read-model-text">
                      <strong>
                        {row.name}
                        {row.card.badge === "NEW" ? <em>NEW</em> : null}
                        {row.fasterAvailable ? <em className="faster">Faster available</em> : null}
                      </strong>
                      <small>{row.description}</small>
                    </span>
                    {row.selected ? <Check size={15} /> : row.downloaded ? <ChevronRight size={15} /> : <Download size={14} aria-label="Not downloaded" />}
                  </button>
                ))}
              </div>
            </div>,
            document.body,
          )
        : null}

      {tryOpen ? (
        <TrySelectReadDialog
          readShortcut={readShortcut}
          stopShortcut={stopShortcut}
          enabled={enabled}
          text={sample}
          onTextChange={setSample}
          onRead={() => props.onReadTest(sample)}
          onStop={props.onStop}
          onClose={() => setTryOpen(false)}
        />
      ) : null}
    </div>
  );
}
