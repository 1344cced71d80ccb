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
import { Modal } from "../../frame/Modal";
import { saveTempAudioFile } from "../../host/bridge";
import { useModelReadiness, useModelSizeLabel } from "../../hooks/modelReadiness";
import { exportAudio } from "../../lib/export/exportAudio";
import { safeStorage } from "../../lib/safeStorage";
import { storageKeys } from "../../lib/storageKeys";
import { estimateGenerationSeconds, modelDescriptor, recordGenerationTiming, timingKey } from "../../lib/speech/generationTiming";
import { fileStamp } from "../../lib/voiceClone/referenceSample";
import {
  designLanguageCode,
  designModel,
  designModels,
  featuredTemplates,
  MAX_DESIGN_SCRIPT,
  readDesignModel,
  templateScript,
  voiceTemplates,
  type VoiceTemplate,
} from "../../lib/voiceDesign/designCatalog";
import { designStatusLabel, jobFractionOf, nextPlan, plannedSeconds } from "../../lib/voiceDesign/designProgress";
import { abortableSleep } from "../../engine/backendFetch";
import type { VoiceDesignPageProps } from "../../studio/contract";
import { CloneCreatedDialog, ConfirmDialog } from "../clone/CloneDialogs";
import { randomSuffix, readSavedDesigns, writeSavedDesigns, type SavedDesign } from "./designLibrary";
import "./voiceDesign.css";

const DRAFT_DELAY_MS = 300;
const POLL_MS = 350;
const CANCELLED = "Generation cancelled";
const VOICE_DESIGN_TAG = "Voice Design";

interface Progress {
  completed: number;
  total: number;
  label: string | null;
}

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

