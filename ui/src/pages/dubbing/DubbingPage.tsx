import { useMemo, useState } from "react";
import { ArrowLeft, ArrowRight, Captions, Check, FileUp, Languages, Mic, Sparkles, Upload, Wand2 } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { ModelDownloadPrompt, ModelSizeTabs } from "../../controls/ModelAvailability";
import { RunningOperationCard } from "../../controls/OperationProgressCard";
import { catalogByKey } from "../../engine/modelCatalog";
import { errorMessage } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import { ErrorNotice } from "../../frame/ErrorNotice";
import { chooseSrtFile, fileNameFromPath, readTextFile, saveTextFile } from "../../host/bridge";
import { useJobState } from "../../hooks/useJobState";
import { useOperationProgress } from "../../hooks/useOperationProgress";
import { usePageError } from "../../hooks/usePageError";
import { languageDisplayName, platformLanguageName } from "../../lib/languages";
import { safeStorage } from "../../lib/safeStorage";
import { storageKeys } from "../../lib/storageKeys";
import { dubSpeakers, formatDubTime, includedCharacters } from "../../lib/transcript/dubbing";
import { dubLanguages, translationSources, translationTargets } from "../../lib/transcript/dubModels";
import { DEFAULT_SPEAKER, moveSpeakerKey, segmentsFromTranscript } from "../../lib/transcript/speakers";
import { buildSrt, mergeTranslatedSrt, parseSrtImport, type TranscriptSegment } from "../../lib/transcript/srt";
import {
  isModelRecordDownloaded,
  isWhisperModel,
  readTranscriptionModel,
  recordOf,
  SEPARATION_MODEL,
  transcriptionLanguages,
  TRANSLATION_MODEL,
  writeTranscriptionModel,
} from "../../lib/transcript/transcriptionModels";
import { vadRequestSettings } from "../../lib/transcript/vad";
import type { DubbingPageProps } from "../../studio/contract";
import { droppedFilePath, MediaDropZone, MediaSourceInput, useMediaSource } from "../transcription/MediaSource";
import {
  diarizationState,
  LanguageCodeSelect,
  OptionToggle,
  SpeakerIdentificationBlock,
  useVadSettings,
  VadToggleBlock,
} from "../transcription/TranscriptionOptions";
import { TranscriptionModelPicker } from "../transcription/TranscriptionModelPicker";
import { useSpeakerEditor } from "../transcription/useSpeakerEditor";
import { DubVoiceStep, type DubOutput } from "./DubVoiceStep";
import { ExternalTranslationDialog } from "./ExternalTranslationDialog";
import { countOf } from "../../lib/text/counts";
import "../transcription/transcription.css";
import "./dubbing.css";

const DUB_TRANSCRIPTION_MODELS = ["whisper_base", "whisper_small", "whisper_large_v3_turbo", "parakeet_tdt_0_6b_v3", "nemotron_3_5_asr_streaming_0_6b"];
const DEFAULT_MODEL = "whisper_large_v3_turbo";
const STEPS = ["Import & Transcribe", "Edit Dub Script", "Generate & Export"] as const;

function readSourceLanguage(): string {
  const stored = safeStorage.getItem(storageKeys.dubbingSourceLanguage);
  return stored && stored !== "auto" ? stored : "en";
}

function spokenLanguageLabel(code: string): string {
  if (code === "na") return "Auto";
  if (code === "auto") return "Auto-detect";
  return platformLanguageName(code);
}

