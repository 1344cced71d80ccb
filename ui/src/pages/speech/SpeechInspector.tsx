import type { ReactNode } from "react";
import { RotateCcw } from "lucide-react";
import { CheckboxControlRow } from "../../controls/CheckboxControlRow";
import { GlassButton } from "../../controls/GlassButton";
import { HelpTip } from "../../controls/HelpTip";
import { LanguageSelect } from "../../controls/LanguageSelect";
import { ModelAvailabilityAnimation } from "../../controls/ModelAvailability";
import { ParameterControls } from "../../controls/ParameterControls";
import { ParameterSlider } from "../../controls/ParameterSlider";
import { PostProcessingControls } from "../../controls/PostProcessingControls";
import { ScriptEditor } from "../../controls/ScriptEditor";
import { SpeechModelPicker } from "../../controls/SpeechModelPicker";
import { SelectedVoiceCard, VoiceChipRow } from "../../controls/VoiceChoice";
import { useModelReadiness, useModelSizeLabel } from "../../hooks/modelReadiness";
import { isFrenchLanguage, needsLegacyChatterboxRuntime, omniLanguageName } from "../../lib/omniVoiceLanguages";
import { defaultGenerationParameters, parameterKeys, type GenerationParameters } from "../../lib/parameters";
import { entryForEngine } from "../../lib/speechModels";
import { engineDisplayNames } from "../../lib/vocabulary";
import type { SpeechInspectorProps } from "../../studio/contract";
import { ParameterPresetsMenu } from "./ParameterPresetsMenu";
import "./speechInspector.css";

const POST_DEFAULTS = {
  removeSilenceEnabled: false,
  silenceDbThreshold: -50,
  silenceLength: 0.5,
  normalizeLoudnessEnabled: true,
  normalizationMethod: "ebuR128",
  targetLevel: -24,
} as const;

const TEXT_DEFAULTS = {
  normalizeWhitespaceEnabled: true,
  convertNumbersToWordsEnabled: false,
  lowerCaseEnabled: false,
  fixDotLettersEnabled: true,
  removeReferenceNumbersEnabled: true,
  sentencePauseEnabled: false,
  sentencePauseSeconds: 0.7,
} as const;

const TEXT_ROWS: [keyof typeof TEXT_DEFAULTS, string, string][] = [
  ["normalizeWhitespaceEnabled", "Normalize Whitespace", "Removes extra spaces and newlines from copied text before generation."],
  ["convertNumbersToWordsEnabled", "Smart Numbers & Dates", "Reads dates, times, currencies, percentages, decimals, and numbers using the selected language."],
  ["lowerCaseEnabled", "Convert to Lowercase", "Normalizes text case, which can make pronunciation more consistent for some models."],
  ["fixDotLettersEnabled", "Fix Dot-Letter Initials", "Improves pronunciation of dotted initials and abbreviations such as A.I."],
  ["removeReferenceNumbersEnabled", "Remove Reference Numbers", "Removes inline citation and reference markers that should not be spoken."],
  ["sentencePauseEnabled", "Sentence Pauses", "Adds an exact pause after each sentence without changing the text in your editor."],
];

function Section({ title, actions, children }: { title: string; actions?: ReactNode; children: ReactNode }) {
  return (
    <section className="inspector-section">
      <header className="inspector-section-head">
        <h3>{title}</h3>
        {actions ? <div className="inspector-section-actions">{actions}</div> : null}
      </header>
      {children}
    </section>
  );
}

