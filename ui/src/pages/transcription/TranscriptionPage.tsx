import { useCallback, useEffect, useMemo, useState } from "react";
import { createPortal } from "react-dom";
import { Captions, Copy, FileText, Mic, Sheet, Sparkles, Upload, Users } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { ModelDownloadPrompt } from "../../controls/ModelAvailability";
import { RunningOperationCard } from "../../controls/OperationProgressCard";
import { catalogByKey } from "../../engine/modelCatalog";
import { errorMessage } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import { writeClipboardText } from "../../frame/clipboard";
import { ErrorNotice } from "../../frame/ErrorNotice";
import { Modal } from "../../frame/Modal";
import { fileNameFromPath, saveTextFile } from "../../host/bridge";
import { useJobState } from "../../hooks/useJobState";
import { useOperationProgress } from "../../hooks/useOperationProgress";
import { usePageError } from "../../hooks/usePageError";
import { safeStorage } from "../../lib/safeStorage";
import { storageKeys } from "../../lib/storageKeys";
import { joinSpeakerTurns, renameSpeakerInText, segmentsFromTranscript, speakersOf } from "../../lib/transcript/speakers";
import { buildCaptionSrt, buildTranscriptCsv, type TranscriptSegment } from "../../lib/transcript/srt";
import {
  isModelRecordDownloaded,
  isWhisperModel,
  readTranscriptionModel,
  recordOf,
  transcriptionLanguageLabel,
  transcriptionLanguages,
  writeTranscriptionModel,
} from "../../lib/transcript/transcriptionModels";
import { vadRequestSettings } from "../../lib/transcript/vad";
import type { TranscriptionPageProps } from "../../studio/contract";
import { MediaSourceInput, useMediaSource } from "./MediaSource";
import { SpeakerNameField } from "./SpeakerControls";
import {
  diarizationState,
  LanguageCodeSelect,
  SpeakerIdentificationBlock,
  useVadSettings,
  VadToggleBlock,
} from "./TranscriptionOptions";
import { TranscriptionModelPicker } from "./TranscriptionModelPicker";
import { useSpeakerEditor } from "./useSpeakerEditor";
import { countOf } from "../../lib/text/counts";
import "./transcription.css";

const DEFAULT_MODEL = "parakeet_tdt_0_6b_v3";

function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed ? trimmed.split(/\s+/).length : 0;
}

