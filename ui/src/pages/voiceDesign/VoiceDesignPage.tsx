import { useEffect, useRef, useState } from "react";
import { Pause, Pencil, Play, Sparkles, Trash2 } from "lucide-react";
import { CloningModelsInfo } from "../../controls/CloningModelsInfo";
import { GenerationResultCard } from "../../controls/GenerationResultCard";
import { GlassButton } from "../../controls/GlassButton";
import { LanguageSelect } from "../../controls/LanguageSelect";
import { ModelAvailabilityAnimation, ModelSizeTabs } from "../../controls/ModelAvailability";
import { ParameterKnob } from "../../controls/ParameterKnob";
import { ParameterSlider } from "../../controls/ParameterSlider";
import { ScriptEditor } from "../../controls/ScriptEditor";
import { backendFetch } from "../../engine/backendFetch";
import { errorMessage } from "../../engine/errors";
import { catalogByKey, selectedNativeVariant } from "../../engine/modelCatalog";
import { localBackend } from "../../engine/localBackend";
import type { AudioItem, TtsRequest, VoiceInfo } from "../../engine/types";
import { setMediaSource } from "../../engine/mediaSource";
import { Modal } from "../../frame/Modal";
import { saveTempAudioFile } from "../../host/bridge";
import { useJobState } from "../../hooks/useJobState";
import { useModelReadiness, useModelSizeLabel } from "../../hooks/modelReadiness";
import { useDebouncedStorageWrite } from "../../hooks/useDebouncedStorageWrite";
import { exportAudio } from "../../lib/export/exportAudio";
import { safeStorage } from "../../lib/safeStorage";
import { storageKeys } from "../../lib/storageKeys";
import { estimateGenerationSeconds, modelDescriptor, timingKey } from "../../lib/speech/generationTiming";
import { fileStamp } from "../../lib/voiceClone/referenceSample";
import {
  batchFinishedStatus,
  batchPlan,
  batchRunningStatus,
  nextBatchCandidate,
  readBatchCandidates,
  renderableCandidates,
  skippedCandidates,
  skippedNote,
  tooShortNote,
  tooShortToSave,
  writeBatchCandidates,
  type BatchCandidate,
  type BatchResult,
  type DesignGender,
  type ShortDesign,
} from "../../lib/voiceDesign/designBatch";
import {
  defaultDesignSamples,
  designLanguageCode,
  designModel,
  featuredTemplates,
  MAX_DESIGN_SCRIPT,
  readDesignModel,
  templateScript,
  voiceTemplates,
  type VoiceTemplate,
} from "../../lib/voiceDesign/designCatalog";
import { freeDesignName } from "../../lib/voiceDesign/designNames";
import { plannedSeconds } from "../../lib/voiceDesign/designProgress";
import type { VoiceDesignPageProps } from "../../studio/contract";
import { CloneCreatedDialog, ConfirmDialog } from "../clone/CloneDialogs";
import { BatchCard, BatchResultsDialog, GenderSwitch } from "./DesignBatch";
import { DesignModelPicker } from "./DesignModelPicker";
import { randomSuffix, readSavedDesigns, writeSavedDesigns, type SavedDesign } from "./designLibrary";
import { DesignCancelled, useDesignJob } from "./useDesignJob";
import "./voiceDesign.css";

const DRAFT_DELAY_MS = 300;
const VOICE_DESIGN_TAG = "Voice Design";
const SINGLE_SAVE = "single";

const clip = (text: string) => text.slice(0, MAX_DESIGN_SCRIPT);

function nativeQuantization(key: string): string | undefined {
  const entry = catalogByKey[key];
  const variant = entry ? selectedNativeVariant(entry)?.id : undefined;
  if (key === "voxcpm2" && (variant === "q8_0" || variant === "orig")) return variant;
  if (key === "ming3_tts" && (variant === "q8_0" || variant === "bf16")) return variant;
  return undefined;
}

const withDesignTag = (voice: VoiceInfo): VoiceInfo => {
  const tags = Array.isArray(voice.tags) ? voice.tags.filter((tag): tag is string => typeof tag === "string") : [];
  return { ...voice, tags: tags.some((tag) => tag.toLowerCase() === "voice design") ? tags : [...tags, VOICE_DESIGN_TAG] };
};

interface DesignToSave {
  name: string;
  gender: DesignGender;
  language: string;
  text: string;
  item: AudioItem;
}

