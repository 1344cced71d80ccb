import { useEffect, useRef, useState } from "react";
import { ArrowRight, Pause, Play, Upload, Wand2, X } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { ModelAvailabilityAnimation } from "../../controls/ModelAvailability";
import { VoiceAvatar } from "../../controls/VoiceAvatar";
import { abortableSleep } from "../../engine/backendFetch";
import { errorMessage } from "../../engine/errors";
import { catalogByKey } from "../../engine/modelCatalog";
import { localBackend } from "../../engine/localBackend";
import type { AudioItem, VoiceInfo } from "../../engine/types";
import { setMediaSource } from "../../engine/mediaSource";
import { ErrorNotice } from "../../frame/ErrorNotice";
import { ShimmerView } from "../../frame/ShimmerView";
import { chooseMediaFile, chooseVideoSavePath, exportVideoWithAudio, extractMediaAudio, fileNameFromPath } from "../../host/bridge";
import { FileDropZone } from "../../hooks/FileDropZone";
import { useJobRef, useJobState } from "../../hooks/useJobState";
import { formatClock } from "../../lib/parameters";
import { formatStorageSize as formatBytes } from "../../lib/export/exportNaming";
import { hasGpu } from "../../lib/resources";
import { durationText, sourceLength, type SourceLength } from "../../lib/voiceChanger/sourceLength";
import { voiceToneClass } from "../../lib/voices";
import type { VoiceChangerPageProps } from "../../studio/contract";
import { droppedFilePath } from "../transcription/MediaSource";
import "./voiceChanger.css";

const MODEL_KEY = "vc_chatterbox";
const MODEL_NAME = "Chatterbox Voice Conversion";
const VIDEO = /\.(mp4|mov|mkv|webm|avi)$/i;
const DROP_EXTENSIONS = ["wav", "mp3", "m4a", "flac", "ogg", "mp4", "mov", "mkv", "webm", "avi"];
const WEB_URL = /^(https?:|blob:|data:)/i;
const AGE = /young|middle aged|adult|old|senior/i;
const CANCELLED = "Voice conversion cancelled.";

interface Readiness {
  key: string;
  ready: boolean;
  reason: string;
}

/** The chips of a target voice: language, gender, one age tag and up to three other tags. */
export function targetChips(voice: VoiceInfo): string[] {
  const language = String(voice.language ?? "");
  const gender = String(voice.gender ?? "");
  const tags = Array.isArray(voice.tags) ? voice.tags.filter((tag): tag is string => typeof tag === "string") : [];
  const age = tags.find((tag) => AGE.test(tag));
  const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();
  const others = tags.filter((tag) => !AGE.test(tag) && !same(tag, language) && !same(tag, gender)).slice(0, 3);
  return [language, gender, age, ...others].filter((chip): chip is string => Boolean(chip));
}

