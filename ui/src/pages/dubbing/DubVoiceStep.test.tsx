import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { VoiceInfo } from "../../engine/types";
import { createJobStore } from "../../lib/jobs/jobStore";
import { installFakeFetch, type SentRequest } from "../../test-support/fakeFetch";
import { installFakeHost } from "../../test-support/fakeHost";
import { DubbingPage } from "./DubbingPage";

const SRT = "1\n00:00:00,000 --> 00:00:02,000\nHello there.\n\n2\n00:00:02,500 --> 00:00:04,000\nGood to see you.\n";
const voice = (engine: string, id: string, name: string, language: string, tags: string[] = []) =>
  ({ id, engine, name, language, gender: "Female", tags }) as VoiceInfo;
// A voice just saved on the voice design page: the studio lists it as the engine's answer names it,
// a `chatterbox` voice, until the voice list is read again.
const designed = voice("chatterbox", "voice_5c1d0e9a7f3b2c4d6e8f0a1b", "Harbour Narrator", "English", ["Voice Design"]);
const voices = [
  voice("pocket_tts", "pocket_ava", "Ava", "English"),
  voice("supertonic", "supertonic_f1", "Nova", "English"),
  voice("supertonic", "supertonic_f1_pl", "Nova", "Polish"),
  voice("chatterbox", "chatterbox_grace", "Grace", "English"),
  designed,
];
const downloaded = (modelKey: string) => ({ modelKey, status: "downloaded" }) as DownloadedModelRecord;

let sent: SentRequest[];

beforeEach(() => {
  installFakeHost({
    save_temp_audio_file: "/run/quenari/recordings/talk.srt",
    start_backend: { running: true, port: 18766, base_url: "http://127.0.0.1:18766" },
  });
  sent = installFakeFetch((request) => {
    if (request.path.startsWith("/v1/tts/readiness")) return { json: { ready: true, reason: "Ready" } };
    if (request.path === "/v1/dubbing/jobs") return { json: { job_id: "dub-1" } };
    if (request.path.startsWith("/v1/tts/jobs/dub-1")) {
      const result = { id: "dub-1", engine: "pocket_tts", voice: designed.id, output_path: "/out/dub-1.wav", audio_url: "/v1/audio/dub-1", sample_rate: 44100, duration_seconds: 4 };
      return { json: { job_id: "dub-1", state: "completed", progress: 1, result } };
    }
    return { json: {} };
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  localStorage.clear();
  delete window.__QUENARI_INTERNALS__;
});

/** The page at its voice step, with an imported two-line script and Supertonic as the dub model. */
async function atVoiceStep() {
  const onStatus = vi.fn();
  const noop = () => undefined;
  const { container } = render(
    <DubbingPage
      onStatus={onStatus}
      jobs={createJobStore()}
      voices={voices}
      downloadedModels={[downloaded("pocket_tts"), downloaded("supertonic"), downloaded("chatterbox")]}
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
  const file = Object.assign(new File([SRT], "talk.srt"), { text: async () => SRT });
  fireEvent.drop(container.querySelector(".media-drop-zone")!, { dataTransfer: { files: [file], dropEffect: "none" } });
  await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith("Imported 2 subtitle segments."));
  fireEvent.click(screen.getByRole("button", { name: "Next: Edit Script" }));
  fireEvent.click(await screen.findByRole("button", { name: "Next: Choose Voice" }));
  await screen.findByRole("button", { name: "Browse All" });
  return { onStatus };
}

const dubLanguage = () => screen.getByLabelText("Dub language") as HTMLSelectElement;

function chooseModel(name: string) {
  fireEvent.click(screen.getByRole("button", { name: "Change" }));
  fireEvent.click(within(screen.getByRole("listbox", { name: "Dub models" })).getByRole("option", { name: new RegExp(`^${name}`) }));
}

describe("DubbingPage voice and output", () => {
  it("renders a designed voice with the chosen model, not the engine the voice list names it under", async () => {
    await atVoiceStep();
    fireEvent.change(dubLanguage(), { target: { value: "en" } });
    chooseModel("Pocket TTS");
    fireEvent.click(await screen.findByRole("button", { name: "Harbour Narrator" }));
    await screen.findByText("Ready to generate");
    expect(sent.filter((request) => request.path.startsWith("/v1/tts/readiness")).at(-1)?.path).toContain("engine=pocket_tts");

    fireEvent.click(screen.getByRole("button", { name: /Generate Dubbed Track/ }));
    await screen.findByRole("button", { name: /Play Dubbed Track/ });
    const job = sent.find((request) => request.path === "/v1/dubbing/jobs")?.body as { segments: { request: Record<string, unknown> }[] };
    expect(job.segments.map((segment) => [segment.request.engine, segment.request.voice, segment.request.language])).toEqual([
      ["pocket_tts", designed.id, "en"],
      ["pocket_tts", designed.id, "en"],
    ]);
  });

  it("keeps the dub language when the new model has no voice for it, and says what works instead", async () => {
    await atVoiceStep();
    fireEvent.change(dubLanguage(), { target: { value: "pl" } });
    await screen.findByText("Ready to generate");

    chooseModel("Pocket TTS");
    expect(dubLanguage().value).toBe("pl");
    // The notice and, once the model is checked, the generate line.
    await waitFor(() => expect(screen.getAllByText("No Polish voice for Pocket TTS")).toHaveLength(2));
    expect(screen.queryByText("Ready to generate")).toBeNull();
    expect((screen.getByRole("button", { name: /Generate Dubbed Track/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Dub in English" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Use Supertonic" }));
    await screen.findByText("Ready to generate");
    expect(dubLanguage().value).toBe("pl");
    expect(sent.some((request) => request.path.includes("engine=pocket_tts") && request.path.includes("language=pl"))).toBe(false);
  });
});
