import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { VoiceInfo } from "../../engine/types";
import { createJobStore } from "../../lib/jobs/jobStore";
import type { DubbingPageProps } from "../../studio/contract";
import { installFakeFetch } from "../../test-support/fakeFetch";
import { installFakeHost } from "../../test-support/fakeHost";
import { DubbingPage } from "./DubbingPage";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  localStorage.clear();
  delete window.__QUENARI_INTERNALS__;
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
    await waitFor(() => expect(screen.getByText("Timed Dub Script")).toBeTruthy());
    expect(onStatus).toHaveBeenLastCalledWith("Timed script ready for review or translation.");
    expect(screen.getByText("2 segments")).toBeTruthy();
  });
});

const noop = () => undefined;
const voice = { id: "sage", engine: "supertonic", name: "Sage", language: "en", gender: "female" } as VoiceInfo;
const SRT = "1\n00:00:00,000 --> 00:00:02,000\nHello there.\n\n2\n00:00:02,500 --> 00:00:04,000\nGood to see you.\n";

// The first render loads the page's whole module graph, which is slow on a busy machine.
describe("DubbingPage with an imported SRT script", () => {
  it("offers no original voice sample, as there is no source audio to take it from", async () => {
    installFakeHost({ save_temp_audio_file: "/run/quenari/recordings/talk.srt" });
    const onStatus = vi.fn();
    const { container } = render(
      <DubbingPage
        onStatus={onStatus}
        jobs={createJobStore()}
        voices={[voice]}
        downloadedModels={[]}
        onDownloadModel={noop}
        onOpenModels={noop}
        onOpenVoiceLibrary={noop}
        onPreviewVoice={noop}
        onPausePreview={noop}
        playingVoicePreviewKey={null}
        onPlay={noop}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Import SRT" }));
    // jsdom's files have no text(); the web view's do.
    const file = Object.assign(new File([SRT], "talk.srt"), { text: async () => SRT });
    fireEvent.drop(container.querySelector(".media-drop-zone")!, { dataTransfer: { files: [file], dropEffect: "none" } });
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith("Imported 2 subtitle segments."));

    fireEvent.click(screen.getByRole("button", { name: "Next: Edit Script" }));
    fireEvent.click(await screen.findByRole("button", { name: "Next: Choose Voice" }));
    await screen.findByRole("button", { name: "Browse All" });
    expect(screen.queryByRole("button", { name: /Original Voice/ })).toBeNull();
  });
});
