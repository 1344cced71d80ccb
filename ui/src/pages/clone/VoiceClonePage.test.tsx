import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { VoiceInfo } from "../../engine/types";
import { analyzeReferenceAudio } from "../../lib/voiceClone/decodeAudio";
import { installFakeFetch, jsonAnswer } from "../../test-support/fakeFetch";
import { installFakeHost } from "../../test-support/fakeHost";
import type { VoiceClonePageProps } from "../../studio/contract";
import { VoiceClonePage } from "./VoiceClonePage";

// The web view's audio decoding is missing here: a test may hand the page a sample's length instead.
vi.mock("../../lib/voiceClone/decodeAudio", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../lib/voiceClone/decodeAudio")>();
  return { ...actual, analyzeReferenceAudio: vi.fn(actual.analyzeReferenceAudio) };
});

const noop = () => undefined;
const clone = { id: "clone-ada", engine: "chatterbox", name: "Ada", language: "en", gender: "female", tags: ["custom"] } as VoiceInfo;

function pageProps(overrides: Partial<VoiceClonePageProps>): VoiceClonePageProps {
  return {
    onStatus: noop,
    clonedVoices: [clone],
    downloadedModels: [],
    onDownloadModel: noop,
    onPreviewVoice: noop,
    onDeleteVoice: async () => undefined,
    onVoiceUpdated: noop,
    onCloned: noop,
    onUseClonedVoice: async () => true,
    onOpenModels: noop,
    ...overrides,
  };
}

afterEach(() => {
  cleanup();
  delete window.__QUENARI_INTERNALS__;
  vi.unstubAllGlobals();
});

/** Drops an 8-second sample from the desktop onto the audio card; Auto Transcribe starts on its own. */
function dropEightSecondSample() {
  installFakeHost({
    save_temp_audio_file: "/run/quenari/recordings/sample.wav",
    // Work makes sure the engine runs before it is sent.
    start_backend: { running: true, port: 18766, base_url: "http://127.0.0.1:18766" },
  });
  vi.mocked(analyzeReferenceAudio).mockResolvedValueOnce({ duration: 8, samples: new Array(1200).fill(0.5) });
  const transfer = { files: [new File([new Uint8Array([82, 73, 70, 70])], "sample.wav")], dropEffect: "none" };
  fireEvent.drop(screen.getByText("Click to Upload Audio File").closest("section")!, { dataTransfer: transfer });
}

// The first render loads the page's whole module graph, which is slow on a busy machine.
describe("VoiceClonePage", () => {
  it.each([
    ["the engine deleted the voice", () => Promise.resolve(), "Deleted Ada."],
    ["the engine refused", () => Promise.reject(new Error("Voice not found: clone-ada")), "Voice not found: clone-ada"],
  ])("reports a deletion once it has finished: %s", async (_case, onDeleteVoice, last) => {
    const onStatus = vi.fn();
    render(<VoiceClonePage {...pageProps({ onStatus, onDeleteVoice: vi.fn(onDeleteVoice) })} />);
    fireEvent.click(screen.getByRole("button", { name: "Delete voice" }));
    expect(screen.getByText("Delete Ada from your saved voice clones?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith(last));
    expect(onStatus.mock.calls.map(([text]) => text)).toEqual(["Deleting Ada...", last]);
  });

  it.each([
    [
      "a model the engine says is not downloaded offers its download",
      409,
      "Whisper Base is not downloaded. Open Manage Models to download it.",
      "Whisper Base is required for Auto Transcribe.",
      true,
    ],
    [
      "any other refusal is shown as it is, whatever its words",
      500,
      "Download Whisper failed: the recogniser stopped.",
      "Download Whisper failed: the recogniser stopped.",
      false,
    ],
  ])("Auto Transcribe: %s", async (_case, status, detail, lastStatus, offersDownload) => {
    const sent = installFakeFetch(() => jsonAnswer({ detail }, status));
    const onStatus = vi.fn();
    const onDownloadModel = vi.fn();
    render(<VoiceClonePage {...pageProps({ onStatus, onDownloadModel })} />);
    dropEightSecondSample();
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith(lastStatus));
    expect(sent.map((request) => [request.path, (request.body as { model_key: string }).model_key])).toEqual([
      ["/v1/audio/transcriptions", "whisper_base"],
    ]);
    expect(screen.queryByText("Download Whisper Base?") !== null).toBe(offersDownload);
    expect(screen.queryByText("Reference transcription failed") !== null).toBe(!offersDownload);
    if (offersDownload) {
      fireEvent.click(screen.getByRole("button", { name: "Download Whisper" }));
      expect(onDownloadModel).toHaveBeenCalledWith("whisper_base");
      expect(onStatus).toHaveBeenLastCalledWith("Downloading Whisper Base for Auto Transcribe...");
    }
  });

  it("names the supported models dialog's close button", () => {
    render(<VoiceClonePage {...pageProps({})} />);
    fireEvent.click(screen.getByRole("button", { name: "Supported Models" }));
    fireEvent.click(screen.getByRole("button", { name: "Close supported models" }));
    expect(screen.queryByText("Supported Cloning Models")).toBeNull();
  });

  it("checks a file dropped from the desktop, which arrives as file contents, from its saved copy", async () => {
    const host = installFakeHost({ save_temp_audio_file: "/run/quenari/recordings/sample.wav" });
    const onStatus = vi.fn();
    render(<VoiceClonePage {...pageProps({ onStatus })} />);
    const transfer = { files: [new File([new Uint8Array([82, 73, 70, 70])], "sample.wav")], dropEffect: "none" };
    const audioCard = screen.getByText("Click to Upload Audio File").closest("section")!;
    fireEvent.drop(audioCard, { dataTransfer: transfer });
    // The saved copy reaches the length check (which needs the web view's audio decoding, missing here).
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith("Audio analysis is not supported in this webview."));
    expect(host.calls).toEqual([["save_temp_audio_file", { filename: "sample.wav", bytes: [82, 73, 70, 70] }]]);
  });
});
