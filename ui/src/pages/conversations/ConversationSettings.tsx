import { useState } from "react";
import { Minus, Plus, RotateCcw, Wand2 } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { LanguageFlag, LanguageSelect } from "../../controls/LanguageSelect";
import { ModelAvailabilityAnimation } from "../../controls/ModelAvailability";
import { ParameterControls } from "../../controls/ParameterControls";
import { SpeechModelPicker } from "../../controls/SpeechModelPicker";
import type { ModelCatalogEntry } from "../../engine/catalogTypes";
import type { VoiceInfo } from "../../engine/types";
import type { ReadinessResult } from "../../hooks/modelReadiness";
import { MAX_CONVERSATION_SPEAKERS, type Speaker } from "../../lib/conversations/conversationScript";
import { languageDisplayName } from "../../lib/languages";
import { needsLegacyChatterboxRuntime } from "../../lib/omniVoiceLanguages";
import { defaultGenerationParameters, parameterKeys, parameterSummary } from "../../lib/parameters";
import { engineDisplayNames } from "../../lib/vocabulary";
import type { ConversationsPageProps } from "../../studio/contract";

export interface ConversationSettingsProps {
  page: ConversationsPageProps;
  entry: ModelCatalogEntry | undefined;
  readiness: ReadinessResult;
  sizeLabel: string;
  speakers: Speaker[];
  onSpeakersChange: (speakers: Speaker[]) => void;
}

/** The conversation page's side panel: model, parameters, language and the speakers with their voices. */
export function ConversationSettings({ page, entry, readiness, sizeLabel, speakers, onSpeakersChange }: ConversationSettingsProps) {
  const { selectedModel: engine, voices } = page;
  const [showSettings, setShowSettings] = useState(false);
  const displayName = engineDisplayNames[engine] ?? engine;
  const fallbackVoice = page.defaultVoice?.id || voices[0]?.id || "";

  const update = (id: string, change: Partial<Speaker>) =>
    onSpeakersChange(speakers.map((speaker) => (speaker.id === id ? { ...speaker, ...change } : speaker)));

  const add = () => {
    if (speakers.length >= MAX_CONVERSATION_SPEAKERS) {
      page.onStatus(`Conversations support up to ${MAX_CONVERSATION_SPEAKERS} speakers.`);
      return;
    }
    onSpeakersChange([...speakers, { id: `speaker-${Date.now()}`, name: `Speaker ${speakers.length + 1}`, voiceId: fallbackVoice }]);
  };

  return (
    <aside className="conversation-side">
      <section className="conversation-panel">
        <header className="conversation-panel-head">
          <h3>Model</h3>
        </header>
        <SpeechModelPicker
          models={page.models}
          resources={page.resources}
          downloadedModels={page.downloadedModels}
          selectedModel={engine}
          selectedModelVariant={page.selectedModelVariant}
          onModelChange={page.onModelChange}
          onModelVariantChange={page.onModelVariantChange}
          onLanguageChange={page.onLanguageChange}
          onOpenModels={page.onOpenModels}
        />
        {readiness.pending ? <ModelAvailabilityAnimation /> : null}
        {!readiness.pending && !readiness.ready ? (
          <div className="inspector-missing" role="status">
            <strong>Model Unavailable</strong>
            <p>{readiness.reason ?? `Download ${displayName} to generate audio.`}</p>
            <small>{sizeLabel}</small>
            <GlassButton variant="glassPrimary" onClick={() => page.onOpenModels()}>
              Download Model
            </GlassButton>
          </div>
        ) : null}
        {readiness.ready ? (
          <>
            <GlassButton className="conversation-settings-toggle" onClick={() => setShowSettings((shown) => !shown)}>
              {showSettings ? "Hide Settings" : "Show Settings"}
            </GlassButton>
            {showSettings ? (
              <div className="conversation-parameters">
                <header className="conversation-panel-head">
                  <h4>Parameters</h4>
                  <GlassButton
                    onClick={() => {
                      const defaults = defaultGenerationParameters(engine);
                      for (const key of parameterKeys) page.onParameterChange(key, defaults[key]);
                    }}
                  >
                    <RotateCcw size={13} /> Reset
                  </GlassButton>
                </header>
                <ParameterControls engine={engine} parameters={page.parameters} onChange={page.onParameterChange} />
                <dl className="conversation-summary">
                  <dt>Quality</dt>
                  <dd>{entry?.qualityProfile || "Local"}</dd>
                  <dt>Active</dt>
                  <dd>{parameterSummary(engine, page.parameters)}</dd>
                </dl>
              </div>
            ) : null}
          </>
        ) : null}
        <div className="conversation-language">
          <span className="inspector-label">Language</span>
          <LanguageSelect
            value={page.selectedLanguage}
            options={engine === "omnivoice" ? [] : page.languageOptions}
            omniVoiceBrowser={engine === "omnivoice"}
            onChange={page.onLanguageChange}
          />
          {engine === "chatterbox_multilingual" && needsLegacyChatterboxRuntime(page.selectedLanguage) ? (
            <p className="inspector-alert">This language requires the legacy Python runtime and original Chatterbox Multilingual model.</p>
          ) : null}
        </div>
      </section>

      <section className="conversation-panel" data-tour="conversation-speakers">
        <header className="conversation-panel-head">
          <h3>Speakers</h3>
          <GlassButton disabled={speakers.length >= MAX_CONVERSATION_SPEAKERS} onClick={add}>
            <Plus size={13} /> Add
          </GlassButton>
        </header>
        <div className="conversation-speakers">
          {speakers.map((speaker) => {
            const voice: VoiceInfo | undefined = voices.find((candidate) => candidate.id === speaker.voiceId);
            const language = voice ? String(voice.language ?? "") : page.selectedLanguage;
            return (
              <div className="conversation-speaker" key={speaker.id}>
                <div className="conversation-speaker-row">
                  <input
                    aria-label="Speaker name"
                    value={speaker.name}
                    onChange={(event) => update(speaker.id, { name: event.target.value })}
                  />
                  <button
                    type="button"
                    className="conversation-remove"
                    aria-label="Remove speaker"
                    disabled={speakers.length <= 1}
                    onClick={() => onSpeakersChange(speakers.filter((candidate) => candidate.id !== speaker.id))}
                  >
                    <Minus size={13} />
                  </button>
                </div>
                <GlassButton
                  className="conversation-voice"
                  onClick={() => page.onOpenVoiceLibrary(speaker.voiceId, (chosen) => update(speaker.id, { voiceId: chosen.id }))}
                >
                  <Wand2 size={13} /> {voice ? String(voice.name ?? voice.id) : "Select Voice"}
                </GlassButton>
                <small className="conversation-voice-meta">
                  {typeof voice?.gender === "string" && voice.gender ? voice.gender : "Voice"} · <LanguageFlag value={language} />{" "}
                  {languageDisplayName(language)}
                </small>
              </div>
            );
          })}
        </div>
      </section>
    </aside>
  );
}
