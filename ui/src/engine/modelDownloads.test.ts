import { beforeEach, describe, expect, it } from "vitest";
import { catalogByKey, catalogEntries } from "./modelCatalog";
import {
  allDownloadRequests,
  buildDownloadRequest,
  describeDownloadError,
  isModelDownloaded,
  isNativeVariantReady,
  mergeDownloadStatuses,
  readDownloadedModels,
  readModelStorageChoice,
  usesNativeFiles,
  writeModelStorageChoice,
  type DownloadedModelRecord,
} from "./modelDownloads";
import type { ModelDownloadStatus } from "./types";
import { storageKeys } from "../lib/storageKeys";

const entry = (key: string) => catalogByKey[key];
const NOW = new Date("2026-03-01T10:00:00.000Z");

function status(model_key: string, state: string, extra: Partial<ModelDownloadStatus> = {}): ModelDownloadStatus {
  return { model_key, state, ...extra };
}

function merged(statuses: ModelDownloadStatus[], previous: DownloadedModelRecord[] = []) {
  return mergeDownloadStatuses(statuses, previous, NOW);
}

function recordOf(records: DownloadedModelRecord[], key: string) {
  return records.find((record) => record.modelKey === key)!;
}

beforeEach(() => {
  localStorage.clear();
});

describe("download requests", () => {
  it("asks for every native size of a model in native mode, and none for its plain key", () => {
    localStorage.setItem(storageKeys.nativeModelVariants, JSON.stringify({ vibevoice: "q8_0" }));
    const requests = allDownloadRequests(true).filter((request) =>
      [request.model_key, request.base_model_key].includes("vibevoice"),
    );
    expect(requests).toEqual([
      {
        model_key: "vibevoice--native--bf16",
        base_model_key: "vibevoice",
        model_id: "audio-cpp/audio.cpp-gguf",
        files: ["VibeVoice-1.5B-GGUF/vibevoice-1.5b-bf16.gguf"],
        storage_layout: "huggingFaceHubCache",
        quantization: "bf16",
        fallback_model_id: "microsoft/VibeVoice-1.5B",
        fallback_files: entry("vibevoice").files,
        preferred: false,
      },
      expect.objectContaining({ model_key: "vibevoice--native--q8_0", quantization: "q8_0", preferred: true }),
    ]);
  });

  it("uses the native files of a one-size model under its plain key, with the older files as fallback", () => {
    expect(buildDownloadRequest(entry("kokoro"), true)).toEqual({
      model_key: "kokoro",
      model_id: "audio-cpp/audio.cpp-gguf",
      files: ["Kokoro-82M-GGUF/kokoro-82m-bf16.gguf"],
      storage_layout: "huggingFaceHubCache",
      fallback_model_id: "hexgrad/Kokoro-82M",
      fallback_files: ["config.json", "kokoro-v1_0.pth", "voices/*.pt"],
    });
    // a native-only model has no older files to fall back on
    expect(buildDownloadRequest(entry("ming3_tts"), true, "bf16")).toEqual({
      model_key: "ming3_tts--native--bf16",
      base_model_key: "ming3_tts",
      model_id: "audio-cpp/Ming-3.0-TTS-0.5B-GGUF",
      files: ["ming-3.0-tts-0.5b-bf16.gguf"],
      storage_layout: "huggingFaceHubCache",
      quantization: "bf16",
      preferred: false,
    });
  });

  it("keeps transcription on the older files until native transcription is on", () => {
    const whisper = (native: boolean, transcription: boolean) =>
      allDownloadRequests(native, transcription).find((request) => request.model_key === "whisper_base");
    expect(whisper(true, false)).toEqual({
      model_key: "whisper_base",
      model_id: "openai/whisper-base",
      files: entry("whisper_base").files,
      storage_layout: "huggingFaceHubCache",
    });
    expect(whisper(true, true)).toMatchObject({ model_id: "ggerganov/whisper.cpp", files: ["ggml-base-q8_0.bin"] });
    expect(whisper(false, false)?.model_id).toBe("openai/whisper-base");
  });

  it("sends one plain request per entry outside native mode", () => {
    const requests = allDownloadRequests();
    expect(requests.map((request) => request.model_key)).toEqual(catalogEntries.map((item) => item.modelKey));
    expect(requests.every((request) => request.quantization === undefined && !request.fallback_model_id)).toBe(true);
  });
});