/** Designs a voice from a written description, and keeps the designs the user saves. */
export function VoiceDesignPage(props: VoiceDesignPageProps) {
  const { onStatus } = props;
  const [modelKey, setModelKey] = useState(readDesignModel);
  const [language, setLanguage] = useState("English");
  const [selected, setSelected] = useState<VoiceTemplate>(voiceTemplates[0]);
  const [description, setDescription] = useState(voiceTemplates[0].prompt);
  const [script, setScript] = useState(() => clip(safeStorage.getItem(storageKeys.voiceDesignDraft) ?? voiceTemplates[0].sample));
  const [browserOpen, setBrowserOpen] = useState(false);
  const [customSeed, setCustomSeed] = useState(false);
  const [seed, setSeed] = useState(42);
  const [temperature, setTemperature] = useState(0.9);
  const [topP, setTopP] = useState(1);
  const [repetition, setRepetition] = useState(1.05);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [result, setResult] = useState<AudioItem | null>(null);
  const [resultShown, setResultShown] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const [plan, setPlan] = useState<number | null>(null);
  const [learning, setLearning] = useState(false);
  const [completedDuration, setCompletedDuration] = useState<number | null>(null);
  const [progress, setProgress] = useState<Progress>({ completed: 0, total: 1, label: null });
  const [saveName, setSaveName] = useState("");
  const [saveGender, setSaveGender] = useState<"Male" | "Female">(voiceTemplates[0].gender);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState<SavedDesign[]>(readSavedDesigns);
  const [readyVoice, setReadyVoice] = useState<VoiceInfo | null>(null);
  const [editing, setEditing] = useState<SavedDesign | null>(null);
  const [deleting, setDeleting] = useState<SavedDesign | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  const controller = useRef<AbortController | null>(null);
  const job = useRef<string | null>(null);
  const started = useRef<number | null>(null);
  const cancelled = useRef(false);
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

  useEffect(() => {
    const timer = setTimeout(() => safeStorage.setItem(storageKeys.voiceDesignDraft, script), DRAFT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [script]);

  useEffect(() => writeSavedDesigns(saved), [saved]);

  useEffect(() => {
    if (!busy) return;
    const timer = setInterval(() => started.current !== null && setElapsed((Date.now() - started.current) / 1000), 200);
    return () => clearInterval(timer);
  }, [busy]);

  // Leaving the page cancels the running design on the engine.
  useEffect(
    () => () => {
      cancelled.current = true;
      controller.current?.abort();
      if (job.current) void localBackend.cancelGenerateJob(job.current).catch(() => undefined);
    },
    [],
  );

  const chooseModel = (next: string) => {
    if (busy) return;
    const nextModel = designModel(next);
    if (!nextModel.languages.some(([label]) => label === language)) {
      if (script === templateScript(selected, language)) setScript(clip(templateScript(selected, "English")));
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

  const request = (): TtsRequest & Record<string, unknown> => ({
    engine: model.engine,
    mode: "voice_design",
    native_quantization: nativeQuantization(modelKey),
    text: script,
    voice_description: description,
    language: requestLanguage,
    speed: 1,
    temperature,
    top_p: topP,
    repetition_penalty: repetition,
    seed: customSeed ? seed : undefined,
  });

  const runJob = async (signal: AbortSignal, planMinimum: number): Promise<AudioItem> => {
    const submitted = Date.now();
    const { job_id } = await localBackend.startGenerateJob(request(), signal);
    job.current = job_id;
    let firstRunning: number | null = null;
    let currentPlan: number | null = planMinimum || null;
    for (;;) {
      if (cancelled.current || signal.aborted) {
        await localBackend.cancelGenerateJob(job_id).catch(() => undefined);
        throw new Error(CANCELLED);
      }
      const status = await localBackend.generateJob(job_id, signal);
      const fraction = jobFractionOf(status);
      const loading = status.message === "Loading Model";
      if (status.state === "running" && !loading && firstRunning === null) {
        firstRunning = Date.now();
        started.current = firstRunning;
      }
      const chunk = status.message && /chunk/i.test(status.message) ? status.message.match(/(\d+)\s*\/\s*(\d+)/) : null;
      setProgress({ completed: fraction, total: 1, label: chunk ? `${chunk[1]}/${chunk[2]}` : null });
      const label = designStatusLabel(status.message);
      if (label) onStatus(label);
      if (firstRunning !== null) {
        const seconds = (Date.now() - firstRunning) / 1000;
        setElapsed(seconds);
        currentPlan = nextPlan({ plan: currentPlan, planMinimum, elapsed: seconds, fraction, index: 0, count: 1, message: status.message });
        setPlan(currentPlan);
      }
      if (status.state === "completed") {
        if (!status.result) throw new Error("Voice design job completed without audio");
        const took = (Date.now() - (firstRunning ?? submitted)) / 1000;
        recordGenerationTiming(key, script.trim().length, took);
        setElapsed(took);
        setPlan(took);
        return status.result;
      }
      if (status.state === "failed") throw new Error(status.error || status.message || "Voice design failed");
      if (status.state === "cancelled") throw new Error(CANCELLED);
      await abortableSleep(POLL_MS, signal, CANCELLED);
    }
  };

  const generate = async () => {
    if (!readiness.ready) {
      onStatus(`Download ${displayName} before generating voices.`);
      return;
    }
    controller.current?.abort();
    const abort = new AbortController();
    controller.current = abort;
    cancelled.current = false;
    setError("");
    setResult(null);
    setElapsed(0);
    const estimate = estimateGenerationSeconds(key, script.trim().length);
    setLearning(estimate === null);
    const planned = plannedSeconds(script.trim().length, estimate);
    setPlan(planned);
    setProgress({ completed: 0, total: 1, label: null });
    setResultShown(true);
    started.current = Date.now();
    setBusy(true);
    onStatus("Designing voice...");
    try {
      const item = await runJob(abort.signal, 0);
      setResult(item);
      setCompletedDuration(started.current ? (Date.now() - started.current) / 1000 : item.duration_seconds);
      if (!saveName.trim()) setSaveName(`${selected.title} ${saved.length + 1}`);
      props.onGenerated(item);
      onStatus(item.message ?? "");
    } catch (failure) {
      if (cancelled.current) return;
      const message = errorMessage(failure);
      setError(message);
      onStatus(message);
      setPlan(null);
    } finally {
      job.current = null;
      if (!cancelled.current) setBusy(false);
      setProgress({ completed: 0, total: 1, label: null });
    }
  };

  const cancel = () => {
    cancelled.current = true;
    if (job.current) void localBackend.cancelGenerateJob(job.current).catch(() => undefined);
    controller.current?.abort();
    setBusy(false);
    setPlan(null);
    setResultShown(false);
    setProgress({ completed: 0, total: 1, label: null });
    onStatus("Voice design cancelled.");
  };

  const saveDesign = async () => {
    const name = saveName.trim();
    if (!name || !result) return;
    setSaving(true);
    try {
      const response = await backendFetch(localBackend.audioUrl(result));
      if (!response.ok) throw new Error(`Unable to save voice design (${response.status})`);
      const path = await saveTempAudioFile(`quenari-voice-design-${fileStamp()}.wav`, await response.blob());
      let item = result;
      let voice: VoiceInfo | null = null;
      const message = `Saved ${name} to the local Voice Design library.`;
      if (path) {
        item = { ...result, output_path: path, audio_url: `${localBackend.getBaseUrl()}/v1/source-audio-preview?path=${encodeURIComponent(path)}`, message };
        voice = await localBackend.clone(path, name, code, saveGender.toLowerCase(), script.trim(), [VOICE_DESIGN_TAG]);
      }
      setSaved((current) => [
        { id: `voice-design-${Date.now()}-${randomSuffix()}`, voiceId: voice?.id, name, gender: saveGender, language, item },
        ...current,
      ]);
      if (voice) {
        const tagged = withDesignTag(voice);
        props.onVoiceSaved(tagged);
        setReadyVoice(tagged);
      }
      onStatus(message);
      setResultShown(false);
    } catch (failure) {
      const message = errorMessage(failure);
      setError(message);
      onStatus(message);
    } finally {
      setSaving(false);
    }
  };

  const rename = async (design: SavedDesign, name: string) => {
    const trimmed = name.trim();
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
      element.src = localBackend.audioUrl(design.item);
      element.onended = () => setPlaying(null);
      await element.play();
      setPlaying(design.id);
    } catch {
      onStatus("Unable to preview saved voice.");
    }
  };

  const notReady = !readiness.pending && !readiness.ready;
  const downloading = record?.status === "downloading";
  const showDialog = busy || Boolean(error) || (resultShown && result !== null);

  return (
    <div className="design-page">
      <div className="design-main">
        <CloningModelsInfo kind="designs" />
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
      </div>

      <aside className="design-side">
        <section className="design-card">
          <header className="design-row">
            <h3>Model</h3>
            <GlassButton onClick={props.onOpenModels}>Manage</GlassButton>
          </header>
          <div className="design-models" role="radiogroup" aria-label="Voice design model">
            {designModels.map((candidate) => (
              <button
                key={candidate.key}
                type="button"
                role="radio"
                aria-checked={candidate.key === modelKey}
                disabled={busy}
                className={candidate.key === modelKey ? "is-selected" : ""}
                onClick={() => chooseModel(candidate.key)}
              >
                <strong>{catalogByKey[candidate.key]?.displayName ?? candidate.key}</strong>
                <small>{catalogByKey[candidate.key]?.description ?? ""}</small>
              </button>
            ))}
          </div>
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

      {showDialog ? (
        <Modal title="Voice Design" className="design-progress" onClose={busy ? undefined : () => { setError(""); setResultShown(false); }}>
          <GenerationResultCard
            busy={busy}
            result={result}
            status={busy ? "Designing voice..." : ""}
            error={error}
            elapsedSeconds={elapsed}
            etaSeconds={plan === null ? null : Math.max(0, plan - elapsed)}
            etaLearning={learning}
            completedDurationSeconds={completedDuration}
            progressValue={(progress.completed / progress.total) * 100}
            progressLabel={progress.label}
            onCancel={busy ? cancel : undefined}
            onPlay={result ? () => { props.onPlay(result); onStatus("Previewing generated voice design."); } : undefined}
            onExport={
              result
                ? () =>
                    void exportAudio(result).then(
                      () => onStatus("Voice design exported."),
                      (failure) => onStatus(errorMessage(failure)),
                    )
                : undefined
            }
            onDismiss={() => {
              setError("");
              setResultShown(false);
            }}
          />
          {!busy && !error && result ? (
            <div className="design-save">
              <h4>Save to Voice Library</h4>
              <p>Keep this generated voice for reuse across Quenari.</p>
              <label className="clone-field">
                <span>Voice Name</span>
                <input value={saveName} placeholder="Voice name" onChange={(event) => setSaveName(event.target.value)} />
              </label>
              <div className="speech-mode-toggle" role="group" aria-label="Gender">
                {(["Male", "Female"] as const).map((value) => (
                  <button key={value} type="button" aria-pressed={saveGender === value} onClick={() => setSaveGender(value)}>
                    {value}
                  </button>
                ))}
              </div>
              <GlassButton variant="glassPrimary" disabled={saving || !saveName.trim()} onClick={() => void saveDesign()}>
                {saving ? "Saving Voice..." : "Save Voice"}
              </GlassButton>
            </div>
          ) : null}
        </Modal>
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