/** The speech page's settings panel: model, language, voice, parameters and the text and audio options. */
export function SpeechInspector(props: SpeechInspectorProps) {
  const { selectedModel: engine, selectedModelVariant, selectedLanguage, voices, selectedVoice } = props;
  const entry = entryForEngine(engine, selectedModelVariant);
  const record = props.downloadedModels.find((candidate) => candidate.modelKey === entry?.modelKey);
  const available = props.models.find((model) => model.id === engine)?.available === true;
  const readiness = useModelReadiness(entry, record, engine, engine === "qwen3_tts" ? selectedModelVariant : undefined, selectedLanguage, {
    fallbackDownloaded: available,
  });
  const sizeLabel = useModelSizeLabel(entry);
  const displayName = engineDisplayNames[engine] ?? engine;
  const french = engine === "pocket_tts" && isFrenchLanguage(selectedLanguage);

  const applyParameters = (values: GenerationParameters) => {
    for (const key of parameterKeys) props.onParameterChange(key, values[key]);
  };
  const { textOptions: text, postProcessing: post } = props;

  let missing = null;
  if (!readiness.ready && !readiness.pending) {
    const runtimeMissing = readiness.downloaded && props.nativeRuntimeMissing;
    const title = !readiness.downloaded ? "Model Not Downloaded" : runtimeMissing ? "Audio Runtime Needed" : "Model Unavailable";
    const runtimeButton =
      readiness.downloaded &&
      (props.nativeRuntimeMissing || engine === "chatterbox" || (french && (readiness.reason ?? "").includes("legacy Python runtime")));
    missing = (
      <div className="inspector-missing" role="status">
        <strong>{title}</strong>
        {!readiness.downloaded ? (
          <>
            <p>{`Download ${displayName} to generate audio.`}</p>
            <small>{sizeLabel}</small>
          </>
        ) : (
          <p>
            {runtimeMissing
              ? "This model is downloaded, but its audio runtime is not installed yet."
              : (readiness.reason ?? "This model cannot be used right now. Check Manage Models for details.")}
          </p>
        )}
        {runtimeButton ? (
          <GlassButton variant="glassPrimary" onClick={props.onOpenRuntimeSetup}>
            {engine === "chatterbox" || french ? "Restore Compatibility Runtime" : "Install Audio Runtime"}
          </GlassButton>
        ) : (
          <GlassButton variant="glassPrimary" onClick={() => props.onOpenModels(entry?.modelKey)}>
            {readiness.downloaded ? "Manage Model" : "Download Model"}
          </GlassButton>
        )}
      </div>
    );
  }

  return (
    <div className="speech-inspector" data-tour="speech-configuration">
      <Section title="Model" actions={<GlassButton onClick={() => props.onOpenModels()}>Manage</GlassButton>}>
        <SpeechModelPicker
          models={props.models}
          resources={props.resources}
          downloadedModels={props.downloadedModels}
          selectedModel={engine}
          selectedModelVariant={selectedModelVariant}
          onModelChange={props.onModelChange}
          onModelVariantChange={props.onModelVariantChange}
          onLanguageChange={props.onLanguageChange}
          onOpenModels={props.onOpenModels}
        />
        {readiness.downloaded ? (
          <div className="inspector-language">
            <span className="inspector-label">Output Language</span>
            <LanguageSelect
              value={selectedLanguage}
              options={engine === "omnivoice" ? [] : props.languageOptions}
              omniVoiceBrowser={engine === "omnivoice"}
              onChange={props.onLanguageChange}
            />
            {engine === "omnivoice" && !props.languageOptions.some((option) => option.value === selectedLanguage) ? (
              <small className="inspector-detail">{omniLanguageName(selectedLanguage)}</small>
            ) : null}
            {engine === "chatterbox_multilingual" && needsLegacyChatterboxRuntime(selectedLanguage) ? (
              <p className="inspector-alert">This language requires the legacy Python runtime and original Chatterbox Multilingual model.</p>
            ) : null}
            {french ? <p className="inspector-alert">French requires the legacy Python runtime and original Pocket TTS French files.</p> : null}
          </div>
        ) : null}
        {readiness.pending ? <ModelAvailabilityAnimation /> : missing}
      </Section>

      {readiness.ready ? (
        <>
          <Section
            title="Voice"
            actions={props.mingDirectionMode ? undefined : <GlassButton onClick={props.onOpenVoiceLibrary}>Browse All</GlassButton>}
          >
            {props.mingDirectionMode ? (
              <p className="inspector-note">Direction mode creates a voice from your instruction; the selected voice is not used.</p>
            ) : (
              <>
                <VoiceChipRow
                  voices={voices}
                  selectedVoiceId={props.selectedVoiceId}
                  onSelect={props.onVoiceChange}
                  onMore={props.onOpenVoiceLibrary}
                />
                <SelectedVoiceCard
                  voice={selectedVoice}
                  previewPlaying={props.isVoicePreviewPlaying}
                  onPreview={() => props.onPreviewVoice(selectedVoice, engine)}
                  onPausePreview={props.onPausePreview}
                />
              </>
            )}
          </Section>

          <Section
            title="Parameters"
            actions={
              <>
                <ParameterPresetsMenu engine={engine} values={props.parameters} onApply={applyParameters} />
                <GlassButton onClick={() => applyParameters(defaultGenerationParameters(engine))}>
                  <RotateCcw size={13} /> Reset
                </GlassButton>
              </>
            }
          >
            <ParameterControls engine={engine} parameters={props.parameters} onChange={props.onParameterChange} />
          </Section>

          <Section
            title="Post-Processing"
            actions={
              <GlassButton
                onClick={() => {
                  for (const [key, value] of Object.entries(POST_DEFAULTS)) post.onSettingChange(key as keyof typeof POST_DEFAULTS, value as never);
                }}
              >
                <RotateCcw size={13} /> Reset
              </GlassButton>
            }
          >
            <PostProcessingControls
              post={post}
              removeSilenceHelp="Removes silent sections from the generated audio."
              normalizeHelp="Makes volume more consistent. Broadcast is polished for publishing; Simple is faster and lighter."
              choiceClass="inspector"
            />
          </Section>

          <Section
            title="Text Preprocessing"
            actions={
              <GlassButton
                onClick={() => {
                  for (const [key, value] of Object.entries(TEXT_DEFAULTS)) text.onSettingChange(key as keyof typeof TEXT_DEFAULTS, value as never);
                  props.onReplacementRulesChange("");
                }}
              >
                <RotateCcw size={13} /> Reset
              </GlassButton>
            }
          >
            {TEXT_ROWS.map(([key, label, help]) => (
              <CheckboxControlRow key={key} label={label} helpText={help} checked={text[key] as boolean} onChange={(value) => text.onSettingChange(key, value)} />
            ))}
            {text.sentencePauseEnabled ? (
              <ParameterSlider label="Pause Duration" min={0.1} max={3} step={0.1} value={text.sentencePauseSeconds} display={`${text.sentencePauseSeconds.toFixed(1)}s`} onChange={(value) => text.onSettingChange("sentencePauseSeconds", value)} />
            ) : null}
            <div className="inspector-rules">
              <span className="inspector-label">
                Sound Word Replacements
                <HelpTip label="Sound Word Replacements help">Replace words or phrases before generation. Add one rule per line using original =&gt; replacement.</HelpTip>
              </span>
              <ScriptEditor
                className="inspector-rules-editor"
                value={props.replacementRules}
                onChange={props.onReplacementRulesChange}
                placeholder={"AI => A I\nQuenari => Quen ari"}
              />
            </div>
          </Section>
        </>
      ) : null}
    </div>
  );
}
