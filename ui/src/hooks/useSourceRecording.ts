// Recording a source file from the microphone through the host recorder, for
// the pages that take a recording as their input (transcription, dubbing).
import { useState } from "react";
import { startNativeRecording, stopNativeRecording } from "../host/bridge";
import { errorMessage } from "../engine/errors";

export interface SourceRecordingOptions {
  onStarted: () => void;
  onRecorded: (path: string) => void;
  onError: (message: string) => void;
}

export function useSourceRecording({ onStarted, onRecorded, onError }: SourceRecordingOptions) {
  const [recording, setRecording] = useState(false);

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