describe("merging the engine's statuses", () => {
  it("fills one record per catalogue entry, with the estimated size until the engine knows better", () => {
    const records = merged([status("kokoro", "downloading", { progress: 0.12345, bytes_downloaded: 10, total_bytes: 80 })]);
    expect(records.map((record) => record.modelKey)).toEqual(catalogEntries.map((item) => item.modelKey));
    expect(recordOf(records, "kokoro")).toMatchObject({
      status: "downloading",
      downloadProgress: 12.3,
      bytesDownloaded: 10,
      totalBytes: 80,
      downloadedAt: null,
    });
    expect(recordOf(records, "supertonic")).toMatchObject({
      status: "not_downloaded",
      downloadProgress: 0,
      totalBytes: 420 * 1024 * 1024,
      modelId: "Supertone/supertonic-3",
    });
    expect(recordOf(records, "pocket_tts_french_legacy").totalBytes).toBeNull();
  });

  it("stamps the first merge that sees a model downloaded and keeps that time", () => {
    const first = merged([status("local_translation", "downloaded", { progress: 1.2, runtime_format: "legacy" })]);
    expect(recordOf(first, "local_translation")).toMatchObject({ downloadedAt: NOW.toISOString(), downloadProgress: 100 });
    const later = mergeDownloadStatuses([status("local_translation", "not_downloaded")], first, new Date("2027-01-01"));
    expect(recordOf(later, "local_translation")).toMatchObject({ status: "not_downloaded", downloadedAt: NOW.toISOString() });
  });

  it("keeps the list and its records when an answer changes nothing, and only the changed record otherwise", () => {
    const answer = [
      status("kokoro", "downloading", { progress: 0.4, bytes_downloaded: 40, total_bytes: 100 }),
      status("local_translation", "downloaded", { progress: 1, runtime_format: "legacy" }),
    ];
    const first = merged(answer);
    expect(mergeDownloadStatuses(answer.map((item) => ({ ...item })), first, new Date("2027-01-01"))).toBe(first);
    // Records read back from web storage hold the same data as other objects.
    const stored = JSON.parse(JSON.stringify(first)) as DownloadedModelRecord[];
    expect(merged(answer, stored)).toBe(stored);

    const later = merged([{ ...answer[0], progress: 0.5, bytes_downloaded: 50 }, answer[1]], first);
    expect(later).not.toBe(first);
    expect(recordOf(later, "kokoro").downloadProgress).toBe(50);
    expect(later.filter((record, index) => record !== first[index]).map((record) => record.modelKey)).toEqual(["kokoro"]);
  });

  it("lets go of older files once an answer says they are gone", () => {
    const older = merged([
      status("kokoro", "downloaded", { runtime_format: "legacy", model_id: "hexgrad/Kokoro-82M", progress: 1 }),
    ]);
    const cases: [string, ModelDownloadStatus, string][] = [
      ["native files still missing, older files present", status("kokoro", "not_downloaded", {
        model_id: "audio-cpp/audio.cpp-gguf", fallback_available: true }), "downloaded"],
      ["native files missing, nothing said of older ones", status("kokoro", "not_downloaded", {
        model_id: "audio-cpp/audio.cpp-gguf" }), "downloaded"],
      ["older files deleted (their own status)", status("kokoro", "not_downloaded", {
        model_id: "hexgrad/Kokoro-82M", fallback_available: false }), "not_downloaded"],
      ["older files reported absent beside the native ones", status("kokoro", "not_downloaded", {
        model_id: "audio-cpp/audio.cpp-gguf", fallback_available: false }), "not_downloaded"],
    ];
    for (const [name, answer, expected] of cases) {
      expect(recordOf(merged([answer], older), "kokoro").status, name).toBe(expected);
    }
  });

  it("keeps what it knew of older files when only native sizes answer, not downloaded", () => {
    const previous = merged([
      status("qwen3_tts", "downloaded", { runtime_format: "legacy", local_path: "/m/qwen", progress: 1 }),
    ]);
    const records = merged(
      [
        status("qwen3_tts--native--bf16", "not_downloaded", { fallback_available: true }),
        status("qwen3_tts--native--q8_0", "downloading", { progress: 0.5 }),
      ],
      previous,
    );
    const qwen = recordOf(records, "qwen3_tts");
    expect(qwen).toMatchObject({ status: "downloaded", runtimeFormat: "legacy", localPath: "/m/qwen" });
    expect(qwen.nativeVariants).toEqual({
      bf16: expect.objectContaining({ status: "not_downloaded", downloadProgress: 0 }),
      q8_0: expect.objectContaining({ status: "downloading", downloadProgress: 50 }),
    });
  });

  it("takes the chosen size once it is downloaded, and notes the older files beside it", () => {
    const previous = merged([status("qwen3_tts", "downloaded", { runtime_format: "legacy" })]);
    const records = merged(
      [
        status("qwen3_tts--native--bf16", "downloaded", {
          runtime_format: "native_gguf",
          fallback_available: true,
          quantization: "bf16",
          model_id: "audio-cpp/audio.cpp-gguf",
        }),
        status("qwen3_tts--native--q8_0", "not_downloaded"),
      ],
      previous,
    );
    expect(recordOf(records, "qwen3_tts")).toMatchObject({
      status: "downloaded",
      runtimeFormat: "native_gguf",
      fallbackAvailable: true,
      quantization: "bf16",
      modelId: "audio-cpp/audio.cpp-gguf",
    });
  });

  it("keeps a failed start failed until the engine reports the model downloading or downloaded", () => {
    const failed = merged([]).map((record) =>
      record.modelKey === "kokoro" ? { ...record, status: "failed", error: "Disk full." } : record,
    );
    const polled = merged([status("kokoro", "not_downloaded")], failed);
    expect(recordOf(polled, "kokoro")).toMatchObject({ status: "failed", error: "Disk full." });
    const retried = merged([status("kokoro", "downloading", { progress: 0.1 })], polled);
    expect(recordOf(retried, "kokoro")).toMatchObject({ status: "downloading", error: null });
  });
});

