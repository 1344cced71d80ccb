import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { retryAsync } from "../lib/retry";
import { EngineRequestError } from "./errors";
import { ModelLibrary, type ModelClient } from "./modelLibrary";
import type { NativeRuntimeFlags } from "./modelDownloads";
import type { ModelDownloadStatus, ModelStorageInfo, ModelStorageMoveStatus } from "./types";

const DEFAULT = "/data/Quenari/models";
const USAGE = { models_bytes: 10, generated_audio_bytes: 2, saved_voices_bytes: 1, total_bytes: 13 };

function fakeClient(overrides: Partial<Record<keyof ModelClient, ReturnType<typeof vi.fn>>> = {}) {
  let engineRoot = DEFAULT;
  const base = {
    modelStorage: vi.fn(async (): Promise<ModelStorageInfo> => ({ root: engineRoot, default_root: DEFAULT })),
    updateModelStorage: vi.fn(async (root: string): Promise<ModelStorageInfo> => {
      engineRoot = root || DEFAULT;
      return { root: engineRoot, default_root: DEFAULT };
    }),
    storageUsage: vi.fn(async () => USAGE),
    modelDownloadStatuses: vi.fn(async (): Promise<ModelDownloadStatus[]> => []),
    startModelDownload: vi.fn(async (request: { model_key: string; model_id: string }) => ({
      model_key: request.model_key,
      state: "downloading",
      progress: 0,
    })),
    cancelModelDownload: vi.fn(async (key: string) => ({ model_key: key, state: "not_downloaded" })),
    deleteModelCache: vi.fn(async (key: string) => ({ model_key: key, state: "not_downloaded" })),
    startMoveDefaultModelCache: vi.fn(async () => "move-1"),
    modelStorageMoveStatus: vi.fn<(id: string) => Promise<ModelStorageMoveStatus>>(),
  };
  return Object.assign(base, overrides) as typeof base;
}

type FakeClient = ReturnType<typeof fakeClient>;