/** Re-speaks an audio or video file in another voice with the voice conversion model. */
export function VoiceChangerPage(props: VoiceChangerPageProps) {
  const { voices, onStatus, jobs } = props;
  // The conversion and what it works on live in the job store: it goes on
  // while the user is on another page, and the page shows it on return.
  const [sourcePath, setSourcePath] = useJobState(jobs, "voice-changer.source", "");
  const [workingPath, setWorkingPath] = useJobState(jobs, "voice-changer.workingPath", "");
  const [targetId, setTargetId] = useJobState(jobs, "voice-changer.target", "");
  const [converting, setConverting] = useJobState(jobs, "voice-changer.converting", false);
  const [startedAt, setStartedAt] = useJobState(jobs, "voice-changer.startedAt", 0);
  const [result, setResult] = useJobState<AudioItem | null>(jobs, "voice-changer.result", null);
  const [error, setError] = useJobState(jobs, "voice-changer.error", "");
  const [progress, setProgress] = useJobState(jobs, "voice-changer.progress", 0);
  const [length, setLength] = useJobState<SourceLength | null>(jobs, "voice-changer.length", null);
  const [elapsed, setElapsed] = useState(0);
  const [playing, setPlaying] = useState<"source" | "target" | null>(null);
  const [readiness, setReadiness] = useState<Readiness | null>(null);
  const controller = useJobRef<AbortController | null>(jobs, "voice-changer.controller", () => null);
  const jobId = useJobRef<string | null>(jobs, "voice-changer.jobId", () => null);
  // The length of the source being measured, which a conversion started meanwhile waits for.
  const measuring = useJobRef<{ path: string; done: Promise<SourceLength | null> } | null>(jobs, "voice-changer.measuring", () => null);
  const sourceAudio = useRef<HTMLAudioElement>(null);
  const targetAudio = useRef<HTMLAudioElement>(null);

  const record = props.downloadedModels.find((candidate) => candidate.modelKey === MODEL_KEY);
  const downloaded = record?.status === "downloaded";
  const downloading = record?.status === "downloading";
  const readinessKey = `${record?.status}|${record?.runtimeFormat}|${record?.localPath}`;
  const checking = downloaded && readiness?.key !== readinessKey;
  const ready = downloaded && !checking && readiness?.ready === true;
  const target = voices.find((voice) => voice.id === targetId) ?? null;
  const isVideo = VIDEO.test(sourcePath);
  const sourceName = sourcePath ? fileNameFromPath(sourcePath) : "";

  // The conversion model gets the memory to itself; a conversion still running from an earlier visit keeps its model.
  // Only on opening the page: a conversion that ends later keeps its model loaded.
  const convertingOnOpen = useRef(converting);
  useEffect(() => {
    if (!convertingOnOpen.current) void localBackend.unloadRuntime().catch(() => undefined);
  }, []);

  useEffect(() => {
    if (targetId && !voices.some((voice) => voice.id === targetId)) setTargetId("");
  }, [voices, targetId, setTargetId]);

  useEffect(() => {
    if (!downloaded) return;
    const abort = new AbortController();
    localBackend.voiceConversionReadiness(abort.signal).then(
      (answer) => setReadiness({ key: readinessKey, ready: answer.ready, reason: answer.reason ?? "" }),
      (failure) => {
        if (!abort.signal.aborted) {
          setReadiness({ key: readinessKey, ready: false, reason: `Could not verify the conversion model: ${errorMessage(failure)}` });
        }
      },
    );
    return () => abort.abort();
  }, [downloaded, readinessKey]);

  useEffect(() => {
    if (!converting) return;
    const tick = () => setElapsed((Date.now() - startedAt) / 1000);
    tick();
    const timer = setInterval(tick, 250);
    return () => clearInterval(timer);
  }, [converting, startedAt]);

  // Leaving the page stops the previews; a running conversion goes on.
  useEffect(
    () => () => {
      sourceAudio.current?.pause();
      targetAudio.current?.pause();
    },
    [],
  );

  const stopPreview = (which: "source" | "target") => {
    (which === "source" ? sourceAudio : targetAudio).current?.pause();
    setPlaying((current) => (current === which ? null : current));
  };

  /** Measures the chosen source; the answer counts only while that source is still the chosen one. */
  const measure = (path: string) => {
    const done = localBackend.mediaInfo(path).then(
      (info) => sourceLength(info, VIDEO.test(path)),
      () => null,
    );
    measuring.current = { path, done };
    void done.then((found) => {
      if (measuring.current?.path === path) setLength(found);
    });
  };

  const chooseSource = async (path: string | null) => {
    if (!ready) {
      onStatus("Download the Chatterbox Voice Conversion model before choosing source audio.");
      return;
    }
    if (!path) return;
    try {
      const working = VIDEO.test(path) ? await extractMediaAudio(path) : path;
      stopPreview("source");
      if (sourceAudio.current) sourceAudio.current.removeAttribute("src");
      setSourcePath(path);
      setWorkingPath(working);
      setLength(null);
      measure(path);
      setResult(null);
      setError("");
      onStatus(`Selected ${fileNameFromPath(path) || "source media"}.`);
    } catch (failure) {
      setError(errorMessage(failure));
      onStatus(errorMessage(failure));
    }
  };

  const drop = FileDropZone<HTMLElement>({
    extensions: DROP_EXTENSIONS,
    disabled: !ready || converting,
    onDrop: (dropped) =>
      void droppedFilePath(dropped).then(chooseSource, (failure) => {
        setError(errorMessage(failure));
        onStatus(errorMessage(failure));
      }),
  });

  const chooseTarget = () =>
    props.onOpenVoiceLibrary(targetId, (voice) => {
      stopPreview("target");
      setTargetId(voice.id);
      onStatus(`Selected target voice: ${String(voice.name ?? voice.id)}.`);
    });

  const previewSource = async () => {
    if (!sourcePath) return onStatus("Choose source audio first.");
    const element = sourceAudio.current;
    if (!element) return;
    if (playing === "source") return stopPreview("source");
    const path = workingPath || sourcePath;
    try {
      setMediaSource(element, WEB_URL.test(path) ? path : `${localBackend.getBaseUrl()}/v1/source-audio-preview?path=${encodeURIComponent(path)}`);
      element.onended = () => setPlaying(null);
      await element.play();
      setPlaying("source");
      onStatus(`Previewing source audio: ${sourceName}.`);
    } catch (failure) {
      onStatus(errorMessage(failure) || "Could not preview source audio.");
    }
  };

  const previewTarget = async () => {
    const element = targetAudio.current;
    if (!element || !target) return;
    if (playing === "target") return stopPreview("target");
    try {
      setMediaSource(element, `${localBackend.getBaseUrl()}/v1/voice-preview/chatterbox/${encodeURIComponent(target.id)}`);
      element.onended = () => setPlaying(null);
      await element.play();
      setPlaying("target");
      onStatus(`Previewing target voice: ${String(target.name ?? target.id)}.`);
    } catch (failure) {
      onStatus(errorMessage(failure) || "Could not preview target voice.");
    }
  };

  const convert = async () => {
    if (!ready) {
      onStatus("Download the Chatterbox Voice Conversion model before converting voices.");
      return;
    }
    if (!sourcePath || !targetId) return;
    const abort = new AbortController();
    controller.current = abort;
    setConverting(true);
    setStartedAt(Date.now());
    setResult(null);
    setError("");
    setProgress(0);
    setElapsed(0);
    onStatus("Converting voice...");
    let cancelled = false;
    try {
      await localBackend.unloadRuntime().catch(() => undefined);
      const measured = measuring.current?.path === sourcePath ? await measuring.current.done : length;
      const { job_id } = await localBackend.startConvertJob(workingPath || sourcePath, targetId, abort.signal, measured?.convertUntil);
      jobId.current = job_id;
      let item: AudioItem | null = null;
      while (!abort.signal.aborted) {
        const job = await localBackend.convertJob(job_id, abort.signal);
        setProgress(Math.min(100, Math.max(0, (job.progress ?? 0) * 100)));
        if (job.message) onStatus(job.message);
        if (job.state === "completed" && job.result) {
          // The engine read the working copy (a video's extracted audio): the user knows the file they chose.
          const voiceName = job.result.voice_name || String(target?.name ?? job.result.voice);
          item = { ...job.result, source_name: sourceName, message: `Converted ${sourceName} to ${voiceName}.` };
          break;
        }
        if (job.state === "failed") throw new Error(job.error || job.message || "Voice conversion failed");
        if (job.state === "cancelled") {
          cancelled = true;
          break;
        }
        await abortableSleep(350, abort.signal, CANCELLED);
      }
      if (item) {
        setProgress(100);
        setResult(item);
        props.onGenerated(item);
        props.onPlay(item);
        onStatus(item.message ?? "");
      }
    } catch (failure) {
      if (abort.signal.aborted) cancelled = true;
      else {
        setError(errorMessage(failure));
        onStatus(errorMessage(failure));
      }
    } finally {
      if (!cancelled) {
        setConverting(false);
        jobId.current = null;
      }
    }
  };

  const cancel = () => {
    controller.current?.abort();
    if (jobId.current) void localBackend.cancelConvertJob(jobId.current).catch(() => undefined);
    jobId.current = null;
    setConverting(false);
    setProgress(0);
    onStatus(CANCELLED);
  };

  const exportResult = async () => {
    if (!result) return;
    if (!isVideo) return props.onExport(result);
    try {
      const stem = sourceName.replace(/\.[^.]+$/, "");
      const path = await chooseVideoSavePath(`${stem}-converted.mp4`);
      if (!path) return;
      await exportVideoWithAudio(sourcePath, result.output_path, path);
      window.dispatchEvent(new CustomEvent("quenari:export-complete", { detail: { path } }));
      onStatus("Converted video exported.");
    } catch (failure) {
      onStatus(errorMessage(failure));
    }
  };

  const resources = props.resources;
  const gpu = resources ? hasGpu(resources) : false;
  const vramTotal = resources?.vram_total_bytes ? formatBytes(resources.vram_total_bytes) : null;
  const duration = result && typeof result.duration_seconds === "number" ? result.duration_seconds.toFixed(1) : null;

  return (
    <div className="changer-page">
      <header className="changer-top">
        <div>
          <h2>Transform voices with AI precision</h2>
          <p>
            Model: {MODEL_NAME}
            {checking ? null : <span className={`changer-state${ready ? " is-ready" : ""}`}>{ready ? "Ready" : "Not downloaded"}</span>}
          </p>
        </div>
        <span className="speech-footer-spacer" />
        {gpu ? (
          <span className="changer-gpu" title={`${resources?.gpu_name || "GPU"} ${vramTotal ?? "Accelerated"}`}>
            {resources?.gpu_name || "Dedicated GPU"}
            {vramTotal ? ` · ${vramTotal} VRAM` : ""}
          </span>
        ) : null}
        {converting ? <GlassButton onClick={cancel}>Cancel</GlassButton> : null}
      </header>

      <div className={`changer-body${ready ? "" : " is-inactive"}`} aria-disabled={!ready}>
        <div className="changer-cards" data-tour="voice-changer">
          <section ref={drop.dropRef} {...drop.dropHandlers} className={`changer-card${drop.isDragging ? " is-dragging" : ""}`}>
            <h3>Source Audio</h3>
            <div
              role="button"
              tabIndex={0}
              className="changer-tile"
              onClick={() => void chooseMediaFile().then(chooseSource)}
              onKeyDown={(event) => event.key === "Enter" && void chooseMediaFile().then(chooseSource)}
            >
              <Upload size={20} />
              <strong>{sourceName || "No source selected"}</strong>
              <small>{sourcePath ? durationText(length?.seconds ?? result?.duration_seconds) : "Choose an audio or video file"}</small>
            </div>
            <div className="changer-actions">
              <GlassButton onClick={() => void chooseMediaFile().then(chooseSource)}>Choose source audio</GlassButton>
              <GlassButton disabled={!sourcePath} onClick={() => void previewSource()}>
                {playing === "source" ? <Pause size={13} /> : <Play size={13} />}
                {playing === "source" ? "Pause Preview" : "Preview Audio"}
              </GlassButton>
            </div>
          </section>

          <ArrowRight className="changer-arrow" size={22} />

          <section className="changer-card">
            <h3>Target Voice</h3>
            <div
              role="button"
              tabIndex={0}
              className="changer-tile is-target"
              onClick={chooseTarget}
              onKeyDown={(event) => (event.key === "Enter" || event.key === " ") && chooseTarget()}
            >
              <VoiceAvatar voice={target} className={`changer-avatar ${target ? voiceToneClass(target) : ""}`} />
              <strong>{target ? String(target.name ?? target.id) : "Select a voice"}</strong>
              <small>{target ? String(target.gender ?? "") || "Voice" : "Choose from the local voice library"}</small>
              {target ? (
                <div className="changer-chips">
                  {targetChips(target).map((chip) => (
                    <span key={chip}>{chip}</span>
                  ))}
                </div>
              ) : null}
            </div>
            <div className="changer-actions">
              <GlassButton onClick={chooseTarget}>
                <Wand2 size={13} /> Choose voice
              </GlassButton>
              <GlassButton disabled={!target} onClick={() => void previewTarget()}>
                {playing === "target" ? <Pause size={13} /> : <Play size={13} />}
                {playing === "target" ? "Pause target voice" : "Preview target voice"}
              </GlassButton>
            </div>
          </section>
        </div>

        <GlassButton
          variant="glassPrimary"
          className="changer-convert"
          disabled={converting || !sourcePath || !targetId}
          onClick={() => void convert()}
        >
          {converting ? "Converting..." : result ? "Convert Again" : "Convert Voice"}
        </GlassButton>

        {converting ? (
          <section className="changer-progress" aria-live="polite">
            <header>
              <strong>Converting voice...</strong>
              <GlassButton onClick={cancel}>Cancel</GlassButton>
            </header>
            <div className="changer-meter">
              <span style={{ width: `${Math.max(4, progress)}%` }} />
            </div>
            <dl>
              <div>
                <dt>Progress</dt>
                <dd>{Math.round(progress)}%</dd>
              </div>
              <div>
                <dt>Elapsed</dt>
                <dd>{formatClock(elapsed)}</dd>
              </div>
              {gpu && resources?.vram_used_bytes ? (
                <div>
                  <dt>VRAM</dt>
                  <dd>{`VRAM: ${formatBytes(resources.vram_used_bytes)}${vramTotal ? ` / ${vramTotal}` : ""}`}</dd>
                </div>
              ) : null}
              <div>
                <dt>Remaining</dt>
                <dd>{formatClock(Math.max(1, 8 - elapsed))}</dd>
              </div>
            </dl>
          </section>
        ) : null}
        {!converting && result ? (
          <section className="changer-progress is-done">
            <header>
              <strong>Conversion complete</strong>
              <button type="button" className="modal-close" aria-label="Dismiss conversion result" onClick={() => setResult(null)}>
                <X size={15} />
              </button>
            </header>
            <p>{duration ? `${target ? String(target.name ?? target.id) : "Target voice"} · ${duration}s` : "Ready to play"}</p>
            <div className="changer-actions">
              <GlassButton variant="glassPrimary" onClick={() => props.onPlay(result)}>
                <Play size={13} /> Play
              </GlassButton>
              <GlassButton onClick={() => void exportResult()}>{isVideo ? "Export Video" : "Export"}</GlassButton>
            </div>
          </section>
        ) : null}
        {!converting && error ? <ErrorNotice title="Voice conversion failed" error={error} onDismiss={() => setError("")} /> : null}
      </div>

      {!ready ? (
        <div className="changer-overlay">
          {checking ? (
            <ModelAvailabilityAnimation overlay />
          ) : (
            <div className="changer-missing" role="status">
              <strong>Voice Conversion model not downloaded</strong>
              <p>{readiness?.key === readinessKey && readiness.reason ? readiness.reason : `Download ${catalogByKey[MODEL_KEY]?.displayName ?? MODEL_NAME} to enable AI Voice Changer.`}</p>
              {downloading ? <ShimmerView lines={2} /> : <small>Required model missing</small>}
              <div className="changer-actions">
                <GlassButton variant="glassPrimary" disabled={downloading} onClick={() => props.onDownloadModel(MODEL_KEY)}>
                  {downloading ? "Downloading" : "Download Model"}
                </GlassButton>
                <GlassButton onClick={props.onOpenModels}>Model Manager</GlassButton>
              </div>
            </div>
          )}
        </div>
      ) : null}
      <audio ref={sourceAudio} hidden />
      <audio ref={targetAudio} hidden />
    </div>
  );
}
