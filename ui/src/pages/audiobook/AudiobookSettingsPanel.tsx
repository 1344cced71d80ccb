// The audiobook page's settings panel: model (with its pop-up list), output
// language, voice, parameters, post-processing and text preprocessing, all of
// them the studio's shared generation settings.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Check, Download, RotateCcw, Volume2, Zap } from "lucide-react";
import { CheckboxControlRow } from "../../controls/CheckboxControlRow";
import { GlassButton } from "../../controls/GlassButton";
import { HelpTip } from "../../controls/HelpTip";
import { LanguageSelect } from "../../controls/LanguageSelect";
import { ModelAvailabilityAnimation, ModelSizeTabs } from "../../controls/ModelAvailability";
import { ParameterControls } from "../../controls/ParameterControls";
import { ParameterSlider } from "../../controls/ParameterSlider";
import { PostProcessingControls } from "../../controls/PostProcessingControls";
import { ScriptEditor } from "../../controls/ScriptEditor";
import { SelectedVoiceCard, VoiceChipRow } from "../../controls/VoiceChoice";
import { selectedNativeVariant, type ModelCatalogEntry } from "../../engine/modelCatalog";
import type { ReadinessResult } from "../../hooks/modelReadiness";
import { useModelSizeLabel } from "../../hooks/modelReadiness";
import { bookModelRows, bookPickerPlacement } from "../../lib/audiobook/modelRows";
import { defaultAppSettings, type AppSettings } from "../../lib/appSettings";
import { needsLegacyChatterboxRuntime, omniLanguageName } from "../../lib/omniVoiceLanguages";
import { defaultGenerationParameters, parameterKeys } from "../../lib/parameters";
import type { PickerRow } from "../../lib/speechModels";
import { engineCards, engineDescriptions, engineDisplayNames } from "../../lib/vocabulary";
import type { AudioBookPageProps } from "../../studio/contract";

const SETTING_DEFAULTS = defaultAppSettings();
const POST_KEYS = [
  "removeSilenceEnabled",
  "silenceDbThreshold",
  "silenceLength",
  "normalizeLoudnessEnabled",
  "normalizationMethod",
  "targetLevel",
] as const;
const TEXT_KEYS = [
  "normalizeWhitespaceEnabled",
  "convertNumbersToWordsEnabled",
  "lowerCaseEnabled",
  "fixDotLettersEnabled",
  "removeReferenceNumbersEnabled",
  "sentencePauseEnabled",
  "sentencePauseSeconds",
  "replacementRules",
] as const;

/** Puts every listed setting back to its default. */
function resetSettings<K extends keyof AppSettings>(keys: readonly K[], change: (key: K, value: AppSettings[K]) => void) {
  for (const key of keys) change(key, SETTING_DEFAULTS[key]);
}

type TextSwitch = Exclude<(typeof TEXT_KEYS)[number], "sentencePauseSeconds" | "replacementRules">;

const TEXT_SWITCHES: readonly [TextSwitch, string, string][] = [
  ["normalizeWhitespaceEnabled", "Normalize Whitespace", "Removes extra spaces and newlines from imported text before generation."],
  ["convertNumbersToWordsEnabled", "Smart Numbers & Dates", "Reads dates, times, currencies, percentages, decimals, and numbers using the selected language."],
  ["lowerCaseEnabled", "Convert to Lowercase", "Normalizes text case, which can make pronunciation more consistent for some models."],
  ["fixDotLettersEnabled", "Fix Dot-Letter Initials", "Improves pronunciation of dotted initials and abbreviations such as A.I."],
  ["removeReferenceNumbersEnabled", "Remove Reference Numbers", "Removes inline citation and reference markers that should not be narrated."],
  ["sentencePauseEnabled", "Sentence Pauses", "Adds an exact pause after each sentence without changing the chapter text."],
];

function PanelSection({ title, action, children }: { title: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="book-settings-section">
      <header>
        <h3>{title}</h3>
        {action}
      </header>
      {children}
    </section>
  );
}

const ResetButton = ({ onClick }: { onClick: () => void }) => (
  <GlassButton onClick={onClick}>
    <RotateCcw size={13} /> Reset
  </GlassButton>
);

function CardIcon({ engine, size = 18 }: { engine: string; size?: number }) {
  const Icon = engineCards.find((card) => card.id === engine)?.icon ?? Volume2;
  return <Icon size={size} aria-hidden="true" />;
}

interface ModelPickerProps {
  props: AudioBookPageProps;
  entry: ModelCatalogEntry | undefined;
}

