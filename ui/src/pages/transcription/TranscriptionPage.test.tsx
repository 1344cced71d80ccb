import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import { createJobStore } from "../../lib/jobs/jobStore";
import type { TranscriptionPageProps } from "../../studio/contract";
import { installFakeFetch } from "../../test-support/fakeFetch";
import { installFakeHost } from "../../test-support/fakeHost";
import { TranscriptionPage } from "./TranscriptionPage";

const parakeet = { modelKey: "parakeet_tdt_0_6b_v3", status: "downloaded" } as DownloadedModelRecord;

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  localStorage.clear();
  delete window.__QUENARI_INTERNALS__;
});

function pageProps(onStatus: (text: string) => void): TranscriptionPageProps {
  return {
    onStatus,
    jobs: createJobStore(),
    downloadedModels: [parakeet],
    transcriptionRequest: null,
    onTranscriptionRequestConsumed: vi.fn(),
    onDownloadModel: vi.fn(),
    onUseInSpeech: vi.fn(),
  };
}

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
    await waitFor(() => expect((screen.getByLabelText("Transcript text") as HTMLTextAreaElement).value).toBe("Hello there."));
    expect(onStatus).toHaveBeenLastCalledWith("Transcription complete.");
    expect(screen.getByText("interview.wav")).toBeTruthy();
    expect(sent.filter((request) => request.method === "DELETE")).toEqual([]);
  });

  it("a recording that ends by itself becomes the source, and the status line says why and how much was kept", async () => {
    const path = "/data/recordings/quenari-voice-clone-1.wav";
    const host = installFakeHost({
      start_native_recording: { path, sample_rate: 16000, channels: 1 },
      stop_native_recording: { path },
    });
    const onStatus = vi.fn();
    render(<TranscriptionPage {...pageProps(onStatus)} />);
    fireEvent.click(screen.getByRole("button", { name: /Record/ }));
    fireEvent.click(screen.getByText("Start Recording"));
    await waitFor(() => expect(screen.getByText("Stop Recording")).toBeTruthy());
    await waitFor(() => expect(host.internals.listen).toHaveBeenCalledWith("quenari://recording-ended", expect.any(Function)));

    // Another recording's end is not this page's.
    act(() => host.emit("quenari://recording-ended", { path: "/elsewhere.wav", reason: "limit", durationSeconds: 1800, limitSeconds: 1800, error: "" }));
    expect(host.calls.map(([command]) => command)).not.toContain("stop_native_recording");

    act(() => host.emit("quenari://recording-ended", { path, reason: "limit", durationSeconds: 1800, limitSeconds: 1800, error: "" }));
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith("Recording stopped at its 30-minute limit; 30:00 of audio was kept."));
    expect(host.calls.filter(([command]) => command === "stop_native_recording")).toHaveLength(1);
    expect(screen.getByText("quenari-voice-clone-1.wav")).toBeTruthy();
    expect((screen.getByText(/Transcribe Media/).closest("button") as HTMLButtonElement).disabled).toBe(false);
    expect(host.handlers.size).toBe(0);
  });
});

function dropOn(zone: Element, name: string) {
  fireEvent.drop(zone, { dataTransfer: { files: [new File([new Uint8Array([1, 2, 3])], name)], dropEffect: "none" } });
}

// The first render loads the page's whole module graph, which is slow on a busy machine.
describe("TranscriptionPage source drops", () => {
  it("says which files it takes when a dropped file is of another kind, and takes media", async () => {
    const host = installFakeHost({ save_temp_audio_file: "/run/quenari/recordings/talk.wav" });
    const onStatus = vi.fn();
    const { container } = render(<TranscriptionPage {...pageProps(onStatus)} />);
    const zone = container.querySelector(".media-drop-zone")!;

    dropOn(zone, "notes.txt");
    const refusal =
      "Cannot import notes.txt: drop an audio file (WAV, MP3, M4A, FLAC or OGG) or a video (MP4, MOV, MKV, WebM or AVI).";
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith(refusal));
    expect(container.textContent).toContain(refusal);
    expect(host.calls).toEqual([]);

    dropOn(zone, "talk.wav");
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith("Selected talk.wav."));
    expect(zone.textContent).toContain("talk.wav");
  });
});
