import { renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { VoiceInfo } from "../../engine/types";
import { installFakeFetch, refused, type FakeAnswer } from "../../test-support/fakeFetch";
import { useVoicesAfterDownloads } from "./useVoicesAfterDownloads";

const ENGINE = "http://127.0.0.1:18800";
const NEW_VOICES = [{ id: "ef_dora", engine: "kokoro", language: "es" }];

function record(modelKey: string, status: string, fields: Partial<DownloadedModelRecord> = {}): DownloadedModelRecord {
  return {
    modelKey,
    displayName: modelKey,
    status,
    downloadProgress: status === "downloaded" ? 100 : 0,
    bytesDownloaded: 0,
    totalBytes: null,
    downloadedAt: null,
    modelId: "",
    localPath: null,
    error: null,
    runtimeFormat: null,
    fallbackAvailable: false,
    quantization: null,
    ...fields,
  };
}

const size = (status: string) => ({
  status,
  downloadProgress: 0,
  bytesDownloaded: 0,
  totalBytes: null,
  localPath: null,
  error: null,
  runtimeFormat: "native_gguf",
});

function mount(initial: DownloadedModelRecord[], baseUrl: string | null = ENGINE, answer: () => FakeAnswer = () => ({ json: { data: NEW_VOICES } })) {
  const sent = installFakeFetch(() => answer());
  const setVoices = vi.fn<(voices: VoiceInfo[]) => void>();
  const hook = renderHook(({ records }) => useVoicesAfterDownloads(records, baseUrl, setVoices), { initialProps: { records: initial } });
  const voiceRequests = () => sent.filter((request) => request.path === "/v1/voices").length;
  return { setVoices, voiceRequests, update: (records: DownloadedModelRecord[]) => hook.rerender({ records }) };
}

afterEach(() => vi.unstubAllGlobals());

describe("voice list after downloads", () => {
  it.each([
    ["a model finishes", [record("kokoro", "downloading")], [record("kokoro", "downloaded")], 1],
    ["a native size finishes", [record("vibevoice", "not_downloaded", { nativeVariants: { q8_0: size("downloading") } })], [record("vibevoice", "not_downloaded", { nativeVariants: { q8_0: size("downloaded") } })], 1],
    ["a download is still running", [record("kokoro", "not_downloaded")], [record("kokoro", "downloading")], 0],
    ["stored downloads are merged again", [record("kokoro", "downloaded")], [record("kokoro", "downloaded")], 0],
    ["a model is deleted", [record("kokoro", "downloaded")], [record("kokoro", "not_downloaded")], 0],
    ["a download fails", [record("kokoro", "downloading")], [record("kokoro", "failed", { error: "boom" })], 0],
  ])("when %s: %i reload(s)", async (_name, before, after, reloads) => {
    const { setVoices, voiceRequests, update } = mount(before);
    update(after);
    update(after.map((entry) => ({ ...entry })));
    await waitFor(() => expect(voiceRequests()).toBe(reloads));
    if (reloads) await waitFor(() => expect(setVoices).toHaveBeenCalledWith(NEW_VOICES));
    else expect(setVoices).not.toHaveBeenCalled();
  });

  it("keeps a slow answer although the records move on meanwhile", async () => {
    let answer!: (value: FakeAnswer) => void;
    const { setVoices, update } = mount([record("kokoro", "downloading")], ENGINE, () => ({ json: { data: NEW_VOICES } }));
    installFakeFetch(() => new Promise<FakeAnswer>((resolve) => (answer = resolve)));
    update([record("kokoro", "downloaded")]);
    update([record("kokoro", "downloaded"), record("pocket_tts", "downloading")]);
    await waitFor(() => expect(answer).toBeDefined());
    answer({ json: { data: NEW_VOICES } });
    await waitFor(() => expect(setVoices).toHaveBeenCalledWith(NEW_VOICES));
  });

  it("asks nothing before the engine has started, and leaves a failed reload to the next download", async () => {
    const idle = mount([record("kokoro", "downloading")], null);
    idle.update([record("kokoro", "downloaded")]);
    expect(idle.voiceRequests()).toBe(0);

    const failing = mount([record("kokoro", "downloading")], ENGINE, () => refused());
    failing.update([record("kokoro", "downloaded")]);
    await waitFor(() => expect(failing.voiceRequests()).toBe(1));
    expect(failing.setVoices).not.toHaveBeenCalled();
  });
});