/** The three-step dubbing wizard: a timed script from media or SRT, its translation, and the rendered dub. */
export function DubbingPage(props: DubbingPageProps) {
  const { downloadedModels, onStatus, jobs } = props;
  // The dub in the making lives in the job store: a transcription, translation
  // or dub render goes on while the user is on another page, and the wizard
  // shows where it stands on return.
  const [step, setStep] = useJobState(jobs, "dubbing.step", 1);
  const [direction, setDirection] = useState<"forward" | "back">("forward");
  const [mode, setMode] = useJobState<"media" | "record" | "srt">(jobs, "dubbing.mode", "media");
  const [sourcePath, setSourcePath] = useJobState(jobs, "dubbing.source", "");
  const { error, setError, fail } = usePageError(onStatus, jobs, "dubbing.error");
  const media = useMediaSource(jobs, "dubbing.recording", {
    onRecordingStarted: () => onStatus("Recording dubbing source..."),
    onSource: (path, status, recorded) => {
      if (recorded) setMode("media");
      takeSource(path, status);
    },
    onError: fail,
  });
  const recording = media.recording;
  const [identifySpeakers, setIdentifySpeakers] = useJobState(jobs, "dubbing.identifySpeakers", false);
  const [separate, setSeparate] = useJobState(jobs, "dubbing.separate", false);
  const [vad, changeVad] = useVadSettings();
  const [backgroundPath, setBackgroundPath] = useJobState(jobs, "dubbing.backgroundPath", "");
  const [sourceDuration, setSourceDuration] = useJobState<number | null>(jobs, "dubbing.sourceDuration", null);
  const [segments, setSegments] = useJobState<TranscriptSegment[]>(jobs, "dubbing.segments", []);
  const [model, setModel] = useState(() => readTranscriptionModel(DEFAULT_MODEL, DUB_TRANSCRIPTION_MODELS));
  const [sourceLanguage, setSourceLanguage] = useState(readSourceLanguage);
  const [dubLanguage, setDubLanguage] = useJobState(jobs, "dubbing.dubLanguage", "es");
  const [target, setTarget] = useJobState(jobs, "dubbing.target", "es");
  const [assignments, setAssignments] = useJobState<Record<string, string>>(jobs, "dubbing.assignments", {});
  const [output, setOutput] = useJobState<DubOutput | null>(jobs, "dubbing.output", null);
  const [externalOpen, setExternalOpen] = useState(false);
  const [dubEngine, setDubEngine] = useJobState(jobs, "dubbing.engine", "supertonic");
  const [qwenVariant, setQwenVariant] = useJobState(jobs, "dubbing.qwenVariant", "qwen3_tts_8bit");
  const [defaultVoiceId, setDefaultVoiceId] = useJobState(jobs, "dubbing.defaultVoiceId", "");
  const operation = useOperationProgress(jobs, "dubbing.operation");
  const busy = operation.active;

  const entry = catalogByKey[model];
  const whisper = isWhisperModel(model);
  const modelDownloaded = isModelRecordDownloaded(downloadedModels, model);
  const diarization = diarizationState(downloadedModels);
  const separationReady = isModelRecordDownloaded(downloadedModels, SEPARATION_MODEL);
  const spokenLanguages = useMemo(() => transcriptionLanguages(model).filter((code) => code !== "auto" || whisper), [model, whisper]);
  const language = spokenLanguages.includes(sourceLanguage) ? sourceLanguage : "en";
  const speakers = useMemo(() => dubSpeakers(segments), [segments]);
  const characters = includedCharacters(segments);
  const engineLanguages = useMemo(() => dubLanguages(dubEngine, qwenVariant), [dubEngine, qwenVariant]);
  const targetsForEngine = useMemo(() => translationTargets(engineLanguages), [engineLanguages]);
  const translationTarget = targetsForEngine.includes(target) ? target : (targetsForEngine[0] ?? target);

  const editor = useSpeakerEditor({
    speakers,
    segments,
    setSegments,
    onRenamed: (from, to) => setAssignments((current) => moveSpeakerKey(current, from, to)),
    onError: fail,
    texts: {
      renameDescription: (speaker) => `Rename ${speaker} everywhere in this dub, including its voice assignment and exported subtitles.`,
      addTitle: "Add Speaker",
      addDescription: "Name the speaker for this dialogue segment. The speaker will also appear in Voice & Output for voice assignment.",
    },
  });

  const goTo = (next: number) => {
    if (next === step) return;
    editor.toggleMenu(-1);
    setDirection(next > step ? "forward" : "back");
    if (step === 2 && next === 3 && engineLanguages.includes(translationTarget)) setDubLanguage(translationTarget);
    setStep(next);
  };

  const takeSource = (path: string, status: string) => {
    setSourcePath(path);
    setSegments([]);
    setOutput(null);
    setError(null);
    setBackgroundPath("");
    setSourceDuration(null);
    onStatus(status);
  };

  const chooseSourceLanguage = (code: string) => {
    setSourceLanguage(code);
    safeStorage.setItem(storageKeys.dubbingSourceLanguage, code);
  };

  /** Reads an SRT as the timed script; a malformed file is refused whole and the current script stays. */
  const importSrtText = (path: string, text: string) => {
    const imported = parseSrtImport(text);
    setSourcePath(path);
    setSegments(imported);
    setOutput(null);
    setBackgroundPath("");
    setSourceDuration(null);
    setError(null);
    onStatus(`Imported ${countOf(imported.length, "subtitle segment")}.`);
  };

  const loadSrt = async (path: string | null, file?: File) => {
    try {
      if (file) importSrtText(await droppedFilePath({ paths: [], files: [file] }), await file.text());
      else if (path) importSrtText(path, await readTextFile(path));
    } catch (failure) {
      fail(errorMessage(failure));
    }
  };


  const transcribe = async () => {
    onStatus("Creating a timed dubbing script locally...");
    setError(null);
    await operation.run(
      "Starting transcription...",
      async (signal) => {
        const options = { signal, identifySpeakers, separateVoiceAndBgm: separate, vad: whisper ? vadRequestSettings(vad) : null };
        const answer = await localBackend.transcribeTimedWithProgress(sourcePath, language, model, operation.reportJob, options);
        setSegments(segmentsFromTranscript(answer.segments));
        setBackgroundPath(answer.background_path ?? "");
        setSourceDuration(typeof answer.duration === "number" ? answer.duration : null);
        setOutput(null);
        onStatus("Timed script ready for review or translation.");
        goTo(2);
      },
      { cancelled: "Transcription cancelled.", onStatus, onError: fail },
    );
  };

  const translationReady = isModelRecordDownloaded(downloadedModels, TRANSLATION_MODEL);
  const translateAll = async () => {
    if (!translationReady) {
      props.onDownloadModel(TRANSLATION_MODEL);
      props.onOpenModels();
      onStatus("Downloading the optional local translation model...");
      return;
    }
    setError(null);
    await operation.run(
      "Starting translation...",
      async (signal) => {
        const texts = await localBackend.translateLocallyWithProgress(
          segments.map((segment) => segment.sourceText),
          sourceLanguage,
          translationTarget,
          operation.reportJob,
          { signal },
        );
        setSegments((current) => current.map((segment, index) => ({ ...segment, text: texts[index]?.trim() ? texts[index] : segment.text })));
        setOutput(null);
        setDubLanguage(translationTarget);
        onStatus("On-device translation complete.");
      },
      { cancelled: "Translation cancelled.", onStatus, onError: fail },
    );
  };

  const importTranslatedSrt = async () => {
    try {
      const path = await chooseSrtFile();
      if (!path) return;
      setSegments(mergeTranslatedSrt(segments, await readTextFile(path)));
      onStatus("Translated SRT applied with original timings preserved.");
    } catch (failure) {
      fail(errorMessage(failure));
    }
  };

  const exportScript = async () => {
    try {
      const path = await saveTextFile("dub-script.srt", buildSrt(segments));
      if (path) onStatus(`Saved ${fileNameFromPath(path)}.`);
    } catch (failure) {
      fail(errorMessage(failure));
    }
  };

  const canNext = step === 1 ? segments.length > 0 : characters > 0;
  const footerText =
    step === 1
      ? segments.length > 0
        ? `${countOf(segments.length, "timed segment")} ${segments.length === 1 ? "is" : "are"} ready.`
        : "Transcribe media or import an SRT file to continue."
      : characters > 0
        ? "Review the included dialogue before choosing a voice."
        : "Include at least one non-empty dialogue segment to continue.";
  const missingOption = (identifySpeakers && !diarization.downloaded) || (separate && !separationReady);

  const stepOne = (
    <div className="dub-step-grid">
      <section className="panel-card">
        <h2>Source Media</h2>
        <div className="segmented" role="group" aria-label="Source">
          {(
            [
              ["media", "Upload Media", Upload],
              ["record", "Record Audio", Mic],
              ["srt", "Import SRT", Captions],
            ] as const
          ).map(([value, label, Icon]) => (
            <button key={value} type="button" aria-pressed={mode === value} disabled={busy || recording} onClick={() => setMode(value)}>
              <Icon size={14} /> {label}
            </button>
          ))}
        </div>
        {mode === "srt" ? (
          <MediaDropZone
            path={segments.length > 0 && sourcePath.toLowerCase().endsWith(".srt") ? sourcePath : ""}
            extensions={["srt"]}
            disabled={busy}
            dragText="Drop to import SRT"
            emptyText="Drop an SRT file here"
            detail={segments.length > 0 && sourcePath.toLowerCase().endsWith(".srt") ? countOf(segments.length, "timed segment") : "or click to browse"}
            formats="SubRip subtitles (.srt)"
            onBrowse={() => void chooseSrtFile().then((path) => loadSrt(path)).catch((failure) => fail(errorMessage(failure)))}
            onDropped={(dropped) => void loadSrt(dropped.paths[0] ?? null, dropped.paths[0] ? undefined : dropped.files[0])}
          />
        ) : (
          <MediaSourceInput
            source={media}
            record={mode === "record"}
            path={sourcePath.toLowerCase().endsWith(".srt") ? "" : sourcePath}
            disabled={busy}
            formats="Audio: WAV, MP3, M4A, FLAC · Video: MP4, MOV, MKV, WebM"
            recordingHint="Speak naturally and stop when the source is complete."
          />
        )}
      </section>

      {mode !== "srt" ? (
        <section className="panel-card">
          <h2>Transcription</h2>
          <div className="field-group">
            <span className="field-label">Transcription model</span>
            <TranscriptionModelPicker
              value={model}
              place="dubbing"
              downloadedModels={downloadedModels}
              disabled={busy}
              onChange={(key) => {
                setModel(key);
                writeTranscriptionModel(key);
              }}
            />
            <ModelSizeTabs entry={entry} record={recordOf(downloadedModels, model)} />
          </div>
          <label className="field-group">
            <span className="field-label">Spoken language</span>
            <LanguageCodeSelect value={language} codes={spokenLanguages} label={spokenLanguageLabel} disabled={busy} onChange={chooseSourceLanguage} />
            <small className="field-hint">Choose the language spoken in the original media.</small>
          </label>
          {!modelDownloaded ? (
            <ModelDownloadPrompt
              model={recordOf(downloadedModels, model)}
              title={`${entry?.displayName ?? model} is required`}
              detail="Download this model to create the timed source script."
              onDownload={() => props.onDownloadModel(model)}
            />
          ) : null}
          <SpeakerIdentificationBlock
            enabled={identifySpeakers}
            onChange={setIdentifySpeakers}
            models={downloadedModels}
            onDownload={props.onDownloadModel}
            disabled={busy}
            detail="Label each voice in the timed script so you can assign voices separately."
          />
          <OptionToggle
            checked={separate}
            disabled={busy}
            onChange={setSeparate}
            title="Separate Voice & BGM"
            detail="Keep background audio while replacing the original speech."
          >
            {separate && !separationReady ? (
              <ModelDownloadPrompt
                model={recordOf(downloadedModels, SEPARATION_MODEL)}
                title="HTDemucs is required"
                detail="Download the local separation model to preserve background music while replacing voices."
                onDownload={() => props.onDownloadModel(SEPARATION_MODEL)}
              />
            ) : null}
          </OptionToggle>
          {whisper ? (
            <VadToggleBlock
              settings={vad}
              disabled={busy}
              onChange={changeVad}
              title="Voice activity detection (VAD)"
              detail="Split the script at natural pauses, with segment timing matched to the actual speech."
            />
          ) : null}
          <GlassButton
            variant="glassPrimary"
            className="transcribe-button"
            disabled={!sourcePath || !modelDownloaded || busy || recording || missingOption || sourcePath.toLowerCase().endsWith(".srt")}
            onClick={() => void transcribe()}
          >
            <Wand2 size={15} /> {busy ? "Transcribing..." : "Transcribe Source"}
          </GlassButton>
        </section>
      ) : null}
    </div>
  );

  const stepTwo = (
    <section className="panel-card dub-script">
      <header className="dub-script-head">
        <div>
          <h2>Timed Dub Script</h2>
          <p>Keep the source wording, or replace each Dub text field with translated dialogue. Quenari fits every line to its original time slot.</p>
        </div>
        <span className="dub-count">{countOf(segments.length, "segment")}</span>
      </header>
      <div className="dub-translate-bar">
        <label>
          <span className="field-label">Translate into</span>
          <LanguageCodeSelect value={translationTarget} codes={targetsForEngine} label={languageDisplayName} disabled={busy} onChange={setTarget} />
        </label>
        <label>
          <span className="field-label">Source</span>
          <LanguageCodeSelect value={sourceLanguage} codes={translationSources(sourceLanguage)} label={languageDisplayName} disabled={busy} onChange={chooseSourceLanguage} />
        </label>
        <GlassButton variant="glassPrimary" disabled={busy || segments.length === 0} onClick={() => void translateAll()}>
          <Languages size={14} /> {translationReady ? "Translate All" : "Download Local Translation"}
        </GlassButton>
        <GlassButton disabled={busy || segments.length === 0} onClick={() => setExternalOpen(true)}>
          <Sparkles size={14} /> Translate using External AI
        </GlassButton>
        <GlassButton disabled={busy || segments.length === 0} onClick={() => void importTranslatedSrt()}>
          <FileUp size={14} /> Import translated SRT
        </GlassButton>
        <GlassButton disabled={segments.length === 0} onClick={() => void exportScript()}>
          <Captions size={14} /> Export SRT
        </GlassButton>
      </div>
      <ol className="dub-segments">
        {segments.map((segment, index) => {
          const speaker = segment.speaker?.trim() || DEFAULT_SPEAKER;
          return (
            <li key={`${segment.id}-${index}`} className={`dub-segment${segment.included ? "" : " is-excluded"}`}>
              <div className="dub-segment-meta">
                <input
                  type="checkbox"
                  aria-label="Include segment"
                  checked={segment.included}
                  disabled={busy}
                  onChange={(event) =>
                    setSegments((current) => current.map((item, at) => (at === index ? { ...item, included: event.target.checked } : item)))
                  }
                />
                <span className="dub-segment-time">{`${formatDubTime(segment.start)} - ${formatDubTime(segment.end)}`}</span>
                <span className="dub-segment-length">{`${(segment.end - segment.start).toFixed(1)}s`}</span>
                <span className="timeline-speaker">
                  <button type="button" className="speaker-chip" title="Reassign or rename speaker" disabled={busy} onClick={() => editor.toggleMenu(index)}>
                    {speaker}
                  </button>
                  {editor.menu(index, speaker)}
                </span>
              </div>
              <p className="dub-segment-source">{segment.sourceText}</p>
              <textarea
                className="mac-text-editor dub-segment-text"
                aria-label="Dub text"
                value={segment.text}
                disabled={!segment.included || busy}
                onChange={(event) =>
                  setSegments((current) => current.map((item, at) => (at === index ? { ...item, text: event.target.value } : item)))
                }
              />
            </li>
          );
        })}
      </ol>
    </section>
  );

  return (
    <div className="dubbing-page">
      <header className="page-header">
        <h1>AI Dubbing</h1>
        <p>Replace dialogue with new local voices while keeping the original timing.</p>
      </header>
      <nav className="dub-steps" aria-label="Dubbing steps">
        {STEPS.map((label, index) => {
          const number = index + 1;
          return (
            <button
              key={label}
              type="button"
              className={`dub-step${number === step ? " is-current" : ""}${number < step ? " is-done" : ""}`}
              disabled={number > step || busy}
              aria-current={number === step ? "step" : undefined}
              onClick={() => goTo(number)}
            >
              <span className="dub-step-number">{number < step ? <Check size={13} /> : number}</span>
              <span className="dub-step-label">{label}</span>
            </button>
          );
        })}
      </nav>

      {error ? <ErrorNotice error={error} onDismiss={() => setError(null)} /> : null}

      <div key={step} className={`dub-panel slide-${direction}`}>
        {step === 1 ? stepOne : null}
        {step === 2 ? stepTwo : null}
        {step === 3 ? (
          <DubVoiceStep
            {...props}
            segments={segments}
            speakers={speakers}
            sourcePath={sourcePath}
            backgroundPath={backgroundPath}
            sourceDuration={sourceDuration}
            dubLanguage={dubLanguage}
            onDubLanguageChange={setDubLanguage}
            assignments={assignments}
            onAssignmentsChange={setAssignments}
            dubEngine={dubEngine}
            qwenVariant={qwenVariant}
            engineLanguages={engineLanguages}
            onDubModelChange={(engine, variant) => {
              if (engine !== dubEngine) {
                setAssignments({});
                editor.clearDrafts();
              }
              setDubEngine(engine);
              if (variant) setQwenVariant(variant);
              setDefaultVoiceId("");
            }}
            defaultVoiceId={defaultVoiceId}
            onDefaultVoiceChange={setDefaultVoiceId}
            speakerEditor={editor}
            operation={operation}
            output={output}
            onOutput={setOutput}
            onError={fail}
          />
        ) : null}
      </div>

      <footer className="dub-footer">
        {step > 1 ? (
          <GlassButton disabled={busy} onClick={() => goTo(step - 1)}>
            <ArrowLeft size={14} /> Back
          </GlassButton>
        ) : (
          <span />
        )}
        {step < 3 ? (
          <>
            <span className="dub-footer-text">{footerText}</span>
            <GlassButton variant="glassPrimary" disabled={!canNext || busy} onClick={() => goTo(step + 1)}>
              {step === 1 ? "Next: Edit Script" : "Next: Choose Voice"} <ArrowRight size={14} />
            </GlassButton>
          </>
        ) : null}
      </footer>

      {busy ? (
        <div className="dub-overlay">
          <RunningOperationCard operation={operation} />
        </div>
      ) : null}
      {editor.dialogs}
      {externalOpen ? (
        <ExternalTranslationDialog
          segments={segments}
          languageName={platformLanguageName(translationTarget)}
          onStatus={onStatus}
          onClose={() => setExternalOpen(false)}
          onApply={(next) => {
            setSegments(next);
            setDubLanguage(translationTarget);
            setExternalOpen(false);
            onStatus("External AI translation validated and applied.");
          }}
        />
      ) : null}
    </div>
  );
}
