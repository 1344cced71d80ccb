import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { Loader2 } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { errorMessage } from "../../engine/errors";
import { setMediaSource } from "../../engine/mediaSource";
import { ErrorNotice } from "../../frame/ErrorNotice";
import { Modal } from "../../frame/Modal";
import { saveTempAudioFile } from "../../host/bridge";
import { decodeReferenceAudio } from "../../lib/voiceClone/decodeAudio";
import {
  canUseSection,
  clipSection,
  dragSection,
  encodeWavPcm16,
  fileStamp,
  formatTrimTime,
  handleKeyStep,
  isAcceptableLength,
  isCleanEnd,
  isCleanStart,
  moveEnd,
  moveStart,
  sectionLength,
  timeAtPointer,
  type PeakProfile,
  type Section,
} from "../../lib/voiceClone/referenceSample";
import { localAudioUrl } from "./referencePreview";

export interface TrimSource {
  path: string;
  duration: number;
  mode: "upload" | "record";
  name: string;
}

export interface TrimSampleDialogProps {
  source: TrimSource;
  profile: PeakProfile | null;
  initial: Section;
  onUse: (path: string) => void;
  onClose: () => void;
}

type Drag = { kind: "start" | "end" } | { kind: "band"; time: number; origin: Section };

/** Picks a clean 5 to 12 second section of a longer sample and saves it as a WAV file. */
export function TrimSampleDialog({ source, profile, initial, onUse, onClose }: TrimSampleDialogProps) {
  const { duration } = source;
  const [section, setSection] = useState<Section>(initial);
  const [zoom, setZoom] = useState(1);
  const [previewing, setPreviewing] = useState(false);
  const [playhead, setPlayhead] = useState<number | null>(null);
  const [exporting, setExporting] = useState(false);
  const [error, setError] = useState("");
  const strip = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const objectUrl = useRef<string | null>(null);
  const timers = useRef<{ tick?: number; stop?: number }>({});

  const length = sectionLength(section);
  const cleanStart = isCleanStart(profile, section.start);
  const cleanEnd = isCleanEnd(profile, section.end);
  const lengthOk = isAcceptableLength(length);
  const usable = canUseSection(profile, section);
  const analysing = profile === null;

  const stopPreview = () => {
    audio.current?.pause();
    window.clearInterval(timers.current.tick);
    window.clearTimeout(timers.current.stop);
    timers.current = {};
    setPreviewing(false);
    setPlayhead(null);
  };

  useEffect(
    () => () => {
      window.clearInterval(timers.current.tick);
      window.clearTimeout(timers.current.stop);
      if (objectUrl.current) URL.revokeObjectURL(objectUrl.current);
    },
    [],
  );

  const change = (next: Section) => {
    stopPreview();
    setSection(next);
  };

  const timeAt = (x: number) => {
    const box = strip.current?.getBoundingClientRect();
    return timeAtPointer(x, box?.left ?? 0, box?.width ?? 0, duration);
  };

  const pointerDown = (kind: "start" | "end" | "band") => (event: ReactPointerEvent<HTMLElement>) => {
    event.preventDefault();
    event.stopPropagation();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const time = timeAt(event.clientX);
    if (kind === "band") {
      drag.current = { kind, time, origin: section };
      stopPreview();
      return;
    }
    drag.current = { kind };
    change(kind === "start" ? moveStart(section, time, duration) : moveEnd(section, time, duration));
  };

  const pointerMove = (event: ReactPointerEvent<HTMLElement>) => {
    const current = drag.current;
    if (!current || !event.currentTarget.hasPointerCapture?.(event.pointerId)) return;
    const time = timeAt(event.clientX);
    if (current.kind === "band") change(dragSection(current.origin, time - current.time, duration));
    else change(current.kind === "start" ? moveStart(section, time, duration) : moveEnd(section, time, duration));
  };

  const pointerUp = () => {
    drag.current = null;
  };

  const handleKey = (kind: "start" | "end") => (event: React.KeyboardEvent) => {
    const step = handleKeyStep(event.key, event.shiftKey);
    if (step === null) return;
    event.preventDefault();
    change(kind === "start" ? moveStart(section, section.start + step, duration) : moveEnd(section, section.end + step, duration));
  };

  // Kept for the dialog's life once made.
  const previewSource = async () => {
    if (objectUrl.current) return objectUrl.current;
    const { url, revocable } = await localAudioUrl(source.path);
    if (revocable) objectUrl.current = url;
    return url;
  };

  const togglePreview = async () => {
    if (previewing) {
      stopPreview();
      return;
    }
    const element = audio.current;
    if (!element || !lengthOk) return;
    try {
      const url = await previewSource();
      if (element.src !== url) setMediaSource(element, url);
      if (element.readyState < 1) {
        await new Promise<void>((resolve, reject) => {
          element.onloadedmetadata = () => resolve();
          element.onerror = () => reject(new Error("Unable to load this audio preview."));
          element.load();
        });
      }
      element.currentTime = section.start;
      await element.play();
      setPreviewing(true);
      setPlayhead(section.start);
      timers.current.tick = window.setInterval(() => {
        const time = Math.min(section.end, Math.max(section.start, element.currentTime));
        setPlayhead(time);
        if (element.currentTime >= section.end) stopPreview();
      }, 50);
      timers.current.stop = window.setTimeout(stopPreview, Math.max(250, length * 1000));
    } catch (failure) {
      stopPreview();
      setError(errorMessage(failure) || "Unable to preview this selection.");
    }
  };

  const applyClip = async () => {
    if (!usable || exporting) return;
    stopPreview();
    setExporting(true);
    setError("");
    let context: AudioContext | null = null;
    try {
      const decoded = await decodeReferenceAudio(source.path);
      context = decoded.context;
      const wav = new Blob([encodeWavPcm16(clipSection(decoded.audio, section)) as Uint8Array<ArrayBuffer>], { type: "audio/wav" });
      const path = await saveTempAudioFile(`quenari-voice-clone-trim-${fileStamp()}.wav`, wav);
      if (!path) {
        setError("Trimmed audio was exported. Re-select it from the upload picker to continue outside the desktop app.");
        return;
      }
      onUse(path);
    } catch (failure) {
      setError(errorMessage(failure) || "Quenari could not export the selected clip.");
    } finally {
      void context?.close().catch(() => undefined);
      setExporting(false);
    }
  };

  const at = (time: number) => `${(time / Math.max(duration, 0.001)) * 100}%`;
  const check = (ok: boolean, bad: string, text: string) => (
    <li className={ok ? "is-ok" : "is-bad"}>
      <strong>{ok ? "OK" : bad}</strong>
      {text}
    </li>
  );

  return (
    <Modal
      title="Trim Voice Sample"
      subtitle={`Your file is ${duration.toFixed(1)} seconds. Choose a clean 5-12 second section for better cloning quality.`}
      className="trim-dialog"
      onClose={exporting ? undefined : () => {
        stopPreview();
        onClose();
      }}
      footer={
        <>
          <GlassButton disabled={exporting} onClick={() => { stopPreview(); onClose(); }}>
            Cancel
          </GlassButton>
          <GlassButton disabled={analysing || exporting || !lengthOk} onClick={() => void togglePreview()}>
            {previewing ? "Stop Preview" : "Preview Selection"}
          </GlassButton>
          <GlassButton variant="glassPrimary" disabled={analysing || exporting || !usable} onClick={() => void applyClip()}>
            {exporting ? "Exporting" : "Use Selected Clip"}
          </GlassButton>
        </>
      }
    >
      {analysing ? (
        <p className="trim-reading">
          <Loader2 size={16} className="trim-spinner" /> Reading waveform so you can pick a clean voice sample...
        </p>
      ) : (
        <>
          <ol className="trim-guidance">
            <li>1. Pick natural speech with a little silence before and after it.</li>
            <li>2. Move the handles where the waveform is almost flat.</li>
            <li>3. Avoid cutting through tall peaks. Clipped words usually produce lower-quality clones.</li>
            <li>4. For OmniVoice and Qwen3, clips under 10 seconds usually give the most stable results.</li>
          </ol>
          <div className="trim-shell">
            <div
              ref={strip}
              className="trim-strip"
              style={{ width: `${zoom * 100}%` }}
              onPointerMove={pointerMove}
              onPointerUp={pointerUp}
              onPointerCancel={pointerUp}
            >
              <div className="trim-bars" aria-hidden="true">
                {profile.samples.map((value, index) => (
                  <span key={index} style={{ height: `${Math.max(4, value * 100)}%` }} />
                ))}
              </div>
              <div className="trim-shade" style={{ left: 0, width: at(section.start) }} />
              <div className="trim-shade" style={{ left: at(section.end), right: 0 }} />
              <div
                className="trim-band"
                style={{ left: at(section.start), width: at(length) }}
                onPointerDown={pointerDown("band")}
                onPointerMove={pointerMove}
                onPointerUp={pointerUp}
                onPointerCancel={pointerUp}
              />
              {playhead !== null ? <div className="trim-playhead" style={{ left: at(playhead) }} /> : null}
              {(["start", "end"] as const).map((kind) => (
                <button
                  key={kind}
                  type="button"
                  className={`trim-handle is-${kind}${(kind === "start" ? cleanStart : cleanEnd) ? "" : " is-warning"}`}
                  style={{ left: at(kind === "start" ? section.start : section.end) }}
                  aria-label={kind === "start" ? "Adjust trim start" : "Adjust trim end"}
                  onPointerDown={pointerDown(kind)}
                  onPointerMove={pointerMove}
                  onPointerUp={pointerUp}
                  onPointerCancel={pointerUp}
                  onKeyDown={handleKey(kind)}
                />
              ))}
            </div>
          </div>
          <div className="trim-times">
            <span className={cleanStart ? "is-valid" : "is-warning"}>Start {formatTrimTime(section.start)}</span>
            <span className={lengthOk ? "is-valid" : "is-invalid"}>Clip length: {length.toFixed(1)}s</span>
            <span className={cleanEnd ? "is-valid" : "is-warning"}>End {formatTrimTime(section.end)}</span>
          </div>
          <label className="trim-zoom">
            <span>Zoom {zoom.toFixed(0)}x</span>
            <input type="range" min={1} max={8} step={0.25} value={zoom} onChange={(event) => setZoom(Number(event.target.value))} />
          </label>
          <ul className="trim-checks">
            {check(lengthOk, "Needs work", " Selection is between 5 and 12 seconds.")}
            {check(cleanStart, "Needs quiet", " Start handle is placed on quiet audio, not mid-word.")}
            {check(cleanEnd, "Needs quiet", " End handle is placed on quiet audio, not mid-word.")}
          </ul>
        </>
      )}
      {error ? <ErrorNotice title="Audio trim failed" error={error} onDismiss={() => setError("")} /> : null}
      <audio ref={audio} preload="none" hidden />
    </Modal>
  );
}
