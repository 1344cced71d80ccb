// Recording a source file from the microphone through the host recorder, for
// the pages that take a recording as their input (transcription, dubbing). The
// recording is held in the job store: it goes on while the user is on another
// page, and the page can stop it on return. A recording that ends by itself
// (the recorder's time limit, a failed stream) is taken as the source at once,
// and the status line says why it stopped and how much was kept.
import { onNativeRecordingEnded, startNativeRecording, stopNativeRecording } from "../host/bridge";
import { errorMessage } from "../engine/errors";
import type { JobStore } from "../lib/jobs/jobStore";
import { readRecordingEnded, recordingEndedText } from "../lib/recording/recordingEnded";
import { useJobRef, useJobState } from "./useJobState";

export interface SourceRecordingOptions {
  onStarted: () => void;
  /** The recorded file; `status` says why the recording ended when it ended by itself. */
  onRecorded: (path: string, status?: string) => void;
  onError: (message: string) => void;
}

/**
 * Listens for the end of the recording at `path` that nobody asked for; calls
 * `onEnded` once with the status line for it. Answers the function that stops listening.
 */
export function watchRecordingEnd(path: string, onEnded: (status: string) => void): Promise<() => void> {
  let done = false;
  let unlisten: () => void = () => undefined;
  const listening = onNativeRecordingEnded((payload) => {
    const ended = readRecordingEnded(payload);
    if (done || !ended || ended.path !== path) return;
    done = true;
    unlisten();
    onEnded(recordingEndedText(ended));
  });
  return listening.then((stop) => {
    unlisten = stop;
    if (done) stop();
    return () => {
      done = true;
      stop();
    };
  });
}

export function useSourceRecording(jobs: JobStore, key: string, { onStarted, onRecorded, onError }: SourceRecordingOptions) {
  const [recording, setRecording] = useJobState(jobs, key, false);
  const watching = useJobRef<Promise<() => void>>(jobs, `${key}.watch`, () => Promise.resolve(() => undefined));

  /** Collects the file of the recording that has ended: the host still holds it until it is asked for. */
  const collect = async (status?: string) => {
    void watching.current.then((stop) => stop());
    try {
      const { path } = await stopNativeRecording();
      onRecorded(path, status);
    } catch (failure) {
      onError(status ? `${status} ${errorMessage(failure)}` : errorMessage(failure));
    } finally {
      setRecording(false);
    }
  };

  const startRecording = async () => {
    try {
      const { path } = await startNativeRecording();
      setRecording(true);
      onStarted();
      watching.current = watchRecordingEnd(path, (status) => void collect(status)).catch(() => () => undefined);
    } catch (failure) {
      setRecording(false);
      onError(errorMessage(failure));
    }
  };

  const stopRecording = () => collect();

  return { recording, startRecording, stopRecording };
}