/** Designs voices from written descriptions, one or a batch at a time, and keeps the designs the user saves. */
export function VoiceDesignPage(props: VoiceDesignPageProps) {
  const { onStatus, jobs } = props;
  // A running design, its results and the dialogs that show them live in the
  // job store: a design goes on while the user is on another page, and the
  // page shows it on return.
  const [mode, setMode] = useJobState<"single" | "batch">(jobs, "voice-design.mode", "single");
  const [modelKey, setModelKey] = useState(readDesignModel);
  const [language, setLanguage] = useState("English");
  const [selected, setSelected] = useState<VoiceTemplate>(voiceTemplates[0]);
  const [description, setDescription] = useState(voiceTemplates[0].prompt);
  const [script, setScript] = useState(() => clip(safeStorage.getItem(storageKeys.voiceDesignDraft) ?? voiceTemplates[0].sample));
  const [candidates, setCandidates] = useState<BatchCandidate[]>(readBatchCandidates);
  const [batchResults, setBatchResults] = useJobState<BatchResult[]>(jobs, "voice-design.batchResults", []);
  const [batchCount, setBatchCount] = useJobState(jobs, "voice-design.batchCount", 0);
  const [batchOpen, setBatchOpen] = useJobState(jobs, "voice-design.batchOpen", false);
  const [batchSkipped, setBatchSkipped] = useJobState(jobs, "voice-design.batchSkipped", "");
  const [browserOpen, setBrowserOpen] = useState(false);
  const [customSeed, setCustomSeed] = useState(false);
  const [seed, setSeed] = useState(42);
  const [temperature, setTemperature] = useState(0.9);
  const [topP, setTopP] = useState(1);
  const [repetition, setRepetition] = useState(1.05);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [error, setError] = useJobState(jobs, "voice-design.error", "");
  const [result, setResult] = useJobState<AudioItem | null>(jobs, "voice-design.result", null);
  const [resultShown, setResultShown] = useJobState(jobs, "voice-design.resultShown", false);
  const [completedDuration, setCompletedDuration] = useJobState<number | null>(jobs, "voice-design.completedDuration", null);
  const [saveName, setSaveName] = useJobState(jobs, "voice-design.saveName", "");
  const [saveGender, setSaveGender] = useState<DesignGender>(voiceTemplates[0].gender);
  const [savingId, setSavingId] = useState<string | null>(null);
  const [saved, setSaved] = useState<SavedDesign[]>(readSavedDesigns);
  const [readyVoice, setReadyVoice] = useState<VoiceInfo | null>(null);
  const [editing, setEditing] = useState<SavedDesign | null>(null);
  const [deleting, setDeleting] = useState<SavedDesign | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  const audio = useRef<HTMLAudioElement>(null);

  const model = designModel(modelKey);
  const entry = catalogByKey[modelKey];
  const record = props.downloadedModels.find((candidate) => candidate.modelKey === modelKey);
  const code = designLanguageCode(language);
  const requestLanguage = model.engine === "qwen3_tts" ? language : code;
  const readiness = useModelReadiness(entry, record, model.engine, model.engine === "qwen3_tts" ? modelKey : undefined, requestLanguage, {
    mode: "voice_design",
    nativeQuantization: nativeQuantization(modelKey),
  });
  const sizeLabel = useModelSizeLabel(entry);
  const displayName = entry?.displayName ?? modelKey;
  const key = timingKey(model.engine, modelDescriptor(modelKey, record?.runtimeFormat, nativeQuantization(modelKey) ?? record?.quantization), "voice_design", language);
  const run = useDesignJob(onStatus, key, jobs);
  const { busy } = run;

  useDebouncedStorageWrite(storageKeys.voiceDesignDraft, script, DRAFT_DELAY_MS);

  useEffect(() => writeSavedDesigns(saved), [saved]);
  useEffect(() => writeBatchCandidates(candidates), [candidates]);

  const chooseModel = (next: string) => {
    if (busy) return;
    const nextModel = designModel(next);
    if (!nextModel.languages.some(([label]) => label === language)) {
      const untouched = script === templateScript(selected, language) || script === defaultDesignSamples[code];
      if (untouched) setScript(clip(templateScript(selected, "English")));
      setLanguage("English");
    }
    setModelKey(next);
    safeStorage.setItem(storageKeys.voiceDesignModel, next);
    setError("");
  };

  const chooseLanguage = (label: string) => {
    setLanguage(label);
    setScript(clip(templateScript(selected, label)));
  };

  const chooseTemplate = (template: VoiceTemplate) => {
    setSelected(template);
    setDescription(template.prompt);
    setScript(clip(templateScript(template, language)));
    setSaveGender(template.gender);
    setBrowserOpen(false);
  };

  const switchMode = (next: "single" | "batch") => {
    if (busy) return;
    setMode(next);
    setError("");
  };

  const updateCandidate = (id: string, change: Partial<BatchCandidate>) =>
    setCandidates((current) => current.map((candidate) => (candidate.id === id ? { ...candidate, ...change } : candidate)));

  const updateResult = (id: string, change: Partial<BatchCandidate>) =>
    setBatchResults((current) => current.map((entry) => (entry.candidate.id === id ? { ...entry, candidate: { ...entry.candidate, ...change } } : entry)));

  const designRequest = (text: string, voiceDescription: string): TtsRequest & Record<string, unknown> => ({
    engine: model.engine,
    mode: "voice_design",
    native_quantization: nativeQuantization(modelKey),
    text,
    voice_description: voiceDescription,
    language: requestLanguage,
    speed: 1,
    temperature,
    top_p: topP,
    repetition_penalty: repetition,
    seed: customSeed ? seed : undefined,
  });

  const estimateOf = (characters: number) => estimateGenerationSeconds(key, characters);

  const notReadyStatus = () => onStatus(`Download ${displayName} before generating voices.`);

  const fail = (message: string) => {
    setError(message);
    onStatus(message);
  };

  // A run that stopped early; an aborted one (cancelled, or replaced by a newer run) is told elsewhere.
  const runFailed = (failure: unknown, signal: AbortSignal) => {
    if (signal.aborted) return;
    if (failure instanceof DesignCancelled) onStatus("Voice design cancelled.");
    else fail(errorMessage(failure));
  };

  const generate = async () => {
    if (!readiness.ready) return notReadyStatus();
    const estimate = estimateOf(script.trim().length);
    setError("");
    setResult(null);
    setResultShown(true);
    const signal = run.begin({ learning: estimate === null, plan: plannedSeconds(script.trim().length, estimate), startNow: true });
    onStatus("Designing voice...");
    let item: AudioItem | null = null;
    try {
      item = await run.runJob(designRequest(script, description), signal, { index: 0, count: 1, planMinimum: 0 });
      setResult(item);
      setCompletedDuration(run.secondsSinceStart() ?? item.duration_seconds ?? null);
      if (!saveName.trim()) setSaveName(freeDesignName(`${selected.title} ${saved.length + 1}`, saved.map((design) => design.name)));
      props.onGenerated(item);
      onStatus(item.message ?? "");
    } catch (failure) {
      runFailed(failure, signal);
    } finally {
      if (!signal.aborted) {
        run.setBusy(false);
        if (!item) run.setPlan(null);
        run.resetProgress();
      }
    }
  };

  const generateAll = async () => {
    if (!readiness.ready) return notReadyStatus();
    const chosen = renderableCandidates(candidates);
    if (chosen.length === 0) {
      setError("Add at least one voice description and script before generating.");
      return;
    }
    const count = chosen.length;
    const skipped = skippedCandidates(candidates);
    const { estimate, plan } = batchPlan(
      chosen.map((candidate) => candidate.text),
      estimateOf,
    );
    setError("");
    setBatchResults([]);
    setBatchCount(count);
    setBatchSkipped(skippedNote(skipped));
    setBatchOpen(true);
    const signal = run.begin({ learning: estimate === null, plan, startNow: false });
    onStatus(batchRunningStatus(0, count));
    const batchLanguage = language;
    let succeeded = 0;
    const short: ShortDesign[] = [];
    try {
      for (const [index, candidate] of chosen.entries()) {
        onStatus(batchRunningStatus(index, count));
        try {
          const item = await run.runJob(designRequest(candidate.text, candidate.description), signal, { index, count, planMinimum: plan });
          succeeded += 1;
          const seconds = tooShortToSave(item);
          if (seconds !== null) short.push({ candidate, index: candidates.indexOf(candidate), seconds });
          setBatchResults((current) => [...current, { candidate, language: batchLanguage, item, saved: false }]);
          props.onGenerated(item);
        } catch (failure) {
          if (signal.aborted || failure instanceof DesignCancelled) throw failure;
          setBatchResults((current) => [...current, { candidate, language: batchLanguage, error: errorMessage(failure), saved: false }]);
        }
      }
      run.setProgress({ completed: count, total: count, label: `${count}/${count}` });
      setCompletedDuration(run.secondsSinceStart());
      onStatus(batchFinishedStatus(succeeded, count, skipped, short));
    } catch (failure) {
      runFailed(failure, signal);
    } finally {
      if (!signal.aborted) run.setBusy(false);
    }
  };

  const cancel = () => {
    run.cancel();
    setResultShown(false);
    if (mode === "batch" && batchResults.length === 0) setBatchOpen(false);
    onStatus("Voice design cancelled.");
  };

  // Saves one design: its audio becomes a reference voice of the engine (in
  // the desktop app) and a record of the local library, under a name no saved
  // design has. Answers the name it was saved under, or null.
  const saveToLibrary = async (design: DesignToSave, savingKey: string): Promise<string | null> => {
    const { gender, item: source } = design;
    // The engine would refuse it, naming a file the user never saw; the page says why instead of offering it.
    if (!design.name || tooShortToSave(source) !== null) return null;
    const name = freeDesignName(design.name, saved.map((entry) => entry.name));
    setSavingId(savingKey);
    try {
      const response = await backendFetch(localBackend.audioUrl(source));
      if (!response.ok) throw new Error(`Unable to save voice design (${response.status})`);
      const path = await saveTempAudioFile(`quenari-voice-design-${fileStamp()}.wav`, await response.blob());
      let item = source;
      let voice: VoiceInfo | null = null;
      const message = `Saved ${name} to the local Voice Design library.`;
      if (path) {
        item = { ...source, output_path: path, audio_url: `${localBackend.getBaseUrl()}/v1/source-audio-preview?path=${encodeURIComponent(path)}`, message };
        voice = await localBackend.clone(path, name, designLanguageCode(design.language), gender.toLowerCase(), design.text.trim(), [VOICE_DESIGN_TAG]);
      }
      setSaved((current) => [{ id: `voice-design-${Date.now()}-${randomSuffix()}`, voiceId: voice?.id, name, gender, language: design.language, item }, ...current]);
      if (voice) {
        const tagged = withDesignTag(voice);
        props.onVoiceSaved(tagged);
        setReadyVoice(tagged);
      }
      onStatus(message);
      return name;
    } catch (failure) {
      fail(errorMessage(failure));
      return null;
    } finally {
      setSavingId(null);
    }
  };

  const saveSingle = async () => {
    if (!result) return;
    const savedAs = await saveToLibrary({ name: saveName.trim(), gender: saveGender, language, text: script, item: result }, SINGLE_SAVE);
    if (savedAs !== null) setResultShown(false);
  };

  const saveBatchResult = async (entry: BatchResult, name: string) => {
    if (!entry.item) return;
    const { candidate } = entry;
    const savedAs = await saveToLibrary({ name, gender: candidate.gender, language: entry.language, text: candidate.text, item: entry.item }, candidate.id);
    if (savedAs === null) return;
    setBatchResults((current) =>
      current.map((other) => (other.candidate.id === candidate.id ? { ...other, candidate: { ...other.candidate, name: savedAs }, saved: true } : other)),
    );
  };

  const rename = async (design: SavedDesign, name: string) => {
    const trimmed = freeDesignName(name, saved.filter((entry) => entry.id !== design.id).map((entry) => entry.name));
    setSaved((current) => current.map((entry) => (entry.id === design.id ? { ...entry, name: trimmed } : entry)));
    setEditing(null);
    if (!design.voiceId) return;
    try {
      const voice = await localBackend.updateClonedVoice(design.voiceId, { name: trimmed, tags: [VOICE_DESIGN_TAG] });
      props.onVoiceSaved(withDesignTag(voice));
    } catch (failure) {
      onStatus(errorMessage(failure));
    }
  };

  const remove = async (design: SavedDesign) => {
    setDeleting(null);
    if (design.voiceId) {
      try {
        await localBackend.deleteClonedVoice(design.voiceId);
        props.onVoiceDeleted(design.voiceId);
      } catch (failure) {
        onStatus(errorMessage(failure));
      }
    }
    setSaved((current) => current.filter((entry) => entry.id !== design.id));
  };

  const togglePreview = async (design: SavedDesign) => {
    const element = audio.current;
    if (!element) return;
    if (playing === design.id) {
      element.pause();
      setPlaying(null);
      return;
    }
    try {
      setMediaSource(element, localBackend.audioUrl(design.item));
      element.onended = () => setPlaying(null);
      await element.play();
      setPlaying(design.id);
    } catch {
      onStatus("Unable to preview saved voice.");
    }
  };

  const notReady = !readiness.pending && !readiness.ready;
  const downloading = record?.status === "downloading";
  const showSingleDialog = busy || Boolean(error) || (resultShown && result !== null);
  const dismiss = () => {
    setError("");
    setResultShown(false);
  };

  // The running design (or its error, or the single result) with its actions.
  const progressCard = (status: string) => (
    <GenerationResultCard
      busy={busy}
      result={mode === "single" ? result : null}
      status={busy ? status : ""}
      error={error}
      elapsedSeconds={run.elapsed}
      etaSeconds={run.plan === null ? null : Math.max(0, run.plan - run.elapsed)}
      etaLearning={run.learning}
      completedDurationSeconds={completedDuration}
      progressValue={(run.progress.completed / run.progress.total) * 100}
      progressLabel={run.progress.label}
      onCancel={busy ? cancel : undefined}
      onPlay={result && mode === "single" ? () => (props.onPlay(result), onStatus("Previewing generated voice design.")) : undefined}
      onExport={
        result && mode === "single"
          ? () =>
              void exportAudio(result).then(
                (exported) => exported && onStatus("Voice design exported."),
                (failure) => onStatus(errorMessage(failure)),
              )
          : undefined
      }
      onDismiss={dismiss}
    />
  );

  return (
    <div className="design-page">
      <div className="design-main" data-tour="voice-design">
        <CloningModelsInfo kind="designs" />
        <div className="speech-mode-toggle design-mode" role="group" aria-label="Design mode">
          {(["single", "batch"] as const).map((value) => (
            <button key={value} type="button" aria-pressed={mode === value} disabled={busy} onClick={() => switchMode(value)}>
              {value === "single" ? "Single" : "Batch"}
            </button>
          ))}
        </div>
        {mode === "batch" ? (
          <BatchCard
            candidates={candidates}
            busy={busy}
            canGenerate={readiness.ready && renderableCandidates(candidates).length > 0}
            onChange={updateCandidate}
            onRemove={(id) => setCandidates((current) => (current.length > 1 ? current.filter((candidate) => candidate.id !== id) : current))}
            onAdd={() => setCandidates((current) => [...current, nextBatchCandidate(current, language)])}
            onGenerate={() => void generateAll()}
          />
        ) : (
          <section className="design-card">
            <header>
              <h3>Create Voice Sample</h3>
              <p>Turn text descriptions into unique AI voices with {displayName}.</p>
            </header>
            <div className="design-row">
              <span className="design-label">Voice Description</span>
              <GlassButton onClick={() => setBrowserOpen((open) => !open)}>{browserOpen ? "Hide Templates" : "Browse Templates"}</GlassButton>
            </div>
            <div className="design-templates">
              {featuredTemplates(selected).map((template) => (
                <button
                  key={template.id}
                  type="button"
                  className={`design-template${template.id === selected.id ? " is-selected" : ""}`}
                  onClick={() => chooseTemplate(template)}
                >
                  <small>{template.gender}</small>
                  <strong>{template.title}</strong>
                  <span>{template.subtitle}</span>
                </button>
              ))}
              <button type="button" className="design-template is-more" onClick={() => setBrowserOpen((open) => !open)}>
                <small>More</small>
                <strong>{browserOpen ? "Hide full library" : "Open full library"}</strong>
                <span>Choose from all templates</span>
              </button>
            </div>
            <ScriptEditor className="design-description" value={description} onChange={setDescription} />
            <div className="design-row">
              <span className="design-label">Script</span>
              <small>{`${script.length}/${MAX_DESIGN_SCRIPT} chars`}</small>
            </div>
            <ScriptEditor className="design-script" value={script} maxLength={MAX_DESIGN_SCRIPT} onChange={(text) => setScript(clip(text))} />
            <small className="design-hint">Aim for roughly 10 to 20 seconds for the best saved voice quality.</small>
            <footer className="design-footer">
              <span className="design-label">Seed</span>
              <GlassButton onClick={() => setCustomSeed((on) => !on)}>{customSeed ? `Custom ${seed}` : "Random"}</GlassButton>
              <span className="speech-footer-spacer" />
              <GlassButton variant="glassPrimary" disabled={busy || !readiness.ready} onClick={() => void generate()}>
                <Sparkles size={15} /> {busy ? "Generating Voice" : "Generate Voice"}
              </GlassButton>
            </footer>
          </section>
        )}
      </div>

      <aside className="design-side">
        <section className="design-card">
          <header className="design-row">
            <h3>Model</h3>
            <GlassButton onClick={props.onOpenModels}>Manage</GlassButton>
          </header>
          <DesignModelPicker modelKey={modelKey} downloadedModels={props.downloadedModels} disabled={busy} onChange={chooseModel} />
          <ModelSizeTabs entry={entry} record={record} />
          {readiness.pending ? <ModelAvailabilityAnimation /> : null}
          {notReady ? (
            <div className="inspector-missing" role="status">
              {downloading ? (
                <>
                  <strong>Downloading Model</strong>
                  <p>{`${displayName} is downloading (${Math.round(record?.downloadProgress ?? 0)}%).`}</p>
                  <GlassButton disabled>Downloading</GlassButton>
                </>
              ) : readiness.downloaded ? (
                <>
                  <strong>Model Unavailable</strong>
                  <p>{readiness.reason ?? "This model cannot be used right now. Check Manage Models for details."}</p>
                  <GlassButton variant="glassPrimary" onClick={props.onOpenModels}>
                    Manage Model
                  </GlassButton>
                </>
              ) : (
                <>
                  <strong>Model Not Downloaded</strong>
                  <p>{`Download ${displayName} to design voices.`}</p>
                  <small>{sizeLabel}</small>
                  <GlassButton variant="glassPrimary" onClick={() => props.onDownloadModel(modelKey)}>
                    Download Model
                  </GlassButton>
                </>
              )}
            </div>
          ) : null}
        </section>
        <section className="design-card">
          <h3>Language</h3>
          <LanguageSelect value={language} options={model.languages.map(([label]) => ({ value: label, label }))} onChange={chooseLanguage} />
        </section>
        <section className="design-card">
          <header className="design-row">
            <h3>Settings</h3>
            <GlassButton onClick={() => setSettingsOpen((open) => !open)}>{settingsOpen ? "Hide" : "Show"}</GlassButton>
          </header>
          {settingsOpen ? (
            <>
              <label className="design-check">
                <input type="checkbox" checked={customSeed} onChange={(event) => setCustomSeed(event.target.checked)} /> Use custom seed
              </label>
              {customSeed ? <ParameterSlider label="Seed" min={0} max={9999} step={1} value={seed} display={String(seed)} onChange={setSeed} /> : null}
              <div className="parameter-knob-grid">
                <ParameterKnob label="Temp" value={temperature} min={0.1} max={1.5} step={0.05} display={temperature.toFixed(2)} onChange={setTemperature} />
                <ParameterKnob label="Top P" value={topP} min={0.1} max={1} step={0.05} display={topP.toFixed(2)} onChange={setTopP} />
                <ParameterKnob label="Repeat" value={repetition} min={1} max={2} step={0.05} display={repetition.toFixed(2)} onChange={setRepetition} />
              </div>
            </>
          ) : null}
        </section>
        <section className="design-card">
          <h3>Your Voices</h3>
          {saved.length === 0 ? <p className="design-empty">Saved voice designs will appear here after the first successful save.</p> : null}
          {saved.map((design) => (
            <div className="clone-voice" key={design.id}>
              <div>
                <strong>{design.name}</strong>
                <small>{`${design.language} · ${design.gender}`}</small>
              </div>
              <button type="button" aria-label={playing === design.id ? "Pause preview" : "Preview voice"} onClick={() => void togglePreview(design)}>
                {playing === design.id ? <Pause size={14} /> : <Play size={14} />}
              </button>
              <button type="button" aria-label="Edit voice" onClick={() => setEditing(design)}>
                <Pencil size={14} />
              </button>
              <button type="button" aria-label="Delete voice" onClick={() => setDeleting(design)}>
                <Trash2 size={14} />
              </button>
            </div>
          ))}
        </section>
      </aside>

      <audio ref={audio} hidden />

      {browserOpen ? (
        <Modal title="Voice Templates" subtitle="Choose from a broader set of voice directions." className="design-browser" onClose={() => setBrowserOpen(false)}>
          {(["Female", "Male"] as const).map((gender) => (
            <section key={gender} className="design-browser-section">
              <h4>{`${gender} Templates`}</h4>
              <div className="design-browser-grid">
                {voiceTemplates
                  .filter((template) => template.gender === gender)
                  .map((template) => (
                    <button
                      key={template.id}
                      type="button"
                      className={`design-template${template.id === selected.id ? " is-selected" : ""}`}
                      onClick={() => chooseTemplate(template)}
                    >
                      <strong>{template.title}</strong>
                      <span>{template.subtitle}</span>
                    </button>
                  ))}
              </div>
            </section>
          ))}
        </Modal>
      ) : null}

      {mode === "single" && showSingleDialog ? (
        <Modal title="Voice Design" className="design-progress" onClose={busy ? undefined : dismiss}>
          {progressCard("Designing voice...")}
          {!busy && !error && result && tooShortToSave(result) !== null ? (
            <div className="design-save">
              <p className="design-too-short" role="note">
                {tooShortNote("This design", tooShortToSave(result)!)}
              </p>
            </div>
          ) : !busy && !error && result ? (
            <div className="design-save">
              <h4>Save to Voice Library</h4>
              <p>Keep this generated voice for reuse across Quenari.</p>
              <label className="clone-field">
                <span>Voice Name</span>
                <input value={saveName} placeholder="Voice name" onChange={(event) => setSaveName(event.target.value)} />
              </label>
              <GenderSwitch value={saveGender} onChange={setSaveGender} />
              <GlassButton variant="glassPrimary" disabled={savingId !== null || !saveName.trim()} onClick={() => void saveSingle()}>
                {savingId === SINGLE_SAVE ? "Saving Voice..." : "Save Voice"}
              </GlassButton>
            </div>
          ) : null}
        </Modal>
      ) : null}

      {mode === "batch" && (busy || Boolean(error) || batchOpen) ? (
        <BatchResultsDialog
          busy={busy}
          error={error}
          results={batchResults}
          skippedNote={batchSkipped}
          progressCard={progressCard(batchRunningStatus(batchResults.length, batchCount))}
          savingId={savingId}
          onClose={() => {
            setBatchOpen(false);
            setError("");
          }}
          onResultChange={updateResult}
          onPreview={(entry, name) => {
            if (!entry.item) return;
            props.onPlay(entry.item);
            onStatus(`Previewing ${name}.`);
          }}
          onSave={(entry, name) => void saveBatchResult(entry, name)}
        />
      ) : null}

      {readyVoice ? (
        <CloneCreatedDialog
          title="Voice design ready"
          voice={readyVoice}
          onUse={props.onUseDesignedVoice}
          onOpenModels={props.onOpenModels}
          onClose={() => setReadyVoice(null)}
        />
      ) : null}
      {editing ? <RenameDialog design={editing} onSave={(name) => void rename(editing, name)} onClose={() => setEditing(null)} /> : null}
      {deleting ? (
        <ConfirmDialog
          title="Delete Voice?"
          text={`Delete ${deleting.name} from your saved Voice Design library?`}
          cancel="Cancel"
          confirm="Delete"
          onCancel={() => setDeleting(null)}
          onConfirm={() => void remove(deleting)}
        />
      ) : null}
    </div>
  );
}

function RenameDialog({ design, onSave, onClose }: { design: SavedDesign; onSave: (name: string) => void; onClose: () => void }) {
  const [name, setName] = useState(design.name);
  return (
    <Modal
      title="Edit Voice"
      subtitle="Rename this saved Voice Design sample."
      onClose={onClose}
      footer={
        <>
          <GlassButton onClick={onClose}>Cancel</GlassButton>
          <GlassButton variant="glassPrimary" disabled={!name.trim()} onClick={() => onSave(name)}>
            Save
          </GlassButton>
        </>
      }
    >
      <label className="clone-field">
        <span>Voice Name</span>
        <input value={name} onChange={(event) => setName(event.target.value)} />
      </label>
    </Modal>
  );
}
