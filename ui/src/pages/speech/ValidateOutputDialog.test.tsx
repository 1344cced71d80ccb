import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { localBackend, type TimedTranscript, type TranscriptionJobOptions } from "../../engine/localBackend";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { AudioItem, BackendJob, TtsRequest } from "../../engine/types";
import { ValidateOutputDialog } from "./ValidateOutputDialog";

const SCRIPT = "The quick brown fox jumps over the lazy dog. We will meet at the station <500ms> at nine.";
const result = { id: "a1", output_path: "/data/runtime/outputs/a1.wav", engine: "kokoro", voice: "af_heart", voice_name: "Heart" } as AudioItem;
const downloaded = [{ modelKey: "whisper_base", status: "downloaded" } as DownloadedModelRecord];

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("ValidateOutputDialog", () => {
  it("sends the script with the clip and shows the check's progress moving, never back, with an estimate", async () => {
    let report: (job: BackendJob<TimedTranscript>) => void = () => undefined;
    let finish: (transcript: TimedTranscript) => void = () => undefined;
    const options: TranscriptionJobOptions[] = [];
    vi.spyOn(localBackend, "transcribeTimedWithProgress").mockImplementation((_path, _language, _model, onStatus, given = {}) => {
      options.push(given);
      report = onStatus ?? report;
      return new Promise((resolve) => (finish = resolve));
    });
    render(
      <ValidateOutputDialog
        result={result}
        expectedText={SCRIPT}
        generationInput={{ engine: "kokoro", text: SCRIPT, language: "en" } as TtsRequest}
        downloadedModels={downloaded}
        onClose={vi.fn()}
        onApply={vi.fn()}
        onOpenModels={vi.fn()}
      />,
    );
    fireEvent.click(within(document.querySelector(".validate-controls")!).getByRole("button", { name: "Validate Output" }));
    expect(options).toHaveLength(1);
    expect(options[0].prompt).toBe(SCRIPT);

    const figures = () => document.querySelector(".operation-progress-figures")!.textContent ?? "";
    expect(figures()).toContain("Calculating");
    act(() => report({ job_id: "t1", state: "running", progress: 0.4, message: "Transcribing 2 of 6 seconds" } as BackendJob<TimedTranscript>));
    expect(screen.getByText("Transcribing 2 of 6 seconds")).toBeTruthy();
    expect(figures()).toContain("40%");
    expect(figures()).not.toContain("Calculating");
    act(() => report({ job_id: "t1", state: "running", progress: 0.3, message: "Transcribing 2 of 6 seconds" } as BackendJob<TimedTranscript>));
    expect(figures()).toContain("40%");

    await act(async () =>
      finish({
        text: "",
        segments: [
          { id: 0, start: 0, end: 2.4, text: "The quick brown fox jumps over the lazy dog." },
          { id: 1, start: 2.7, end: 4.9, text: "We will meet at the station at nine." },
        ],
      } as TimedTranscript),
    );
    expect(await screen.findByText("No pronunciation issues found")).toBeTruthy();
  });
});
