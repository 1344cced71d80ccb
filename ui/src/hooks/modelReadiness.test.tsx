import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { catalogByKey, setNativeVariant } from "../engine/modelCatalog";
import type { DownloadedModelRecord } from "../engine/modelDownloads";
import { hasOlderModelFiles, readinessCacheKey, readinessRetryDelay } from "../engine/readiness";
import { installFakeFetch, refused } from "../test-support/fakeFetch";
import { ModelEditionContext } from "./modelEdition";
import { useModelReadiness, useModelSizeLabel } from "./modelReadiness";

const record = (fields: Partial<DownloadedModelRecord>): DownloadedModelRecord => ({
  modelKey: "kokoro",
  displayName: "Kokoro",
  status: "downloaded",
  downloadProgress: 100,
  bytesDownloaded: 0,
  totalBytes: null,
  downloadedAt: null,
  modelId: "hexgrad/Kokoro-82M",
  localPath: "/models/kokoro",
  error: null,
  runtimeFormat: null,
  fallbackAvailable: false,
  quantization: null,
  ...fields,
});

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("readiness rules", () => {
  it("waits 0.5, 1, 2, 4, then 5 seconds between tries", () => {
    expect([1, 2, 3, 4, 5, 6, 9].map(readinessRetryDelay)).toEqual([500, 1000, 2000, 4000, 5000, 5000, 5000]);
  });

  it("a finished variant download changes the key", () => {
    const entry = catalogByKey.qwen3_tts;
    const base = { entry, engine: "qwen3_tts", language: "en", mode: "speech" };
    const downloading = readinessCacheKey({ ...base, record: record({ nativeVariants: { bf16: { status: "downloading" } as never } }) });
    const done = readinessCacheKey({ ...base, record: record({ nativeVariants: { bf16: { status: "downloaded", runtimeFormat: "native_gguf" } as never } }) });
    expect(downloading).not.toBe(done);
  });

  it.each([
    ["qwen3_tts", { status: "downloaded", runtimeFormat: "safetensors", modelId: "Qwen/x" }, true],
    ["qwen3_tts", { status: "downloaded", runtimeFormat: "native_gguf" }, false],
    ["kokoro", { status: "downloaded", runtimeFormat: "safetensors" }, false],
    ["voxcpm2", { status: "downloaded", runtimeFormat: "safetensors" }, false],
  ])("older files of %s %j: %j", (key, fields, older) => {
    expect(hasOlderModelFiles(catalogByKey[key], record(fields))).toBe(older);
  });
});

describe("useModelReadiness", () => {
  it("never asks about a model that is not downloaded", () => {
    const sent = installFakeFetch(() => ({ json: { ready: true } }));
    const { result } = renderHook(() =>
      useModelReadiness(catalogByKey.kokoro, record({ status: "not_downloaded" }), "kokoro", undefined, "en"),
    );
    expect(result.current).toEqual({ ready: false, pending: false, downloaded: false, reason: null });
    expect(sent).toEqual([]);
  });

  it("an engine error becomes a reason; an unreachable engine keeps it pending and is asked again", async () => {
    vi.useFakeTimers();
    let refusals = 2;
    const sent = installFakeFetch((request) => {
      if (request.path.includes("language=fr")) return { json: { detail: "No module named 'torch'" }, status: 500 };
      if (refusals-- > 0) return refused();
      return { json: { ready: true, reason: null } };
    });
    const hook = renderHook(({ language }) => useModelReadiness(catalogByKey.kokoro, record({}), "kokoro", undefined, language), {
      initialProps: { language: "en" },
    });
    expect(hook.result.current.pending).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(1600)); // connection retries inside the client, then 0.5 s and 1 s
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    expect(hook.result.current).toEqual({ ready: true, pending: false, downloaded: true, reason: null });
    expect(sent.every((request) => request.path.startsWith("/v1/tts/readiness?engine=kokoro"))).toBe(true);
    hook.rerender({ language: "fr" });
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(hook.result.current).toEqual({
      ready: false,
      pending: false,
      downloaded: true,
      reason: "Could not verify this model with the local runtime: No module named 'torch'",
    });
  });

  it("choosing a size elsewhere changes the size label", () => {
    const native = ({ children }: { children: ReactNode }) => (
      <ModelEditionContext.Provider value={{ nativeRuntime: true, nativeTranscription: true }}>{children}</ModelEditionContext.Provider>
    );
    const { result } = renderHook(() => useModelSizeLabel(catalogByKey.qwen3_tts), { wrapper: native });
    expect(result.current).toBe("3.9 GB");
    act(() => setNativeVariant(catalogByKey.qwen3_tts, "q8_0"));
    expect(result.current).toBe("2.5 GB");
    expect(renderHook(() => useModelSizeLabel(undefined)).result.current).toBe("Size unknown");
  });
});