function library(client: FakeClient, runtime: NativeRuntimeFlags | null = null) {
  const statuses: string[] = [];
  const models = new ModelLibrary({
    client: client as unknown as ModelClient,
    runtimeStatus: () => runtime,
    onStatus: (text) => statuses.push(text),
    retry: (operation, tries) => retryAsync(operation, tries),
  });
  return { models, statuses, record: (key: string) => models.getState().records.find((r) => r.modelKey === key) };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("model folder", () => {
  it.each([
    ["a custom folder the engine does not use yet", { root: "/mnt/big", isCustom: true }, DEFAULT, "/mnt/big"],
    ["a custom folder the engine already uses", { root: "/mnt/big", isCustom: true }, "/mnt/big", null],
    ["the default after a custom folder", { root: DEFAULT, isCustom: false }, "/mnt/old", DEFAULT],
    ["a built-in folder of an earlier install", { root: "C:/Users/a/AppData/Local/Quenari/models", isCustom: true }, "/mnt/old", DEFAULT],
  ])("applies %s", async (_name, stored, engineRoot, put) => {
    localStorage.setItem("quenari.modelStoragePaths", JSON.stringify(stored));
    const client = fakeClient();
    client.modelStorage.mockResolvedValue({ root: engineRoot, default_root: DEFAULT });
    const { models } = library(client);
    const answer = await models.applyModelStorage();
    expect(client.updateModelStorage.mock.calls).toEqual(put === null ? [] : [[put]]);
    const root = put ?? engineRoot;
    expect(answer.root).toBe(root);
    expect(models.getState().choice).toEqual({ root, isCustom: root !== DEFAULT });
    expect(localStorage.getItem("quenari.defaultModelStorageRoot")).toBe(DEFAULT);
    expect(JSON.parse(localStorage.getItem("quenari.modelStoragePaths")!)).toEqual({ root, isCustom: root !== DEFAULT });
  });

  it("tries the folder three times, 650 ms apart", async () => {
    const client = fakeClient();
    client.modelStorage.mockRejectedValueOnce(new Error("Load failed")).mockRejectedValueOnce(new Error("Load failed"));
    const { models } = library(client);
    const applied = models.applyModelStorage();
    await vi.advanceTimersByTimeAsync(1299);
    expect(client.modelStorage).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect((await applied).root).toBe(DEFAULT);
  });

  it("refreshes what it can and says when the usage is unavailable", async () => {
    const client = fakeClient({
      storageUsage: vi.fn(async () => {
        throw new Error("Failed to fetch");
      }),
    });
    client.modelDownloadStatuses.mockResolvedValue([{ model_key: "kokoro", state: "downloaded", progress: 1 }]);
    const { models, record } = library(client);
    const refreshed = models.refreshModelStorage();
    await vi.runAllTimersAsync();
    await refreshed;
    expect(client.storageUsage).toHaveBeenCalledTimes(3);
    expect(models.getState()).toMatchObject({
      storageUsage: null,
      storageUsageLoading: false,
      storageUsageError: "Storage usage is temporarily unavailable.",
    });
    expect(record("kokoro")?.status).toBe("downloaded");
  });

  it("keeps a packaged installation on its default folder", async () => {
    const packaged = "C:\\Users\\a\\AppData\\Local\\Packages\\Quenari_1\\LocalCache\\Local\\Quenari\\models";
    const client = fakeClient();
    client.updateModelStorage.mockResolvedValue({ root: packaged, default_root: packaged });
    client.modelStorage.mockResolvedValue({ root: packaged, default_root: packaged });
    const { models, statuses } = library(client);
    await models.applyModelStorage();
    await models.changeModelStorage("D:\\Models");
    expect(client.updateModelStorage).toHaveBeenCalledWith(packaged);
    expect(models.getState().choice).toEqual({ root: packaged, isCustom: false });
    expect(statuses.at(-1)).toBe("Model storage is managed by Windows for the installed app.");
  });

  it("changes the folder, then reloads the states and the usage; a refusal changes nothing and is answered and shown as it is", async () => {
    const client = fakeClient();
    const { models, statuses } = library(client);
    const shown: string[] = [];
    models.subscribe(() => shown.push(models.getState().choice.root));
    expect(await models.changeModelStorage("/mnt/big")).toBeNull();
    expect(models.getState()).toMatchObject({ choice: { root: "/mnt/big", isCustom: true }, storageUsage: USAGE });
    expect(client.modelDownloadStatuses).toHaveBeenCalledTimes(1);
    expect(statuses.at(-1)).toBe("Model storage set to /mnt/big");

    const refusal = "Choose a model folder inside your home folder.";
    client.updateModelStorage.mockRejectedValueOnce(new EngineRequestError(400, refusal));
    expect(await models.changeModelStorage("/etc")).toBe(refusal);
    expect(statuses.at(-1)).toBe(refusal);
    // The refused folder was never shown, nor stored: the engine still uses the last one.
    expect(shown).not.toContain("/etc");
    expect(models.getState().choice).toEqual({ root: "/mnt/big", isCustom: true });
    expect(JSON.parse(localStorage.getItem("quenari.modelStoragePaths")!)).toEqual({ root: "/mnt/big", isCustom: true });
  });

  it("shows the engine's folder when it refuses the stored one at start, without trying it again", async () => {
    localStorage.setItem("quenari.modelStoragePaths", JSON.stringify({ root: "/home/me/gone", isCustom: true }));
    const refusal = "Could not create the model folder: Permission denied";
    const client = fakeClient({ updateModelStorage: vi.fn().mockRejectedValue(new EngineRequestError(400, refusal)) });
    const { models, statuses } = library(client);
    const answer = await models.applyModelStorage();
    expect(client.updateModelStorage).toHaveBeenCalledTimes(1);
    expect(answer.root).toBe(DEFAULT);
    expect(models.getState().choice).toEqual({ root: DEFAULT, isCustom: false });
    expect(statuses).toEqual([refusal]);
  });
});

describe("moving existing models", () => {
  function move(state: ModelStorageMoveStatus["state"], extra: Partial<ModelStorageMoveStatus> = {}) {
    return { id: "move-1", state, progress: 0, message: null, error: null, ...extra };
  }

  it("polls the move every 500 ms until it completes, then reloads", async () => {
    const client = fakeClient();
    client.modelStorageMoveStatus
      .mockResolvedValueOnce(move("queued"))
      .mockResolvedValueOnce(move("running", { message: "Moved 1 of 2 model folders" }))
      .mockResolvedValueOnce(move("running", { message: "Moved 1 of 2 model folders" }))
      .mockResolvedValueOnce(move("completed", { moved: 2, message: "Moved 2 model folders to /mnt/big." }));
    const { models, statuses } = library(client);
    await models.moveDefaultModelsAction();
    await settle(); // each new state is polled at once: queued, then running
    expect(client.modelStorageMoveStatus).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(499); // the same state again waits 500 ms
    expect(client.modelStorageMoveStatus).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    await vi.runAllTimersAsync();
    expect(client.modelStorageMoveStatus).toHaveBeenCalledTimes(4);
    expect(statuses).toEqual([
      "Moving existing model files...",
      "Moved 1 of 2 model folders",
      "Moved 1 of 2 model folders",
      "Moved 2 model folders to /mnt/big.",
    ]);
    expect(models.getState().moveStatus?.state).toBe("completed");
    expect(client.modelDownloadStatuses).toHaveBeenCalled();
    expect(client.storageUsage).toHaveBeenCalled();
  });

  it("shows a failed move's error and a failed poll's message", async () => {
    const client = fakeClient();
    client.modelStorageMoveStatus.mockResolvedValueOnce(move("failed", { error: "Could not move x: No space left" }));
    const { models, statuses } = library(client);
    await models.moveDefaultModelsAction();
    expect(statuses.at(-1)).toBe("Could not move x: No space left");

    client.modelStorageMoveStatus
      .mockResolvedValueOnce(move("running", { id: "move-2" }))
      .mockRejectedValueOnce(new Error("Model move not found."));
    await models.moveDefaultModelsAction();
    await vi.runAllTimersAsync();
    expect(statuses.at(-1)).toBe("Model move not found.");
    expect(client.modelStorageMoveStatus).toHaveBeenCalledTimes(3);
  });
});

describe("download actions", () => {
  it("marks a refused start failed, and a later poll of not_downloaded keeps it failed", async () => {
    const client = fakeClient({
      startModelDownload: vi.fn(async () => {
        throw new Error("Could not write the model files: No space left on device");
      }),
    });
    const { models, statuses, record } = library(client);
    const started = models.startModelDownloadAction("kokoro");
    expect(record("kokoro")).toMatchObject({ status: "downloading", downloadProgress: 0, error: null });
    await started;
    expect(statuses).toEqual(["Downloading Kokoro...", "Could not write the model files: No space left on device"]);
    expect(record("kokoro")).toMatchObject({ status: "failed", error: "Could not write the model files: No space left on device" });

    models.mergeStatuses([{ model_key: "kokoro", state: "not_downloaded", progress: 0 }]);
    expect(record("kokoro")?.status).toBe("failed");
    expect(JSON.parse(localStorage.getItem("quenari.downloadedModels")!).find((r: { modelKey: string }) => r.modelKey === "kokoro").status).toBe("failed");
  });

  it.each([
    ["ready", { state: "downloaded", progress: 1 }, "Kokoro is downloaded and ready."],
    [
      "failed",
      { state: "failed", progress: 0.4, error: "404 Client Error: Not Found" },
      "Kokoro could not be downloaded. Quenari could not find one of the model files on the download server. Please try again later.",
    ],
    ["stopped", { state: "not_downloaded", progress: 0 }, "Kokoro download stopped."],
  ])("tells on the status line when a download has ended %s", async (_name, end, text) => {
    const client = fakeClient();
    let answer: (value: ModelDownloadStatus[]) => void = () => undefined;
    client.modelDownloadStatuses.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const { models, statuses } = library(client);
    // A poll asked before the download started, answered after it: it still says not downloaded.
    models.startDownloadStatusPoll();
    const early = answer;
    await models.startModelDownloadAction("kokoro");
    early([{ model_key: "kokoro", state: "not_downloaded", progress: 0 }]);
    await settle();
    expect(statuses).toEqual(["Downloading Kokoro..."]);

    await vi.advanceTimersByTimeAsync(1000);
    answer([{ model_key: "kokoro", state: "downloading", progress: 0.5 }]);
    await vi.advanceTimersByTimeAsync(1000);
    answer([{ model_key: "kokoro", ...end } as ModelDownloadStatus]);
    await settle();
    expect(statuses).toEqual(["Downloading Kokoro...", text]);

    // Told once; a cancelled download keeps the cancel's own words.
    await vi.advanceTimersByTimeAsync(1000);
    answer([{ model_key: "kokoro", ...end } as ModelDownloadStatus]);
    await settle();
    await models.startModelDownloadAction("whisper_base");
    await models.cancelModelDownloadAction("whisper_base");
    models.mergeStatuses([{ model_key: "whisper_base", state: "not_downloaded", progress: 0 }]);
    expect(statuses).toEqual(["Downloading Kokoro...", text, "Downloading Whisper Base...", "Cancelling download...", "Download cancelled."]);
  });

  it("tells the end of a native size's download by its own key", async () => {
    const client = fakeClient();
    const { models, statuses } = library(client, { hasNativeRuntime: true });
    await models.startModelDownloadAction("vibevoice", false, "q8_0");
    models.mergeStatuses([{ model_key: "vibevoice", state: "downloaded", progress: 1 }]);
    expect(statuses).toEqual(["Downloading VibeVoice 1.5B..."]);
    models.mergeStatuses([{ model_key: "vibevoice--native--q8_0", state: "downloaded", progress: 1, runtime_format: "native_gguf" }]);
    expect(statuses).toEqual(["Downloading VibeVoice 1.5B...", "VibeVoice 1.5B is downloaded and ready."]);
  });

  it("downloads the chosen native size in native mode", async () => {
    const client = fakeClient();
    const { models } = library(client, { hasNativeRuntime: true, hasNativeTranscription: false });
    await models.startModelDownloadAction("vibevoice", false, "q8_0");
    await models.startModelDownloadAction("whisper_base");
    await models.startModelDownloadAction("not-in-catalogue");
    expect(client.startModelDownload.mock.calls.map(([request]) => [request.model_key, request.model_id])).toEqual([
      ["vibevoice--native--q8_0", "audio-cpp/audio.cpp-gguf"],
      ["whisper_base", "openai/whisper-base"],
    ]);
  });

  it.each([
    ["vibevoice", { hasNativeRuntime: true }, "vibevoice--native--bf16"],
    ["vibevoice", { hasLegacyRuntime: false }, "vibevoice"], // native mode, but no native runtime reported
    ["whisper_base", { hasNativeRuntime: true, hasNativeTranscription: false }, "whisper_base"],
    ["mystery", { hasNativeRuntime: true }, "mystery"],
  ])("cancels %s under %j through key %s", async (key, runtime, downloadKey) => {
    const client = fakeClient();
    const { models, statuses } = library(client, runtime);
    await models.cancelModelDownloadAction(key);
    expect(client.cancelModelDownload).toHaveBeenCalledWith(downloadKey);
    expect(statuses).toEqual(["Cancelling download...", "Download cancelled."]);
  });

  it("deletes the files the record names, and merges the delete's answer when the states cannot be fetched", async () => {
    const client = fakeClient();
    const { models, statuses, record } = library(client, { hasNativeRuntime: true });
    models.mergeStatuses([
      { model_key: "qwen3_tts--native--bf16", state: "downloaded", runtime_format: "native_gguf", progress: 1 },
    ]);
    client.modelDownloadStatuses.mockRejectedValueOnce(new Error("Failed to fetch"));
    client.deleteModelCache.mockResolvedValueOnce({ model_key: "qwen3_tts--native--bf16", state: "not_downloaded" });
    await models.deleteModelAction("qwen3_tts");
    expect(client.deleteModelCache).toHaveBeenLastCalledWith("qwen3_tts--native--bf16", "audio-cpp/audio.cpp-gguf", {
      baseModelKey: "qwen3_tts",
      quantization: "bf16",
    });
    expect(record("qwen3_tts")?.nativeVariants?.bf16.status).toBe("not_downloaded");
    expect(statuses).toEqual(["Deleting Qwen3 1.7B...", "Deleted Qwen3 1.7B."]);

    models.mergeStatuses([{ model_key: "kokoro", state: "downloaded", runtime_format: "legacy", progress: 1 }]);
    await models.deleteModelAction("kokoro"); // files of the older runtime: the plain repository
    expect(client.deleteModelCache).toHaveBeenLastCalledWith("kokoro", "hexgrad/Kokoro-82M", {
      baseModelKey: undefined,
      quantization: undefined,
    });
  });

  it("removes the older files once, after the faster native files are in place", async () => {
    const client = fakeClient();
    const { models, statuses } = library(client, { hasNativeRuntime: true });
    const native = (state: string): ModelDownloadStatus => ({
      model_key: "kokoro",
      state,
      progress: state === "downloaded" ? 1 : 0.5,
      runtime_format: "native_gguf",
      fallback_available: true,
    });
    await models.startModelDownloadAction("kokoro", true);
    expect(models.getState().replaceOlderAfterDownload.has("kokoro")).toBe(true);
    models.mergeStatuses([native("downloading")]);
    expect(client.deleteModelCache).not.toHaveBeenCalled();

    models.mergeStatuses([native("downloaded")]);
    models.mergeStatuses([native("downloaded")]);
    expect(client.deleteModelCache).toHaveBeenCalledTimes(1);
    expect(client.deleteModelCache).toHaveBeenCalledWith("kokoro", "hexgrad/Kokoro-82M");
    await vi.runAllTimersAsync();
    expect(statuses.at(-1)).toBe("Installed the faster Kokoro model and removed the older model files.");
    expect(models.getState().replaceOlderAfterDownload.size).toBe(0);
    models.mergeStatuses([native("downloaded")]);
    expect(client.deleteModelCache).toHaveBeenCalledTimes(1);
  });

  it("polls once at a time, slows down while nothing changes, follows a download every second, and drops answers after it stopped", async () => {
    const client = fakeClient();
    let answer: ModelDownloadStatus[] = [];
    client.modelDownloadStatuses.mockImplementation(async () => answer);
    const { models, record } = library(client);
    const writes = vi.spyOn(Storage.prototype, "setItem");
    const rendered = vi.fn();
    models.subscribe(rendered);
    const stop = models.startDownloadStatusPoll();
    const asked = () => client.modelDownloadStatuses.mock.calls.length;
    await settle(); // the first answer fills the records
    writes.mockClear();
    rendered.mockClear();

    // Then nothing changes: asked again at 1, 3, 7, 15 and 25 s (the wait doubles up to 10 s), and nothing is
    // stored or drawn again.
    await vi.advanceTimersByTimeAsync(30_000);
    expect(asked()).toBe(6);
    expect(writes).not.toHaveBeenCalled();
    expect(rendered).not.toHaveBeenCalled();

    // A download starts: the next question comes within a second, and every second while it runs.
    await models.startModelDownloadAction("kokoro");
    const before = asked();
    answer = [{ model_key: "kokoro", state: "downloading", progress: 0.25 }];
    await vi.advanceTimersByTimeAsync(3000);
    expect(asked() - before).toBe(3);
    expect(record("kokoro")?.downloadProgress).toBe(25);

    let late: (value: ModelDownloadStatus[]) => void = () => undefined;
    client.modelDownloadStatuses.mockImplementation(() => new Promise((resolve) => (late = resolve)));
    await vi.advanceTimersByTimeAsync(1000);
    stop();
    late([{ model_key: "kokoro", state: "downloaded", progress: 1 }]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(asked() - before).toBe(4);
    expect(record("kokoro")?.status).toBe("downloading");
    writes.mockRestore();
  });

  it("asks once a minute while the user rests and nothing downloads, at once on the return, and follows a download every second", async () => {
    const client = fakeClient();
    let answer: ModelDownloadStatus[] = [];
    client.modelDownloadStatuses.mockImplementation(async () => answer);
    const { models, record } = library(client);
    const returns = new Set<() => void>();
    const user = { isResting: true };
    const stop = models.startDownloadStatusPoll({
      resting: () => user.isResting,
      onReturn: (listener) => {
        returns.add(listener);
        return () => returns.delete(listener);
      },
    });
    const asked = () => client.modelDownloadStatuses.mock.calls.length;
    await settle();
    await vi.advanceTimersByTimeAsync(130_000);
    expect(asked()).toBe(3); // at 0, 60 and 120 s

    user.isResting = false;
    for (const listener of returns) listener();
    await settle();
    expect(asked()).toBe(4);

    // A running download is followed every second, though the user rests again.
    user.isResting = true;
    answer = [{ model_key: "kokoro", state: "downloading", progress: 0.5 }];
    await vi.advanceTimersByTimeAsync(2000);
    const before = asked();
    await vi.advanceTimersByTimeAsync(3000);
    expect(asked() - before).toBe(3);
    expect(record("kokoro")?.downloadProgress).toBe(50);
    stop();
    expect(returns.size).toBe(0);
  });
});
