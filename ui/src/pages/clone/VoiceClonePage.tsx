import { useCallback, useEffect, useRef, useState } from "react";
import { Mic, Pause, Pencil, Play, Square, Star, Trash2, Upload, X } from "lucide-react";
import { CloningModelsInfo } from "../../controls/CloningModelsInfo";
import { GlassButton } from "../../controls/GlassButton";
import { LanguageSelect } from "../../controls/LanguageSelect";
import { ScriptEditor } from "../../controls/ScriptEditor";
import { errorMessage, isMissingModelError } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import type { VoiceInfo } from "../../engine/types";
import { setMediaSource } from "../../engine/mediaSource";
import { ErrorNotice } from "../../frame/ErrorNotice";
import { chooseVoiceReferenceFile, extractMediaAudio, fileNameFromPath } from "../../host/bridge";
import { FileDropZone } from "../../hooks/FileDropZone";
import { languageDisplayName } from "../../lib/languages";
import { omniVoiceLanguageOptions } from "../../lib/omniVoiceLanguages";
import {
  isReadingText,
  readTranscriptionModel,
  referenceReadingText,
  storeTranscriptionModel,
  transcriptionModelLabel,
  transcriptionModels,
} from "../../lib/voiceClone/cloneTexts";
import { analyzeReferenceAudio, checkCloneLength, decodeReferenceAudio } from "../../lib/voiceClone/decodeAudio";
import { maxCloneSeconds, suggestCloneSection, TOO_LONG, TOO_SHORT, type PeakProfile, type Section } from "../../lib/voiceClone/referenceSample";
import type { VoiceClonePageProps } from "../../studio/contract";
import { CloneCreatedDialog, ConfirmDialog, EditCloneDialog, TranscriptionDownloadDialog } from "./CloneDialogs";
import { localAudioUrl } from "./referencePreview";
import { droppedFilePath } from "../transcription/MediaSource";
import { TrimSampleDialog, type TrimSource } from "./TrimSampleDialog";
import { useReferenceRecorder } from "./useReferenceRecorder";
import "./clone.css";

type Mode = "upload" | "record";

const UPLOAD_EXTENSIONS = ["wav", "mp3", "m4a", "mp4", "mov"];
const VIDEO = /\.(mp4|mov)$/i;
const LENGTH_MESSAGES = [TOO_SHORT, TOO_LONG];
const languageOptions = omniVoiceLanguageOptions.map((option) => ({ value: option.value, label: languageDisplayName(option.value) }));

interface Trim {
  source: TrimSource;
  profile: PeakProfile;
  section: Section;
}

interface Preview {
  key: string;
  url: string;
  revocable: boolean;
}

