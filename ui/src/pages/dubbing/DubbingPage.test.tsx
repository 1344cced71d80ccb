import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import { createJobStore } from "../../lib/jobs/jobStore";
import type { DubbingPageProps } from "../../studio/contract";
import { installFakeFetch } from "../../test-support/fakeFetch";
import { DubbingPage } from "./DubbingPage";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("DubbingPage", () => {
  it("a source transcription goes on while the user is on another page, and the wizard shows its script on return", async () => {
    let done = false;
    installFakeFetch((request) => {
      if (request.method === "POST") return { json: { job_id: "d1" } };
      if (!done) return { json: { job_id: "d1", state: "running", progress: 0.3, message: "Transcribing source 30%" } };
      const segments = [
        { id: 0, start: 0, end: 1.2, text: "Hello there." },
        { id: 1, start: 1.5, end: 2.8, text: "Good morning." },
      ];
      return { json: { job_id: "d1", state: "completed", progress: 1, result: { text: "Hello there. Good morning.", segments } } };
    });
    vi.spyOn(window, "prompt").mockReturnValue("/clips/talk.mp4");
    const onStatus = vi.fn();
    const props: DubbingPageProps = {
      onStatus,
      jobs: createJobStore(),
      voices: [],
      downloadedModels: [{ modelKey: "whisper_large_v3_turbo", status: "downloaded" } as DownloadedModelRecord],
      onDownloadModel: vi.fn(),
      onOpenModels: vi.fn(),
      onOpenVoiceLibrary: vi.fn(),
      onPreviewVoice: vi.fn(),
      onPausePreview: vi.fn(),
      playingVoicePreviewKey: null,
      onPlay: vi.fn(),
    };
    const first = render(<DubbingPage {...props} />);
    fireEvent.click(screen.getByText("Drop audio or video here"));
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith("Selected talk.mp4."));
    fireEvent.click(screen.getByText("Transcribe Source"));
    await waitFor(() => expect(screen.getByText("Transcribing source 30%")).toBeTruthy());

    first.unmount();
    render(<DubbingPage {...props} />);
    expect(screen.getByText("Transcribing source 30%")).toBeTruthy();
    expect(screen.getByText("talk.mp4")).toBeTruthy();

    done = true;
    await waitFor(() => expect(screen.getByText("Timed Dub Script")).toBeTruthy(), { timeout: 3000 });
    expect(onStatus).toHaveBeenLastCalledWith("Timed script ready for review or translation.");
    expect(screen.getByText("2 segments")).toBeTruthy();
  });
});
