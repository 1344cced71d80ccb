import { describe, expect, it } from "vitest";
import { readRecordingEnded, recordingEndedText } from "./recordingEnded";

describe("a recording that ended by itself", () => {
  it.each([
    [{ path: "/r/a.wav", reason: "limit", durationSeconds: 1800, limitSeconds: 1800, error: "" }, "Recording stopped at its 30-minute limit; 30:00 of audio was kept."],
    [{ path: "/r/a.wav", reason: "limit", durationSeconds: 44.4, limitSeconds: 45, error: "" }, "Recording stopped at its 45-second limit; 0:44 of audio was kept."],
    [
      { path: "/r/a.wav", reason: "stream", durationSeconds: 135.2, limitSeconds: 1800, error: "" },
      "Recording stopped because the microphone stopped sending sound; 2:15 of audio was kept.",
    ],
    [
      { path: "/r/a.wav", reason: "stream", durationSeconds: 3, limitSeconds: 1800, error: "failed to finalize recording WAV" },
      "Recording stopped because the microphone stopped sending sound, and its file could not be completed: failed to finalize recording WAV.",
    ],
  ])("%j reads %s", (payload, text) => {
    const ended = readRecordingEnded(payload);
    expect(ended).not.toBeNull();
    expect(recordingEndedText(ended!)).toBe(text);
  });

  it.each([null, "limit", { reason: "limit" }, { path: 3, reason: "limit" }])("refuses %j", (payload) => {
    expect(readRecordingEnded(payload)).toBeNull();
  });
});