describe("usable models", () => {
  const withVariants = (variants: DownloadedModelRecord["nativeVariants"], extra: Partial<DownloadedModelRecord> = {}) =>
    ({ ...merged([]).find((record) => record.modelKey === "vibevoice")!, nativeVariants: variants, ...extra });
  const item = (status: string, runtimeFormat: string | null) => ({
    status,
    downloadProgress: 0,
    bytesDownloaded: 0,
    totalBytes: null,
    localPath: null,
    error: null,
    runtimeFormat,
  });

  it.each([
    ["bf16 native", { bf16: item("downloaded", "native_gguf") }, {}, "bf16", true],
    ["q8_0 native", { q8_0: item("downloaded", "native_gguf") }, {}, "q8_0", true],
    ["Large served by older files", {}, { status: "downloaded", runtimeFormat: "legacy" }, "bf16", true],
    ["Medium not served by older files", {}, { status: "downloaded", runtimeFormat: "legacy" }, "q8_0", false],
    ["Large with fallback files", {}, { fallbackAvailable: true }, "bf16", true],
    ["nothing", {}, {}, "bf16", false],
  ])("vibevoice %s: ready %s", (_name, variants, extra, variantId, ready) => {
    expect(isNativeVariantReady(entry("vibevoice"), withVariants(variants, extra), variantId)).toBe(ready);
  });

  it("judges a model by its chosen size, or by its record when it has none", () => {
    const nativeMedium = withVariants({ q8_0: item("downloaded", "native_gguf") });
    expect(isModelDownloaded(entry("vibevoice"), nativeMedium)).toBe(false); // chosen size is bf16
    localStorage.setItem(storageKeys.nativeModelVariants, JSON.stringify({ vibevoice: "q8_0" }));
    expect(isModelDownloaded(entry("vibevoice"), nativeMedium)).toBe(true);
    expect(usesNativeFiles(entry("vibevoice"), nativeMedium)).toBe(true);

    const kokoro = { ...recordOf(merged([]), "kokoro"), status: "downloaded", runtimeFormat: "legacy" };
    expect(isModelDownloaded(entry("kokoro"), kokoro)).toBe(true);
    expect(usesNativeFiles(entry("kokoro"), kokoro)).toBe(false);
    expect(usesNativeFiles(entry("kokoro"), { ...kokoro, runtimeFormat: "native_gguf" })).toBe(true);
    expect(usesNativeFiles(entry("chatterbox"), { ...kokoro, runtimeFormat: "native_gguf" })).toBe(false);
    expect(isModelDownloaded(undefined, kokoro)).toBe(false);
  });
});

describe("download error texts", () => {
  it.each([
    ["Could not start download worker: python missing", "Could not start download worker: python missing"],
    ["getaddrinfo failed", "Quenari could not reach the model download server."],
    ["Read timed out. (read timeout=10)", "The model download took too long to respond."],
    ["SSL: CERTIFICATE_VERIFY_FAILED", "The secure connection to the model download server could not be verified."],
    ["403 Client Error: Forbidden", "The model host rejected the download request."],
    ["404 Client Error: Not Found for url", "Quenari could not find one of the model files"],
    ["ConnectionError: connection reset", "Quenari could not connect to the model download server."],
    ["Disk quota exceeded", "Quenari could not download this model."],
  ])("%s", (text, shown) => {
    expect(describeDownloadError(text).startsWith(shown)).toBe(true);
  });
});

describe("stored records and folder choice", () => {
  it("reads what was stored, or an empty list", () => {
    expect(readDownloadedModels()).toEqual([]);
    localStorage.setItem("quenari.downloadedModels", "{oops");
    expect(readDownloadedModels()).toEqual([]);
    localStorage.setItem("quenari.downloadedModels", JSON.stringify([{ modelKey: "kokoro", status: "downloaded" }, 3]));
    expect(readDownloadedModels()).toEqual([{ modelKey: "kokoro", status: "downloaded" }]);
  });

  it("falls back to the engine's default folder and normalises what it stores", () => {
    localStorage.setItem("quenari.defaultModelStorageRoot", "/data/models");
    expect(readModelStorageChoice()).toEqual({ root: "/data/models", isCustom: false });
    localStorage.setItem("quenari.modelStoragePaths", "not json");
    expect(readModelStorageChoice()).toEqual({ root: "/data/models", isCustom: false });
    writeModelStorageChoice("/mnt/big/models/", true);
    expect(localStorage.getItem("quenari.modelStoragePaths")).toBe('{"root":"/mnt/big/models","isCustom":true}');
    expect(readModelStorageChoice()).toEqual({ root: "/mnt/big/models", isCustom: true });
  });
});
