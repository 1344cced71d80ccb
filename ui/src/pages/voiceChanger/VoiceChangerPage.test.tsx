import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { chooseMediaFile } from "../../host/bridge";
import { afterEach, describe, expect, it, vi } from "vitest";
import { localBackend } from "../../engine/localBackend";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { AudioItem, BackendJob, VoiceInfo } from "../../engine/types";
import { createJobStore } from "../../lib/jobs/jobStore";
import type { VoiceChangerPageProps } from "../../studio/contract";
import { VoiceChangerPage } from "./VoiceChangerPage";

// The file chooser and the video's audio extraction belong to the desktop host.
vi.mock("../../host/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../host/bridge")>()),
  chooseMediaFile: vi.fn(async () => "/home/user/Videos/talk.mp4"),
  extractMediaAudio: vi.fn(async () => "/run/user/1000/Quenari/media/audio-1797515254663.wav"),
}));

const narrator = { id: "voice_3f2a", engine: "chatterbox", name: "Tour Narrator", tags: ["custom"] } as VoiceInfo;
const converted = {
  id: "vc_69c1",
  engine: "chatterbox",
  voice: "voice_3f2a",
  voice_name: "Tour Narrator",
  output_path: "/data/audio/vc_69c1.wav",
  audio_url: "/v1/audio/vc_69c1",
  sample_rate: 24000,
  duration_seconds: 4.2,
  message: "Converted audio-1797515254663.wav to Tour Narrator.",
} as AudioItem;

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const pageProps = (): VoiceChangerPageProps => ({
  onStatus: vi.fn(),
  jobs: createJobStore(),
  voices: [narrator],
  downloadedModels: [{ modelKey: "vc_chatterbox", status: "downloaded" } as DownloadedModelRecord],
  resources: null,
  onOpenModels: vi.fn(),
  onOpenVoiceLibrary: (_id, onPick) => onPick(narrator),
  onDownloadModel: vi.fn(),
  onExport: vi.fn(),
  onPlay: vi.fn(),
  onPreviewVoice: vi.fn(),
  onGenerated: vi.fn(),
});

describe("VoiceChangerPage", () => {
  it.each([
    // A 6 s video whose sound runs 13.7 s: its export keeps the picture's 6 s, so only those are converted.
    { name: "a video whose sound outlasts its picture", source: "/home/user/Videos/talk.mp4", picture: 6, sound: 13.7, shown: "Duration: 6.0s", end: 6 },
    { name: "a video whose sound ends first", source: "/home/user/Videos/talk.mp4", picture: 6, sound: 4.5, shown: "Duration: 6.0s", end: undefined },
    { name: "an audio file", source: "/home/user/Music/take.m4a", picture: null, sound: 13.7, shown: "Duration: 13.7s", end: undefined },
  ])("shows and converts the length the export keeps: $name", async ({ source, picture, sound, shown, end }) => {
    vi.mocked(chooseMediaFile).mockResolvedValueOnce(source);
    vi.spyOn(localBackend, "unloadRuntime").mockResolvedValue(undefined);
    vi.spyOn(localBackend, "voiceConversionReadiness").mockResolvedValue({ ready: true, reason: null });
    const info = vi.spyOn(localBackend, "mediaInfo").mockResolvedValue({ audio_seconds: sound, video_seconds: picture });
    const start = vi.spyOn(localBackend, "startConvertJob").mockResolvedValue({ job_id: "job-1" });
    const result = { ...converted, duration_seconds: end ?? sound };
    vi.spyOn(localBackend, "convertJob").mockResolvedValue({ job_id: "job-1", state: "completed", progress: 1, result } as BackendJob);
    render(<VoiceChangerPage {...pageProps()} />);
    await waitFor(() => expect(screen.getByText("Ready")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Choose source audio" }));
    await waitFor(() => expect(screen.getByText(shown)).toBeTruthy());
    expect(info).toHaveBeenCalledWith(source);

    fireEvent.click(screen.getByRole("button", { name: /Choose voice/ }));
    fireEvent.click(screen.getByRole("button", { name: /Convert Voice/ }));
    await waitFor(() => expect(screen.getByText("Conversion complete")).toBeTruthy());
    expect(start.mock.calls[0][3]).toBe(end);
    expect(screen.getByText(shown)).toBeTruthy();
  });

  it("names the video the user chose, not the engine's working copy, when the conversion is done", async () => {
    vi.spyOn(localBackend, "mediaInfo").mockResolvedValue({ audio_seconds: 4.2, video_seconds: 4.2 });
    vi.spyOn(localBackend, "unloadRuntime").mockResolvedValue(undefined);
    vi.spyOn(localBackend, "voiceConversionReadiness").mockResolvedValue({ ready: true, reason: null });
    const start = vi.spyOn(localBackend, "startConvertJob").mockResolvedValue({ job_id: "job-1" });
    vi.spyOn(localBackend, "convertJob").mockResolvedValue({ job_id: "job-1", state: "completed", progress: 1, result: converted } as BackendJob);
    const props: VoiceChangerPageProps = {
      onStatus: vi.fn(),
      jobs: createJobStore(),
      voices: [narrator],
      downloadedModels: [{ modelKey: "vc_chatterbox", status: "downloaded" } as DownloadedModelRecord],
      resources: null,
      onOpenModels: vi.fn(),
      onOpenVoiceLibrary: (_id, onPick) => onPick(narrator),
      onDownloadModel: vi.fn(),
      onExport: vi.fn(),
      onPlay: vi.fn(),
      onPreviewVoice: vi.fn(),
      onGenerated: vi.fn(),
    };
    render(<VoiceChangerPage {...props} />);
    await waitFor(() => expect(screen.getByText("Ready")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Choose source audio" }));
    await waitFor(() => expect(props.onStatus).toHaveBeenLastCalledWith("Selected talk.mp4."));
    fireEvent.click(screen.getByRole("button", { name: /Choose voice/ }));
    fireEvent.click(screen.getByRole("button", { name: /Convert Voice/ }));

    await waitFor(() => expect(props.onStatus).toHaveBeenLastCalledWith("Converted talk.mp4 to Tour Narrator."));
    expect(start).toHaveBeenCalledWith("/run/user/1000/Quenari/media/audio-1797515254663.wav", "voice_3f2a", expect.anything(), undefined);
    expect(props.onGenerated).toHaveBeenCalledWith({ ...converted, source_name: "talk.mp4", message: "Converted talk.mp4 to Tour Narrator." });
  });
});