/** The selected model's card with "Change", and the pop-up list of installed speech engines. */
function BookModelPicker({ props, entry }: ModelPickerProps) {
  const { selectedModel: engine, selectedModelVariant } = props;
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState({ width: 430, left: 18, top: 86 });
  const cardRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const qwen = engine === "qwen3_tts" && entry;
  const name = qwen ? entry.displayName : (engineDisplayNames[engine] ?? engine);
  const description = qwen ? entry.description : (engineDescriptions[engine] ?? "");
  const accent = engineCards.find((card) => card.id === engine)?.accent ?? "blue";
  const rows = open
    ? bookModelRows({
        records: props.downloadedModels,
        models: props.models,
        selectedModel: engine,
        selectedVariant: selectedModelVariant,
        nativeOnly: props.nativeOnly,
      })
    : [];
  const faster = rows.filter((row) => row.fasterAvailable).length;

  useEffect(() => {
    if (!open) return;
    const measure = () => {
      const card = cardRef.current?.getBoundingClientRect();
      if (card) setPlace(bookPickerPlacement(card, { width: window.innerWidth, height: window.innerHeight }));
    };
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (cardRef.current?.contains(target) || listRef.current?.contains(target)) return;
      setOpen(false);
    };
    measure();
    window.addEventListener("resize", measure);
    window.addEventListener("scroll", measure, true);
    window.addEventListener("pointerdown", onDown);
    return () => {
      window.removeEventListener("resize", measure);
      window.removeEventListener("scroll", measure, true);
      window.removeEventListener("pointerdown", onDown);
    };
  }, [open]);

  const choose = (row: PickerRow) => {
    props.onModelChange(row.card.id);
    if (row.modelKey) props.onModelVariantChange(row.modelKey);
    setOpen(false);
    if (!row.downloaded && row.entry) props.onOpenModels(row.entry.modelKey, selectedNativeVariant(row.entry)?.id);
  };

  return (
    <>
      <div className={`book-model-card accent-${accent}`} ref={cardRef}>
        <span className="book-model-icon">
          <CardIcon engine={engine} />
        </span>
        <div className="book-model-text">
          <strong>{name}</strong>
          <small>{description}</small>
        </div>
        <GlassButton onClick={() => setOpen((value) => !value)} aria-expanded={open}>
          Change
        </GlassButton>
      </div>
      {open
        ? createPortal(
            <div className="book-model-list" ref={listRef} role="dialog" aria-label="Choose a model" style={place}>
              <h4>Choose a model</h4>
              {faster > 0 ? (
                <button
                  type="button"
                  className="book-model-faster"
                  onClick={() => {
                    setOpen(false);
                    props.onOpenModels();
                  }}
                >
                  <Zap size={14} />
                  <span>
                    <strong>{faster > 1 ? "Faster model versions are available" : "Faster model version is available"}</strong>
                    <small>Open Model Manager to upgrade.</small>
                  </span>
                </button>
              ) : null}
              {rows.map((row) => (
                <button
                  key={`${row.card.id}:${row.modelKey ?? ""}`}
                  type="button"
                  className={row.selected ? "book-model-row active" : "book-model-row"}
                  onClick={() => choose(row)}
                >
                  <span className={`book-model-icon accent-${row.card.accent}`}>
                    <CardIcon engine={row.card.id} size={16} />
                  </span>
                  <span className="book-model-row-text">
                    <strong>
                      {row.name}
                      {row.card.badge === "NEW" ? <em className="book-badge">NEW</em> : null}
                      {row.fasterAvailable ? <em className="book-badge faster">Faster available</em> : null}
                    </strong>
                    <small>{row.description}</small>
                  </span>
                  <span className="book-model-mark" aria-label={row.selected ? "Selected" : row.downloaded ? "Downloaded" : "Not downloaded"}>
                    {row.selected ? <Check size={15} /> : row.downloaded ? <Check size={15} className="downloaded" /> : <Download size={15} />}
                  </span>
                </button>
              ))}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}

export interface SettingsPanelProps {
  props: AudioBookPageProps;
  entry: ModelCatalogEntry | undefined;
  readiness: ReadinessResult;
}

export function AudiobookSettingsPanel({ props, entry, readiness }: SettingsPanelProps) {
  const { selectedModel: engine, language, voices, selectedVoice, postProcessing: post, preprocessing: text } = props;
  const sizeLabel = useModelSizeLabel(entry);
  const record = props.downloadedModels.find((candidate) => candidate.modelKey === entry?.modelKey);
  const displayName = engineDisplayNames[engine] ?? engine;
  const omni = engine === "omnivoice";

  return (
    <div className="book-settings" aria-label="Audiobook settings">
      <PanelSection title="Model" action={<GlassButton onClick={() => props.onOpenModels()}>Manage</GlassButton>}>
        <BookModelPicker props={props} entry={entry} />
        <ModelSizeTabs entry={entry} record={record} />
        {readiness.pending ? <ModelAvailabilityAnimation /> : null}
        {!readiness.ready && !readiness.pending ? (
          <div className="book-model-missing" role="status">
            <strong>Model Unavailable</strong>
            <p>{readiness.reason ?? `Download ${displayName} to generate audio.`}</p>
            <small>{sizeLabel}</small>
            <GlassButton variant="glassPrimary" onClick={() => props.onOpenModels(entry?.modelKey)}>
              Manage Model
            </GlassButton>
          </div>
        ) : null}
        <div className="book-settings-language">
          <span className="book-settings-label">Output Language</span>
          <LanguageSelect value={language} options={omni ? [] : props.languageOptions} omniVoiceBrowser={omni} onChange={props.onLanguageChange} />
          {omni && !props.languageOptions.some((option) => option.value === language) ? (
            <small className="book-settings-detail">{omniLanguageName(language)}</small>
          ) : null}
          {engine === "chatterbox_multilingual" && needsLegacyChatterboxRuntime(language) ? (
            <p className="book-settings-alert">This language requires the legacy Python runtime and original Chatterbox Multilingual model.</p>
          ) : null}
        </div>
      </PanelSection>

      {readiness.ready ? (
        <>
          <PanelSection title="Voice" action={<GlassButton onClick={props.onOpenVoiceLibrary}>Browse All</GlassButton>}>
            <VoiceChipRow voices={voices} selectedVoiceId={selectedVoice?.id ?? ""} onSelect={props.onVoiceChange} onMore={props.onOpenVoiceLibrary} />
            <SelectedVoiceCard
              voice={selectedVoice}
              previewPlaying={props.isVoicePreviewPlaying}
              onPreview={() => props.onPreviewVoice(selectedVoice, engine)}
              onPausePreview={props.onPausePreview}
            />
            <GlassButton className="book-browse-voices" onClick={props.onOpenVoiceLibrary}>
              Browse Voice Library
            </GlassButton>
          </PanelSection>

          <PanelSection
            title="Parameters"
            action={
              <ResetButton
                onClick={() => {
                  const defaults = defaultGenerationParameters(engine);
                  for (const key of parameterKeys) props.onParameterChange(key, defaults[key]);
                }}
              />
            }
          >
            <ParameterControls engine={engine} parameters={props.parameters} onChange={props.onParameterChange} withHelp={false} />
          </PanelSection>

          <PanelSection
            title="Post-Processing"
            action={
<ResetButton onClick={() => resetSettings(POST_KEYS, post.onSettingChange)} />
            }
          >
            <PostProcessingControls
              post={post}
              removeSilenceHelp="Removes silent sections from the generated chapter audio."
              normalizeHelp="Keeps chapter volume consistent. Broadcast is polished for publishing; Simple is faster and lighter."
              choiceClass="book-settings"
            />
          </PanelSection>

          <PanelSection
            title="Text Preprocessing"
            action={
<ResetButton onClick={() => resetSettings(TEXT_KEYS, text.onSettingChange)} />
            }
          >
            {TEXT_SWITCHES.map(([key, label, help]) => (
              <CheckboxControlRow key={key} label={label} helpText={help} checked={text[key]} onChange={(value) => text.onSettingChange(key, value)} />
            ))}
            {text.sentencePauseEnabled ? (
              <ParameterSlider label="Pause Duration" min={0.1} max={3} step={0.1} value={text.sentencePauseSeconds} display={`${text.sentencePauseSeconds.toFixed(1)}s`} onChange={(value) => text.onSettingChange("sentencePauseSeconds", value)} />
            ) : null}
            <div className="book-settings-rules">
              <span className="book-settings-label">
                Sound Word Replacements
                <HelpTip label="Sound Word Replacements help">Replace words or phrases before generation. Add one rule per line using original =&gt; replacement.</HelpTip>
              </span>
              <ScriptEditor
                className="book-settings-rules-editor"
                value={text.replacementRules}
                onChange={(value) => text.onSettingChange("replacementRules", value)}
                placeholder={"AI => A I\nQuenari => Quen ari"}
              />
            </div>
          </PanelSection>
        </>
      ) : null}
    </div>
  );
}