/** Clones a voice from a short sample: upload or record, trim, fill the script, verify, save. */
export function VoiceClonePage(props: VoiceClonePageProps) {
  const { onStatus } = props;
  const [name, setName] = useState("New Voice");
  const [language, setLanguage] = useState("en");
  const [gender, setGender] = useState<"male" | "female">("male");
  const [script, setScript] = useState("");
  const [mode, setMode] = useState<Mode>("upload");
  const [uploadedPath, setUploadedPath] = useState("");
  const [uploadedName, setUploadedName] = useState("");
  const [recordedPath, setRecordedPath] = useState("");
  const [referenceError, setReferenceError] = useState("");
  const [transcriptionError, setTranscriptionError] = useState("");
  const [transcriptionModel, setTranscriptionModel] = useState(readTranscriptionModel);
  const [transcribing, setTranscribing] = useState(false);
  const [downloadOpen, setDownloadOpen] = useState(false);
  const [verifyOpen, setVerifyOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [created, setCreated] = useState<VoiceInfo | null>(null);
  const [trim, setTrim] = useState<Trim | null>(null);
  const [editing, setEditing] = useState<VoiceInfo | null>(null);
  const [deleting, setDeleting] = useState<VoiceInfo | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const preview = useRef<Preview | null>(null);
  const voicePreviews = useRef(new Map<string, Preview>());

  const referencePath = mode === "upload" ? uploadedPath : recordedPath;
  const referenceName = mode === "upload" && uploadedName ? uploadedName : referencePath ? fileNameFromPath(referencePath) : "No reference selected";
  const modelLabel = transcriptionModelLabel(transcriptionModel);
  const readingText = referenceReadingText(language);
  const scriptRef = useRef(script);
  scriptRef.current = script;

  const fail = (message: string, target: (text: string) => void) => {
    target(message);
    onStatus(message);
  };

  // --- previews in the page's own audio element

  const stopPreview = useCallback(() => {
    audio.current?.pause();
    setPlaying(null);
  }, []);

  const releaseReferencePreview = useCallback(() => {
    if (preview.current?.revocable) URL.revokeObjectURL(preview.current.url);
    preview.current = null;
  }, []);

  // A new reference stops the old one's preview and lets its audio go; starting or stopping a preview is no change.
  const playingNow = useRef(playing);
  playingNow.current = playing;
  useEffect(() => {
    if (playingNow.current === "reference") stopPreview();
    releaseReferencePreview();
  }, [referencePath, stopPreview, releaseReferencePreview]);

  useEffect(
    () => () => {
      audio.current?.pause();
      releaseReferencePreview();
      for (const cached of voicePreviews.current.values()) if (cached.revocable) URL.revokeObjectURL(cached.url);
    },
    [releaseReferencePreview],
  );

  const play = async (key: string, url: string) => {
    const element = audio.current;
    if (!element) return;
    setMediaSource(element, url);
    element.onended = () => setPlaying(null);
    await element.play();
    setPlaying(key);
  };

  const toggleReferencePreview = async () => {
    if (playing === "reference") return stopPreview();
    try {
      if (!preview.current) preview.current = { key: referencePath, ...(await localAudioUrl(referencePath)) };
      await play("reference", preview.current.url);
    } catch {
      onStatus("Unable to preview reference audio.");
    }
  };

  const toggleVoicePreview = async (voice: VoiceInfo) => {
    if (playing === voice.id) return stopPreview();
    const path = typeof voice.preview_path === "string" ? voice.preview_path : "";
    if (!path) return onStatus("This voice does not have a preview sample.");
    try {
      let cached = voicePreviews.current.get(voice.id);
      if (!cached) {
        cached = { key: voice.id, ...(await localAudioUrl(path)) };
        voicePreviews.current.set(voice.id, cached);
      }
      await play(voice.id, cached.url);
    } catch {
      onStatus("Unable to preview voice.");
    }
  };

  // --- reference checks, upload and recording

  const transcribe = async (path = referencePath) => {
    if (!path || transcribing) return;
    setTranscribing(true);
    setTranscriptionError("");
    onStatus(`Transcribing reference audio with ${modelLabel}...`);
    try {
      const text = await localBackend.transcribe(path, language, transcriptionModel);
      setScript(text);
      onStatus(`Reference script filled from ${modelLabel}.`);
    } catch (error) {
      if (isMissingModelError(error)) {
        setDownloadOpen(true);
        onStatus(`${modelLabel} is required for Auto Transcribe.`);
      } else {
        fail(errorMessage(error), setTranscriptionError);
      }
    } finally {
      setTranscribing(false);
    }
  };

  const autoTranscribe = (path: string) => {
    if (!scriptRef.current.trim()) void transcribe(path);
  };

  /** Accepts a 5 to 12 s sample; opens the trim dialog for a longer one. */
  const prepareReferenceSample = async (path: string, from: Mode, displayName: string): Promise<boolean> => {
    const profile = await analyzeReferenceAudio(path);
    if (profile.duration < 5) throw new Error(TOO_SHORT);
    if (profile.duration <= maxCloneSeconds) return true;
    setTrim({ source: { path, duration: profile.duration, mode: from, name: displayName }, profile, section: suggestCloneSection(profile) });
    setReferenceError("");
    setTranscriptionError("");
    onStatus("Audio is longer than 12 seconds. Pick a clean 5-12 second section to use for cloning.");
    return false;
  };

  const takeUpload = async (chosen: string) => {
    const displayName = fileNameFromPath(chosen);
    try {
      const path = VIDEO.test(chosen) ? await extractMediaAudio(chosen) : chosen;
      if (!(await prepareReferenceSample(path, "upload", displayName))) {
        setUploadedPath("");
        return;
      }
      setUploadedPath(path);
      setUploadedName(displayName);
      setReferenceError("");
      setTranscriptionError("");
      onStatus(`Selected reference audio: ${displayName}.`);
      autoTranscribe(path);
    } catch (error) {
      setUploadedPath("");
      setUploadedName("");
      fail(errorMessage(error) || TOO_LONG, setReferenceError);
    }
  };

  const chooseFile = async () => {
    const path = await chooseVoiceReferenceFile();
    if (path) await takeUpload(path);
  };

  const drop = FileDropZone<HTMLElement>({
    extensions: UPLOAD_EXTENSIONS,
    disabled: mode !== "upload" || saving,
    onDrop: (dropped) =>
      void droppedFilePath(dropped).then(takeUpload, (error) => fail(errorMessage(error), setReferenceError)),
  });

  const recorder = useReferenceRecorder({
    onStatus,
    onError: (message) => fail(message, setReferenceError),
    onSaved: async (path, ended) => {
      try {
        if (!(await prepareReferenceSample(path, "record", fileNameFromPath(path)))) {
          setRecordedPath("");
          return;
        }
        setRecordedPath(path);
        setReferenceError("");
        setTranscriptionError("");
        const saved = `Recorded reference audio saved: ${fileNameFromPath(path)}.`;
        onStatus(ended ? `${ended} ${saved}` : saved);
        autoTranscribe(path);
      } catch (error) {
        setRecordedPath("");
        fail(errorMessage(error) || TOO_LONG, setReferenceError);
      }
    },
  });

  const startRecording = () => {
    setMode("record");
    setRecordedPath("");
    setReferenceError("");
    void recorder.start();
  };

  // In record mode an untouched script follows the reading text of the language.
  useEffect(() => {
    if (mode !== "record") return;
    setScript((current) => (!current.trim() || isReadingText(current) ? readingText : current));
  }, [mode, readingText]);

  const removeReference = () => {
    stopPreview();
    if (mode === "upload") {
      setUploadedPath("");
      setUploadedName("");
    } else setRecordedPath("");
    releaseReferencePreview();
    onStatus("Reference audio cleared.");
  };

  const trimmed = (path: string) => {
    if (!trim) return;
    if (trim.source.mode === "upload") setUploadedPath(path);
    else setRecordedPath(path);
    setReferenceError("");
    setTranscriptionError("");
    setTrim(null);
    onStatus(`Trimmed reference audio saved: ${fileNameFromPath(path)}.`);
    autoTranscribe(path);
  };

  // --- saving

  const askToSave = () => {
    if (!referencePath || !name.trim()) return;
    if (!script.trim()) return onStatus("Enter the reference script before saving the voice clone.");
    setVerifyOpen(true);
  };

  const save = async () => {
    setVerifyOpen(false);
    if (!referencePath || !name.trim() || !script.trim()) return;
    setSaving(true);
    try {
      const { audio: decoded, context } = await decodeReferenceAudio(referencePath);
      void context.close().catch(() => undefined);
      checkCloneLength(decoded.duration);
      setReferenceError("");
      onStatus("Cloning voice...");
      const voice = await localBackend.clone(referencePath, name.trim(), language, gender, script.trim());
      props.onCloned(voice);
      setCreated(voice);
      onStatus(`Voice cloned: ${name.trim()}`);
    } catch (error) {
      const message = errorMessage(error);
      if (LENGTH_MESSAGES.includes(message)) setReferenceError(message);
      onStatus(message);
    } finally {
      setSaving(false);
    }
  };

  const recordingClock = `${Math.floor(recorder.elapsed / 60)}:${String(recorder.elapsed % 60).padStart(2, "0")}`;

  return (
    <div className="clone-page">
      <div className="clone-main" data-tour="voice-clone">
        <CloningModelsInfo kind="clones" />

        <section className="clone-card">
          <h3>Profile</h3>
          <div className="clone-profile">
            <label className="clone-field">
              <span>Name</span>
              <input value={name} placeholder="e.g. My Voice" onChange={(event) => setName(event.target.value)} />
            </label>
            <label className="clone-field">
              <span>Language</span>
              <LanguageSelect value={language} options={languageOptions} omniVoiceBrowser onChange={setLanguage} />
            </label>
            <div className="clone-field">
              <span>Gender</span>
              <div className="speech-mode-toggle" role="group" aria-label="Gender">
                {(["male", "female"] as const).map((value) => (
                  <button key={value} type="button" aria-pressed={gender === value} onClick={() => setGender(value)}>
                    {value === "male" ? "Male" : "Female"}
                  </button>
                ))}
              </div>
            </div>
          </div>
        </section>

        <section ref={drop.dropRef} {...drop.dropHandlers} className={`clone-card${drop.isDragging ? " is-dragging" : ""}`}>
          <div className="speech-mode-toggle" role="group" aria-label="Reference audio">
            {(["upload", "record"] as const).map((value) => (
              <button
                key={value}
                type="button"
                aria-pressed={mode === value}
                onClick={() => {
                  setMode(value);
                  setReferenceError("");
                }}
              >
                {value === "upload" ? "Upload Audio" : "Record Voice"}
              </button>
            ))}
          </div>
          {mode === "upload" && !uploadedPath ? (
            <div
              role="button"
              tabIndex={0}
              className="clone-drop"
              onClick={() => void chooseFile()}
              onKeyDown={(event) => event.key === "Enter" && void chooseFile()}
            >
              <Upload size={22} />
              <strong>{drop.isDragging ? "Drop to Import Audio" : "Click to Upload Audio File"}</strong>
              <small>WAV, MP3, M4A, MP4, or MOV (max 10MB)</small>
              <small>Use 5-12 seconds directly, or trim longer clips after upload.</small>
            </div>
          ) : null}
          {mode === "record" ? (
            <div className="clone-record">
              <span className="clone-label">Read this text:</span>
              <button type="button" className="clone-reading" onClick={() => setScript(readingText)}>
                “{readingText}”
              </button>
              {!recordedPath || recorder.state !== "idle" ? (
                <div className="clone-record-panel">
                  <GlassButton
                    variant="glassPrimary"
                    disabled={recorder.state === "saving"}
                    onClick={() => (recorder.state === "recording" ? void recorder.stop() : startRecording())}
                  >
                    {recorder.state === "recording" ? <Square size={14} /> : <Mic size={14} />}
                    {recorder.state === "recording" ? "Stop Recording" : recorder.state === "saving" ? "Saving Recording" : "Start Recording"}
                  </GlassButton>
                  <strong>{recorder.state === "recording" ? recordingClock : "Record a 5 to 12 second sample"}</strong>
                  <small>Speak clearly in a quiet room. Longer recordings can be trimmed before cloning.</small>
                </div>
              ) : null}
            </div>
          ) : null}
          {referencePath ? (
            <div className="clone-reference">
              <button
                type="button"
                className="clone-play"
                aria-label={playing === "reference" ? "Pause reference audio" : "Preview reference audio"}
                onClick={() => void toggleReferencePreview()}
              >
                {playing === "reference" ? <Pause size={15} /> : <Play size={15} />}
              </button>
              <div>
                <strong>{referenceName}</strong>
                <small>Ready to clone</small>
              </div>
              <GlassButton onClick={removeReference}>
                <X size={13} /> Remove audio
              </GlassButton>
            </div>
          ) : null}
        </section>

        {referenceError ? (
          <ErrorNotice title="Reference audio could not be prepared" error={referenceError} onDismiss={() => setReferenceError("")} />
        ) : null}

        <section className="clone-card">
          <header className="clone-card-head">
            <h3>Reference Script</h3>
            <span className="clone-required">Required</span>
            <span className="speech-footer-spacer" />
            <select
              aria-label="Transcription method"
              value={transcriptionModel}
              onChange={(event) => {
                setTranscriptionModel(event.target.value);
                storeTranscriptionModel(event.target.value);
              }}
            >
              {transcriptionModels.map((model) => (
                <option key={model.value} value={model.value}>
                  {model.label}
                </option>
              ))}
            </select>
            <GlassButton disabled={!referencePath || transcribing} onClick={() => void transcribe()}>
              {transcribing ? "Transcribing" : "Auto Transcribe"}
            </GlassButton>
          </header>
          <ScriptEditor
            className="clone-script"
            value={script}
            onChange={setScript}
            placeholder="We'll try to fill this from the audio sample. Review and correct it if needed."
          />
          <small className="clone-note">Make sure this script matches the selected audio word for word before saving the clone.</small>
        </section>

        {transcriptionError ? (
          <ErrorNotice title="Reference transcription failed" error={transcriptionError} onDismiss={() => setTranscriptionError("")} />
        ) : null}

        <GlassButton
          variant="glassPrimary"
          className="clone-create"
          disabled={saving || !referencePath || !name.trim() || !script.trim()}
          onClick={askToSave}
        >
          {saving ? "Creating Voice Clone" : "Create Voice Clone"}
        </GlassButton>
      </div>

      <aside className="clone-side">
        <h3>Your Voices</h3>
        {props.clonedVoices.length === 0 ? <p className="clone-empty">Cloned voices will appear here after the first successful save.</p> : null}
        {props.clonedVoices.map((voice) => (
          <div className="clone-voice" key={voice.id}>
            <Star size={14} className="clone-voice-star" />
            <div>
              <strong>{String(voice.name ?? voice.id)}</strong>
              <small>
                {languageDisplayName(String(voice.language ?? ""))} · {String(voice.gender ?? "") || "Voice"}
              </small>
            </div>
            <button type="button" aria-label={playing === voice.id ? "Pause preview" : "Preview voice"} onClick={() => void toggleVoicePreview(voice)}>
              {playing === voice.id ? <Pause size={14} /> : <Play size={14} />}
            </button>
            <button type="button" aria-label="Edit voice details" onClick={() => setEditing(voice)}>
              <Pencil size={14} />
            </button>
            <button type="button" aria-label="Delete voice" onClick={() => setDeleting(voice)}>
              <Trash2 size={14} />
            </button>
          </div>
        ))}
      </aside>

      <audio ref={audio} hidden />

      {trim ? (
        <TrimSampleDialog source={trim.source} profile={trim.profile} initial={trim.section} onUse={trimmed} onClose={() => setTrim(null)} />
      ) : null}
      {verifyOpen ? (
        <ConfirmDialog
          title="Verify Reference Script"
          text="Have you ensured that Reference Script matches the audio clip word to word?"
          cancel="Not sure, let me verify"
          confirm="Yes I have, save the voice"
          onCancel={() => setVerifyOpen(false)}
          onConfirm={() => void save()}
        />
      ) : null}
      {created ? (
        <CloneCreatedDialog
          title="Voice clone ready"
          voice={created}
          onUse={props.onUseClonedVoice}
          onOpenModels={props.onOpenModels}
          onClose={() => setCreated(null)}
        />
      ) : null}
      {downloadOpen ? (
        <TranscriptionDownloadDialog
          label={modelLabel}
          downloading={props.downloadedModels.some((record) => record.modelKey === transcriptionModel && record.status === "downloading")}
          onDownload={() => {
            props.onDownloadModel(transcriptionModel);
            setDownloadOpen(false);
            onStatus(`Downloading ${modelLabel} for Auto Transcribe...`);
          }}
          onClose={() => setDownloadOpen(false)}
        />
      ) : null}
      {editing ? (
        <EditCloneDialog
          voice={editing}
          languageOptions={languageOptions}
          onSave={async (fields) => {
            try {
              await localBackend.updateClonedVoice(editing.id, fields);
              props.onVoiceUpdated();
              onStatus(`Updated ${fields.name}.`);
              setEditing(null);
            } catch (error) {
              onStatus(errorMessage(error));
            }
          }}
          onClose={() => setEditing(null)}
        />
      ) : null}
      {deleting ? (
        <ConfirmDialog
          title="Delete Voice Clone?"
          text={`Delete ${String(deleting.name ?? deleting.id)} from your saved voice clones?`}
          cancel="Cancel"
          confirm="Delete"
          onCancel={() => setDeleting(null)}
          onConfirm={async () => {
            const voice = deleting;
            const voiceName = String(voice.name ?? voice.id);
            setDeleting(null);
            onStatus(`Deleting ${voiceName}...`);
            try {
              await props.onDeleteVoice(voice.id);
              onStatus(`Deleted ${voiceName}.`);
            } catch (error) {
              onStatus(errorMessage(error));
            }
          }}
        />
      ) : null}
    </div>
  );
}