/** Audio or video in, timed and editable text out, with speakers, captions and exports. */
export function TranscriptionPage(props: TranscriptionPageProps) {
  const { downloadedModels, onStatus, transcriptionRequest, onTranscriptionRequestConsumed, jobs } = props;
  // The file, its transcription and what it produced live in the job store: a
  // transcription goes on while the user is on another page, and the page
  // shows it (or its transcript) on return.
  const [sourcePath, setSourcePath] = useJobState(jobs, "transcription.source", "");
  const [inputMode, setInputMode] = useJobState<"upload" | "record">(jobs, "transcription.inputMode", "upload");
  const [model, setModel] = useState(() => readTranscriptionModel(DEFAULT_MODEL));
  const [language, setLanguage] = useJobState(jobs, "transcription.language", "auto");
  const [identifySpeakers, setIdentifySpeakers] = useState(() => safeStorage.getItem(storageKeys.transcriptionIdentifySpeakers) === "true");
  const [vad, changeVad] = useVadSettings();
  const [text, setText] = useJobState(jobs, "transcription.text", () => safeStorage.getItem(storageKeys.transcriptionText) ?? "");
  const [segments, setSegments] = useJobState<TranscriptSegment[]>(jobs, "transcription.segments", []);
  const { error, setError, fail } = usePageError(onStatus, jobs, "transcription.error");
  const media = useMediaSource(jobs, "transcription.recording", {
    onRecordingStarted: () => {
      setError(null);
      onStatus("Recording transcription source...");
    },
    onSource: (path, status, recorded) => {
      if (recorded) setInputMode("upload");
      takeSource(path, status);
    },
    onError: fail,
  });
  const recording = media.recording;
  const [pendingPath, setPendingPath] = useJobState<string | null>(jobs, "transcription.pendingPath", null);
  const operation = useOperationProgress(jobs, "transcription.operation");
  const transcribing = operation.active;

  const entry = catalogByKey[model];
  const displayName = entry?.displayName ?? model;
  const modelRecord = recordOf(downloadedModels, model);
  const modelDownloaded = isModelRecordDownloaded(downloadedModels, model);
  const languages = useMemo(() => transcriptionLanguages(model), [model]);
  const whisper = isWhisperModel(model);
  const diarization = diarizationState(downloadedModels);
  const speakers = useMemo(() => speakersOf(segments), [segments]);
  const hasSpeakers = speakers.length > 0;

  useEffect(() => {
    if (!languages.includes(language)) setLanguage("auto");
  }, [languages, language, setLanguage]);

  const updateText = useCallback(
    (value: string) => {
      setText(value);
      safeStorage.setItem(storageKeys.transcriptionText, value);
    },
    [setText],
  );

  const editor = useSpeakerEditor({
    speakers,
    segments,
    setSegments,
    onRenamed: (from, to) => {
      updateText(renameSpeakerInText(text, from, to));
      onStatus(`Renamed ${from} to ${to}.`);
    },
    onAssigned: (next) => updateText(joinSpeakerTurns(next, text)),
    onError: fail,
    texts: {
      renameDescription: (speaker) => `Rename ${speaker} across this transcript and exported subtitles.`,
      addTitle: "Add New Speaker",
      addDescription: "Create a new speaker name and assign it to this dialogue segment.",
    },
  });

  const chooseModel = (key: string) => {
    setModel(key);
    writeTranscriptionModel(key);
  };

  const takeSource = (path: string, status: string) => {
    setSourcePath(path);
    setSegments([]);
    updateText("");
    setError(null);
    onStatus(status);
  };

  const transcribe = useCallback(
    async (path: string) => {
      onStatus(`Transcribing locally with ${displayName}...`);
      setError(null);
      await operation.run(
        "Starting transcription...",
        async (signal) => {
          const options = { signal, identifySpeakers, vad: whisper ? vadRequestSettings(vad) : null };
          const answer = await localBackend.transcribeTimedWithProgress(path, language, model, operation.reportJob, options);
          const next = segmentsFromTranscript(answer.segments);
          setSegments(next);
          updateText(next.some((segment) => segment.speaker) ? joinSpeakerTurns(next, answer.text) : answer.text);
          onStatus("Transcription complete.");
        },
        { cancelled: "Transcription cancelled.", onStatus, onError: fail },
      );
    },
    [displayName, identifySpeakers, language, model, onStatus, operation, updateText, vad, whisper, fail, setError, setSegments],
  );

  // A request from the speech page: open on the generated file and start once the model is there.
  useEffect(() => {
    if (!transcriptionRequest) return;
    setModel(readTranscriptionModel(DEFAULT_MODEL));
    setLanguage("auto");
    setInputMode("upload");
    setSourcePath(transcriptionRequest.sourcePath);
    setSegments([]);
    updateText("");
    setError(null);
    setPendingPath(transcriptionRequest.sourcePath);
    onTranscriptionRequestConsumed();
  }, [transcriptionRequest, onTranscriptionRequestConsumed, updateText, setLanguage, setInputMode, setSourcePath, setSegments, setError, setPendingPath]);

  useEffect(() => {
    if (!pendingPath || transcribing || !modelDownloaded) return;
    setPendingPath(null);
    void transcribe(pendingPath);
  }, [pendingPath, transcribing, modelDownloaded, transcribe, setPendingPath]);

  const save = async (fileName: string, content: string) => {
    try {
      const path = await saveTextFile(fileName, content);
      if (path) onStatus(`Saved ${fileNameFromPath(path)}.`);
    } catch (failure) {
      fail(errorMessage(failure));
    }
  };

  const copy = async () => onStatus((await writeClipboardText(text)) ? "Transcript copied." : "Could not copy the transcript.");

  const canTranscribe =
    sourcePath !== "" && modelDownloaded && !transcribing && !recording && (!identifySpeakers || diarization.downloaded);

  return (
    <div className="transcription-page">
      <header className="page-header">
        <h1>AI Transcription</h1>
        <p>Turn audio into editable text locally on your computer. Nothing is uploaded.</p>
      </header>

      <div className="transcription-columns">
        <section className="transcription-setup panel-card" aria-label="Transcription Setup">
          <h2>Transcription Setup</h2>
          <div className="segmented" role="group" aria-label="Source">
            <button type="button" aria-pressed={inputMode === "upload"} disabled={recording} onClick={() => setInputMode("upload")}>
              <Upload size={14} /> Upload
            </button>
            <button type="button" aria-pressed={inputMode === "record"} disabled={transcribing} onClick={() => setInputMode("record")}>
              <Mic size={14} /> Record
            </button>
          </div>
          <MediaSourceInput
            source={media}
            record={inputMode === "record"}
            path={sourcePath}
            disabled={transcribing}
            formats="Audio plus MP4, MOV, MKV, WebM, and AVI video"
            recordingHint="Speak clearly, then stop when finished."
          />

          <div className="field-group">
            <span className="field-label">Model</span>
            <TranscriptionModelPicker value={model} downloadedModels={downloadedModels} onChange={chooseModel} disabled={transcribing} />
          </div>
          <label className="field-group">
            <span className="field-label">Language</span>
            <LanguageCodeSelect value={language} codes={languages} label={transcriptionLanguageLabel} disabled={transcribing} onChange={setLanguage} />
            <small className="field-hint">
              {language === "auto" ? "The model will detect the spoken language." : "Use this when you know the audio language."}
            </small>
          </label>

          {!modelDownloaded ? (
            <ModelDownloadPrompt
              model={modelRecord}
              title={`${displayName} is required`}
              detail="Download this transcription model to continue."
              onDownload={() => props.onDownloadModel(model)}
            />
          ) : null}
          {whisper ? (
            <VadToggleBlock settings={vad} disabled={transcribing} onChange={changeVad} />
          ) : null}
          <SpeakerIdentificationBlock
            enabled={identifySpeakers}
            disabled={transcribing}
            models={downloadedModels}
            onDownload={props.onDownloadModel}
            onChange={(enabled) => {
              setIdentifySpeakers(enabled);
              safeStorage.setItem(storageKeys.transcriptionIdentifySpeakers, String(enabled));
            }}
          />

          <GlassButton variant="glassPrimary" className="transcribe-button" disabled={!canTranscribe} onClick={() => void transcribe(sourcePath)}>
            <Sparkles size={15} /> {transcribing ? "Transcribing..." : "Transcribe Media"}
          </GlassButton>
          {transcribing ? <RunningOperationCard operation={operation} /> : null}
          {error ? (
            <ErrorNotice error={error} title="Transcription could not be completed" onDismiss={() => setError(null)} />
          ) : null}

          {hasSpeakers ? (
            <section className="speakers-panel" aria-label="Speakers">
              <header>
                <Users size={15} aria-hidden="true" />
                <strong>Speakers</strong>
                <span>{speakers.length === 1 ? "1 speaker detected" : `${speakers.length} speakers detected`}</span>
              </header>
              {speakers.map((speaker) => {
                const count = segments.filter((segment) => segment.speaker?.trim() === speaker).length;
                return (
                  <div className="speaker-row" key={speaker}>
                    <SpeakerNameField
                      speaker={speaker}
                      draft={editor.drafts[speaker]}
                      disabled={transcribing}
                      onDraftChange={(value) => editor.setDraft(speaker, value)}
                      onCommit={() => editor.commitDraft(speaker)}
                    />
                    <span className="speaker-count">{count === 1 ? "1 segment" : `${count} segments`}</span>
                    <GlassButton title={`Rename ${speaker}`} disabled={transcribing} onClick={() => editor.openRename(speaker)}>
                      Rename
                    </GlassButton>
                  </div>
                );
              })}
            </section>
          ) : null}
        </section>

        <section className="transcript-panel panel-card" aria-label="Transcript">
          <header className="transcript-head">
            <h2>Transcript</h2>
            <span className="transcript-head-spacer" />
            <GlassButton disabled={!text.trim()} onClick={() => props.onUseInSpeech(text)}>
              <Sparkles size={14} /> Use in AI Speech
            </GlassButton>
            <GlassButton disabled={!text} onClick={() => void copy()}>
              <Copy size={14} /> Copy
            </GlassButton>
            <GlassButton disabled={!text} onClick={() => void save("transcript.txt", text)}>
              <FileText size={14} /> TXT
            </GlassButton>
            <GlassButton disabled={segments.length === 0} onClick={() => void save("transcript.csv", buildTranscriptCsv(segments))}>
              <Sheet size={14} /> CSV
            </GlassButton>
            <GlassButton disabled={segments.length === 0} onClick={() => void save("transcript.srt", buildCaptionSrt(segments))}>
              <Captions size={14} /> SRT
            </GlassButton>
          </header>
          {text || transcribing ? (
            <textarea
              className="transcript-text mac-text-editor"
              value={text}
              aria-label="Transcript text"
              onChange={(event) => updateText(event.target.value)}
            />
          ) : (
            <div className="transcript-empty">
              <FileText size={30} aria-hidden="true" />
              <strong>Your transcript will appear here</strong>
              <span>Import an audio file, choose a language or Automatic, then transcribe.</span>
            </div>
          )}
          <footer className="transcript-foot">
            <span>{wordCount(text) === 1 ? "1 word" : `${wordCount(text)} words`}</span>
            {segments.length > 0 ? <span className="transcript-done">Transcription complete</span> : null}
          </footer>

          {segments.some((segment) => segment.speaker) ? (
            <details className="speaker-timeline" open>
              <summary>
                <strong>Speaker Timeline</strong>
                <span>{countOf(segments.length, "turn")}</span>
              </summary>
              <ol>
                {segments.map((segment, index) => (
                  <li key={`${segment.id}-${index}`} className="timeline-row">
                    <span className="timeline-speaker">
                      <button
                        type="button"
                        className="speaker-chip"
                        title="Reassign or rename speaker"
                        disabled={transcribing}
                        onClick={() => editor.toggleMenu(index)}
                      >
                        {segment.speaker ?? "Speaker 1"}
                      </button>
                      {editor.menu(index, segment.speaker ?? "Speaker 1")}
                    </span>
                    <span className="timeline-time">{`${segment.start.toFixed(1)}s - ${segment.end.toFixed(1)}s`}</span>
                    <span className="timeline-text">{segment.text}</span>
                  </li>
                ))}
              </ol>
            </details>
          ) : null}
        </section>
      </div>

      {editor.dialogs}
      {pendingPath && !transcribing && !modelDownloaded
        ? createPortal(
            <Modal title={`Download ${displayName}?`} onClose={() => setPendingPath(null)}
              footer={
                <>
                  <GlassButton onClick={() => setPendingPath(null)}>Not Now</GlassButton>
                  <GlassButton
                    variant="glassPrimary"
                    disabled={modelRecord?.status === "downloading"}
                    onClick={() => props.onDownloadModel(model)}
                  >
                    {modelRecord?.status === "downloading" ? "Downloading" : modelRecord?.status === "failed" ? "Retry Download" : "Download Model"}
                  </GlassButton>
                </>
              }
            >
              <p>Generate SRT needs this local transcription model. Once downloaded, transcription will start automatically.</p>
            </Modal>,
            document.body,
          )
        : null}
    </div>
  );
}
