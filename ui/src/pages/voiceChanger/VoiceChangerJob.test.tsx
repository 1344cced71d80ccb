import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { VoiceInfo } from "../../engine/types";
import { createJobStore } from "../../lib/jobs/jobStore";
import type { VoiceChangerPageProps } from "../../studio/contract";
import { installFakeFetch } from "../../test-support/fakeFetch";
import { VoiceChangerPage } from "./VoiceChangerPage";

const narrator: VoiceInfo = { id: "narrator", name: "Tour Narrator", engine: "chatterbox" } as VoiceInfo;

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("VoiceChangerPage", () => {
  it("a conversion goes on while the user is on another page, and the page shows it and its result on return", async () => {
    let done = false;
    const sent = installFakeFetch((request) => {
      if (request.path === "/v1/voice/convert/readiness") return { json: { ready: true, reason: null } };
      if (request.path === "/v1/runtime/unload") return { json: { unloaded: true } };
      if (request.path === "/v1/voice/convert/jobs") return { json: { job_id: "c1" } };
      if (!done) return { json: { job_id: "c1", state: "running", progress: 0.3, message: "Converting voice..." } };
      const result = { id: "c1", engine: "chatterbox", voice: "narrator", output_path: "/out/c1.wav", audio_url: "/v1/audio/c1.wav", sample_rate: 24000, duration_seconds: 4.2, message: "Converted talk.wav to Tour Narrator." };
      return { json: { job_id: "c1", state: "completed", progress: 1, result } };
    });
    vi.spyOn(window, "prompt").mockReturnValue("/clips/talk.wav");
    const onStatus = vi.fn();
    const props: VoiceChangerPageProps = {
      onStatus,
      jobs: createJobStore(),
      voices: [narrator],
      downloadedModels: [{ modelKey: "vc_chatterbox", status: "downloaded" } as DownloadedModelRecord],
      resources: null,
      onOpenModels: vi.fn(),
      onOpenVoiceLibrary: (_current, onPick) => onPick(narrator),
      onDownloadModel: vi.fn(),
      onExport: vi.fn(),
      onPlay: vi.fn(),
      onPreviewVoice: vi.fn(),
      onGenerated: vi.fn(),
    };
    const first = render(<VoiceChangerPage {...props} />);
    await waitFor(() => expect(screen.getByText("Ready")).toBeTruthy());
    fireEvent.click(screen.getByText("Choose source audio"));
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith("Selected talk.wav."));
    fireEvent.click(screen.getByText("Choose voice"));
    fireEvent.click(screen.getByText("Convert Voice"));
    await waitFor(() => expect(screen.getByText("30%")).toBeTruthy());

    first.unmount();
    render(<VoiceChangerPage {...props} />);
    expect(screen.getByText("Converting...")).toBeTruthy();
    expect(screen.getByText("30%")).toBeTruthy();
    expect(screen.getByText("talk.wav")).toBeTruthy();

    done = true;
    await waitFor(() => expect(screen.getByText("Conversion complete")).toBeTruthy());
    expect(props.onGenerated).toHaveBeenCalledWith(expect.objectContaining({ id: "c1" }));
    expect(sent.filter((request) => request.method === "DELETE")).toEqual([]);
    // Opening the page again while the conversion ran did not unload its model.
    expect(sent.filter((request) => request.path === "/v1/runtime/unload")).toHaveLength(2);
  });
});
