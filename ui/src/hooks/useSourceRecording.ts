// Recording a source file from the microphone through the host recorder, for
// the pages that take a recording as their input (transcription, dubbing). The
// recording is held in the job store: it goes on while the user is on another
// page, and the page can stop it on return.
import { startNativeRecording, stopNativeRecording } from "../host/bridge";
import { errorMessage } from "../engine/errors";
import type { JobStore } from "../lib/jobs/jobStore";
import { useJobState } from "./useJobState";

export interface SourceRecordingOptions {
  onStarted: () => void;
  onRecorded: (path: string) => void;
  onError: (message: string) => void;
}

export function useSourceRecording(jobs: JobStore, key: string, { onStarted, onRecorded, onError }: SourceRecordingOptions) {
  const [recording, setRecording] = useJobState(jobs, key, false);

  const startRecording = async () => {
    try {
      await startNativeRecording();
      setRecording(true);
      onStarted();
    } catch (failure) {
      setRecording(false);
      onError(errorMessage(failure));
    }
  };

  const stopRecording = async () => {
    try {
      const { path } = await stopNativeRecording();
      onRecorded(path);
    } catch (failure) {
      onError(errorMessage(failure));
    } finally {
      setRecording(false);
    }
  };

  return { recording, startRecording, stopRecording };
}
