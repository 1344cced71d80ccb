import { renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { EngineInfo, VoiceList } from "../../engine/types";
import { installFakeFetch, refused, type FakeAnswer } from "../../test-support/fakeFetch";
import { useListsAfterDownloads } from "./useListsAfterDownloads";

const ENGINE = "http://127.0.0.1:18800";
const NEW_VOICES = [{ id: "ef_dora", engine: "kokoro", language: "es" }];
const ENGINES = [{ id: "kokoro", available: true }];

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

const lists = (path: string): FakeAnswer => ({ json: { data: path === "/v1/models" ? ENGINES : NEW_VOICES } });

function mount(initial: DownloadedModelRecord[], baseUrl: string | null = ENGINE, answer: (path: string) => FakeAnswer = lists) {
  const sent = installFakeFetch((request) => answer(request.path));
  const setVoices = vi.fn<(list: VoiceList) => void>();
  const setEngines = vi.fn<(engines: EngineInfo[]) => void>();
  const hook = renderHook(({ records }) => useListsAfterDownloads(records, baseUrl, setVoices, setEngines), {
    initialProps: { records: initial },
  });
  const requests = (path: string) => sent.filter((request) => request.path === path).length;
  const voiceRequests = () => requests("/v1/voices");
  const engineRequests = () => requests("/v1/models");
  return { setVoices, setEngines, voiceRequests, engineRequests, update: (records: DownloadedModelRecord[]) => hook.rerender({ records }) };
}

afterEach(() => vi.unstubAllGlobals());

describe("voice and engine lists after downloads", () => {
  it.each([
    ["a model finishes", [record("kokoro", "downloading")], [record("kokoro", "downloaded")], 1, 1],
    ["a native size finishes", [record("vibevoice", "not_downloaded", { nativeVariants: { q8_0: size("downloading") } })], [record("vibevoice", "not_downloaded", { nativeVariants: { q8_0: size("downloaded") } })], 1, 1],
    ["a download is still running", [record("kokoro", "not_downloaded")], [record("kokoro", "downloading")], 0, 0],
    ["stored downloads are merged again", [record("kokoro", "downloaded")], [record("kokoro", "downloaded")], 0, 0],
    ["a model is deleted", [record("kokoro", "downloaded")], [record("kokoro", "not_downloaded")], 0, 1],
    ["a download fails", [record("kokoro", "downloading")], [record("kokoro", "failed", { error: "boom" })], 0, 0],
  ])("when %s: %i voice and %i engine list reload(s)", async (_name, before, after, voiceReloads, engineReloads) => {
    const { setVoices, setEngines, voiceRequests, engineRequests, update } = mount(before);
    update(after);
    update(after.map((entry) => ({ ...entry })));
    await waitFor(() => expect([voiceRequests(), engineRequests()]).toEqual([voiceReloads, engineReloads]));
    if (voiceReloads) await waitFor(() => expect(setVoices).toHaveBeenCalledWith({ voices: NEW_VOICES, libraryNotice: null }));
    else expect(setVoices).not.toHaveBeenCalled();
    if (engineReloads) await waitFor(() => expect(setEngines).toHaveBeenCalledWith(ENGINES));
    else expect(setEngines).not.toHaveBeenCalled();
  });

  it("keeps a slow answer although the records move on meanwhile", async () => {
    const answers = new Map<string, (value: FakeAnswer) => void>();
    const { setVoices, setEngines, update } = mount([record("kokoro", "downloading")]);
    installFakeFetch((request) => new Promise<FakeAnswer>((resolve) => answers.set(request.path, resolve)));
    update([record("kokoro", "downloaded")]);
    update([record("kokoro", "downloaded"), record("pocket_tts", "downloading")]);
    await waitFor(() => expect([...answers.keys()].sort()).toEqual(["/v1/models", "/v1/voices"]));
    for (const [path, answer] of answers) answer(lists(path));
    await waitFor(() => expect(setVoices).toHaveBeenCalledWith({ voices: NEW_VOICES, libraryNotice: null }));
    await waitFor(() => expect(setEngines).toHaveBeenCalledWith(ENGINES));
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
