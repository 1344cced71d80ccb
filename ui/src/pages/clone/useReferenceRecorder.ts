// Recording a reference sample: the host's recorder inside the desktop app,
// the web view's media recorder outside it (decoded and saved as a WAV).
import { useEffect, useRef, useState } from "react";
import { errorMessage } from "../../engine/errors";
import { fileNameFromPath, isDesktopApp, saveTempAudioFile, startNativeRecording, stopNativeRecording } from "../../host/bridge";
import { watchRecordingEnd } from "../../hooks/useSourceRecording";
import { audioContextClass } from "../../lib/voiceClone/decodeAudio";
import { encodeWavPcm16, fileStamp, minCloneSeconds, TOO_SHORT } from "../../lib/voiceClone/referenceSample";

export type RecordingState = "idle" | "recording" | "saving";

const RECORDER_TYPES = ["audio/webm;codecs=opus", "audio/webm", "audio/mp4"];

export interface RecorderCallbacks {
  onStatus: (text: string) => void;
  onError: (text: string) => void;
  /**
   * Checks a saved recording and takes it (or not); length errors are its own.
   * `ended` says why the recording stopped when it ended by itself.
   */
  onSaved: (path: string, ended?: string) => Promise<void>;
}

async function recordingToWav(blob: Blob): Promise<Blob> {
  const Context = audioContextClass();
  if (!Context) throw new Error("Audio recording is not supported in this webview.");
  const context = new Context();
  try {
    const audio = await context.decodeAudioData(await blob.arrayBuffer());
    if (audio.duration < minCloneSeconds) throw new Error(TOO_SHORT);
    return new Blob([encodeWavPcm16(audio) as Uint8Array<ArrayBuffer>], { type: "audio/wav" });
  } finally {
    void context.close().catch(() => undefined);
  }
}

export function useReferenceRecorder(callbacks: RecorderCallbacks) {
  const [state, setState] = useState<RecordingState>("idle");
  const [elapsed, setElapsed] = useState(0);
  const started = useRef(0);
  const browser = useRef<{ recorder: MediaRecorder; stream: MediaStream; chunks: Blob[] } | null>(null);
  const latest = useRef(callbacks);
  latest.current = callbacks;
  const watching = useRef<Promise<() => void>>(Promise.resolve(() => undefined));

  useEffect(() => {
    if (state !== "recording") return;
    const timer = setInterval(() => setElapsed(Math.floor((Date.now() - started.current) / 1000)), 250);
    return () => clearInterval(timer);
  }, [state]);

  // Leaving the page stops any recording.
  useEffect(
    () => () => {
      void watching.current.then((stop) => stop());
      const running = browser.current;
      if (running) {
        running.recorder.state !== "inactive" && running.recorder.stop();
        running.stream.getTracks().forEach((track) => track.stop());
      } else if (isDesktopApp()) {
        void stopNativeRecording().catch(() => undefined);
      }
    },
    [],
  );

  const begin = () => {
    started.current = Date.now();
    setElapsed(0);
    setState("recording");
  };

  const start = async () => {
    const { onStatus, onError } = latest.current;
    if (isDesktopApp()) {
      try {
        const recording = await startNativeRecording();
        begin();
        onStatus(`Recording reference voice to ${recording.path ? fileNameFromPath(recording.path) : "recording.wav"}...`);
        watching.current = watchRecordingEnd(recording.path, (ended) => void stop(ended)).catch(() => () => undefined);
      } catch (error) {
        setState("idle");
        onError(errorMessage(error));
      }
      return;
    }
    if (!navigator.mediaDevices?.getUserMedia || typeof MediaRecorder === "undefined") {
      onError("Recording is not available in this webview.");
      return;
    }
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      const mimeType = RECORDER_TYPES.find((type) => MediaRecorder.isTypeSupported(type));
      const recorder = new MediaRecorder(stream, mimeType ? { mimeType } : undefined);
      const chunks: Blob[] = [];
      recorder.ondataavailable = (event) => event.data.size > 0 && chunks.push(event.data);
      recorder.onerror = () => onError("Recording failed. Check microphone permission and try again.");
      browser.current = { recorder, stream, chunks };
      recorder.start();
      begin();
      onStatus("Recording reference voice...");
    } catch {
      onError("Recording failed. Check microphone permission and try again.");
    }
  };

  const stopBrowser = async () => {
    const running = browser.current;
    browser.current = null;
    if (!running) return;
    const stopped = new Promise<void>((resolve) => (running.recorder.onstop = () => resolve()));
    running.recorder.stop();
    await stopped;
    running.stream.getTracks().forEach((track) => track.stop());
    if (running.chunks.length === 0) throw new Error("Recording did not capture audio.");
    setState("saving");
    const wav = await recordingToWav(new Blob(running.chunks, { type: running.recorder.mimeType }));
    const path = await saveTempAudioFile(`quenari-voice-clone-${fileStamp()}.wav`, wav);
    if (!path) {
      latest.current.onStatus("Recording exported. Select the saved WAV if you are running outside the app shell.");
      return;
    }
    await latest.current.onSaved(path);
  };

  /** Stops the recording, or collects it when it has ended by itself (`ended` says why). */
  const stop = async (ended?: string) => {
    try {
      if (isDesktopApp()) {
        void watching.current.then((unlisten) => unlisten());
        setState("saving");
        latest.current.onStatus(ended ?? "Saving recorded reference voice...");
        const { path } = await stopNativeRecording();
        await latest.current.onSaved(path, ended);
      } else {
        await stopBrowser();
      }
    } catch (error) {
      latest.current.onError(errorMessage(error));
    } finally {
      setState("idle");
    }
  };

  return { state, elapsed, start, stop };
}
