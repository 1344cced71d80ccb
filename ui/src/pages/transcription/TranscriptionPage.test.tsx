import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import { createJobStore } from "../../lib/jobs/jobStore";
import type { TranscriptionPageProps } from "../../studio/contract";
import { installFakeFetch } from "../../test-support/fakeFetch";
import { TranscriptionPage } from "./TranscriptionPage";

const parakeet = { modelKey: "parakeet_tdt_0_6b_v3", status: "downloaded" } as DownloadedModelRecord;

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe("TranscriptionPage", () => {
  it("a transcription goes on while the user is on another page; coming back shows its progress, the file, then the transcript", async () => {
    let done = false;
    const sent = installFakeFetch((request) => {
      if (request.method === "POST") return { json: { job_id: "t1" } };
      if (!done) return { json: { job_id: "t1", state: "running", progress: 0.4, message: "Transcribing audio 40%" } };
      const segments = [{ id: 0, start: 0, end: 1.5, text: "Hello there." }];
      return { json: { job_id: "t1", state: "completed", progress: 1, result: { text: "Hello there.", segments } } };
    });
    const onStatus = vi.fn();
    const props: TranscriptionPageProps = {
      onStatus,
      jobs: createJobStore(),
      downloadedModels: [parakeet],
      transcriptionRequest: { nonce: 1, sourcePath: "/clips/interview.wav" },
      onTranscriptionRequestConsumed: vi.fn(),
      onDownloadModel: vi.fn(),
      onUseInSpeech: vi.fn(),
    };
    const first = render(<TranscriptionPage {...props} />);
    await waitFor(() => expect(screen.getByText("Transcribing audio 40%")).toBeTruthy());

    first.unmount();
    render(<TranscriptionPage {...props} transcriptionRequest={null} />);
    expect(screen.getByText("interview.wav")).toBeTruthy();
    expect(screen.getByText("Transcribing audio 40%")).toBeTruthy();
    expect(screen.getByText("Transcribing...")).toBeTruthy();

    done = true;
    await waitFor(() => expect((screen.getByLabelText("Transcript text") as HTMLTextAreaElement).value).toBe("Hello there."), {
      timeout: 3000,
    });
    expect(onStatus).toHaveBeenLastCalledWith("Transcription complete.");
    expect(screen.getByText("interview.wav")).toBeTruthy();
    expect(sent.filter((request) => request.method === "DELETE")).toEqual([]);
  });
});
