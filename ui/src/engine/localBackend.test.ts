import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backendFetch, ensureOk, withConnectionRetry } from "./backendFetch";
import { getBackendPort, parsePort, startBackend } from "./backendPort";
import {
  CONNECTION_DROPPED_MESSAGE,
  describeNetworkError,
  EngineRequestError,
  EngineUnreachableError,
  isAbortError,
  isConnectionError,
} from "./errors";
import { LocalBackendClient } from "./localBackend";
import { installFakeFetch, jsonAnswer, refused, type SentRequest } from "../test-support/fakeFetch";
import { installFakeHost } from "../test-support/fakeHost";
import { storageKeys } from "../lib/storageKeys";

const BASE = "http://127.0.0.1:19001";

function client() {
  const backend = new LocalBackendClient();
  backend.baseUrl = BASE;
  return backend;
}

async function failure(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => {
      throw new Error("expected a failure");
    },
    (error: unknown) => error,
  );
}

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete window.__QUENARI_INTERNALS__;
});

describe("connection error texts", () => {
  it.each([
    ["Failed to fetch", true], // Chromium
    ["Load failed", true], // WebKit, WebKitGTK 2.4x and later
    ["Could not connect to server", true], // older WebKitGTK
    ["Could not connect: Connection refused", true],
    ["NetworkError when attempting to fetch resource.", true], // Firefox
    ["fetch request failed", true],
    ["Voice not found.", false],
    ["Request failed (500)", false],
  ])("%s is a dropped connection: %s", (message, dropped) => {
    expect(describeNetworkError(new TypeError(message))).toBe(dropped ? CONNECTION_DROPPED_MESSAGE : message);
    expect(isConnectionError(new TypeError(message))).toBe(dropped);
  });

  it("recognises its own rewritten sentence and the engine's unreachable texts", () => {
    for (const message of [CONNECTION_DROPPED_MESSAGE, "The backend crashed", "Local runtime is not reachable"]) {
      expect(isConnectionError(new Error(message))).toBe(true);
    }
  });

  it("recognises an unreachable engine by its type, whatever its text", () => {
    expect(isConnectionError(new EngineUnreachableError("Quenari lost contact with the local runtime."))).toBe(true);
    expect(isConnectionError(new EngineRequestError(500, "Engine failed."))).toBe(false);
  });
});

describe("backendFetch and ensureOk", () => {
  it("always sends the client header, after which the caller's headers come", async () => {
    const sent = installFakeFetch(() => ({ json: {} }));
    await backendFetch(`${BASE}/health`, { headers: { "x-extra": "1" } });
    await backendFetch(`${BASE}/health`, { headers: new Headers({ "x-quenari-client": "tool" }) });
    expect(sent[0].headers).toEqual({ "x-quenari-client": "quenari-windows", "x-extra": "1" });
    expect(sent[1].headers["x-quenari-client"]).toBe("tool");
  });

  it("rewrites a refused connection but passes an abort unchanged", async () => {
    installFakeFetch(() => refused());
    const dropped = await failure(backendFetch(`${BASE}/health`));
    expect((dropped as Error).message).toBe(CONNECTION_DROPPED_MESSAGE);
    expect(dropped).toBeInstanceOf(EngineUnreachableError);

    const abort = new DOMException("The user aborted a request.", "AbortError");
    installFakeFetch(() => abort);
    expect(await failure(backendFetch(`${BASE}/health`))).toBe(abort);
  });

  it.each([
    ['{"detail":"Voice not found."}', 404, "Voice not found."],
    ['{"message":"Model is busy.","error":"busy"}', 409, "Model is busy."],
    ['{"error":"Engine failed."}', 500, "Engine failed."],
    ['{"detail":{"loc":["body"]},"message":"Invalid request."}', 422, "Invalid request."],
    ['{"detail":42}', 422, '{"detail":42}'],
    ["Internal Server Error", 500, "Internal Server Error"],
    ["", 503, "Request failed (503)"],
    ["  \n", 502, "Request failed (502)"],
  ])("an error answer %j (%i) fails with %j", async (body, status, message) => {
    const error = await failure(ensureOk(new Response(body, { status })));
    expect((error as Error).message).toBe(message);
    expect(error).toBeInstanceOf(EngineRequestError);
    expect(error).toMatchObject({ status, detail: message });
  });
});

describe("connection retry of job-creating requests", () => {
  it("sends one request id on every retry and waits 250 ms, then 500 ms", async () => {
    vi.useFakeTimers();
    const times: number[] = [];
    const sent = installFakeFetch((_request, index) => {
      times.push(Date.now());
      return index < 2 ? refused("Load failed") : { json: { job_id: "j1" } };
    });
    const started = client().startGenerateJob({ engine: "kokoro", text: "Hello" });
    await vi.runAllTimersAsync();
    expect(await started).toEqual({ job_id: "j1" });

    expect(sent.map((request) => `${request.method} ${request.url}`)).toEqual(
      Array(3).fill(`POST ${BASE}/v1/tts/jobs`),
    );
    const ids = sent.map((request) => request.headers["x-quenari-request-id"]);
    expect(new Set(ids).size).toBe(1);
    expect(ids[0]).toBeTruthy();
    expect([times[1] - times[0], times[2] - times[1]]).toEqual([250, 500]);
  });

  it.each([
    ["an engine refusal", () => jsonAnswer({ detail: "Text is empty." }, 422), "Text is empty."],
    ["a third connection failure", () => refused(), CONNECTION_DROPPED_MESSAGE],
  ])("passes %s on", async (_name, answer, message) => {
    vi.useFakeTimers();
    const sent = installFakeFetch(answer);
    const started = failure(client().startConvertJob("/a.wav", "voice"));
    await vi.runAllTimersAsync();
    expect(((await started) as Error).message).toBe(message);
    expect(sent.length).toBe(message === CONNECTION_DROPPED_MESSAGE ? 3 : 1);
  });

  it("never retries an abort and ends a wait with AbortError", async () => {
    const abort = new DOMException("aborted", "AbortError");
    let calls = 0;
    expect(
      await failure(
        withConnectionRetry(async () => {
          calls += 1;
          throw abort;
        }),
      ),
    ).toBe(abort);
    expect(calls).toBe(1);

    const controller = new AbortController();
    const retried = failure(
      withConnectionRetry(async () => {
        controller.abort();
        throw new TypeError("Failed to fetch");
      }, controller.signal),
    );
    const error = await retried;
    expect(isAbortError(error)).toBe(true);
    expect((error as Error).message).toBe("Request aborted");
  });
});

describe("speech job polling", () => {
  it("gives up after 12 connection failures and 14.25 s of waiting", async () => {
    vi.useFakeTimers();
    const sent = installFakeFetch(() => refused());
    const start = Date.now();
    const polled = failure(client().generateJob("job-1"));
    await vi.runAllTimersAsync();
    expect(((await polled) as Error).message).toBe(CONNECTION_DROPPED_MESSAGE);
    expect(await polled).toBeInstanceOf(EngineUnreachableError);
    expect(sent.length).toBe(12);
    expect(sent[0].path).toBe("/v1/tts/jobs/job-1");
    expect(Date.now() - start).toBe(14_250);
  });

  it("passes an engine error on at once and ends a wait when cancelled", async () => {
    installFakeFetch(() => jsonAnswer({ detail: "Speech job not found." }, 404));
    expect(((await failure(client().generateJob("gone"))) as Error).message).toBe("Speech job not found.");

    vi.useFakeTimers();
    const controller = new AbortController();
    installFakeFetch(() => refused());
    const polled = failure(client().generateJob("job-2", controller.signal));
    await vi.advanceTimersByTimeAsync(100);
    controller.abort();
    const error = await polled;
    expect(isAbortError(error)).toBe(true);
    expect((error as Error).message).toBe("Generation cancelled");
  });
});

describe("transcription and translation jobs", () => {
  function jobScript(states: object[]) {
    return (request: SentRequest, index: number) => {
      if (request.method === "POST") return { json: { job_id: "t1" } };
      if (request.method === "DELETE") return { json: { state: "cancelled" } };
      return { json: { job_id: "t1", ...states[Math.min(index - 1, states.length - 1)] } };
    };
  }

  it("reports progress that never goes back while running and answers the result", async () => {
    vi.useFakeTimers();
    const result = { text: "hello", segments: [] };
    const sent = installFakeFetch(
      jobScript([
        { state: "running", progress: 0.4 },
        { state: "running", progress: 0.3 },
        { state: "running", progress: 0.5 },
        { state: "completed", progress: 1, result },
      ]),
    );
    const seen: number[] = [];
    const answer = client().transcribeTimedWithProgress("/in.wav", "en", undefined, (job) => seen.push(job.progress));
    await vi.runAllTimersAsync();
    expect(await answer).toEqual(result);
    expect(seen).toEqual([0.4, 0.4, 0.5, 1]);
    expect(sent[0].body).toEqual({
      source_path: "/in.wav",
      language: "en",
      model_key: "whisper_base",
      identify_speakers: false,
      separate_voice_and_bgm: false,
      vad: null,
    });
  });

  it.each([
    [{ state: "failed", error: "Decoder crashed." }, "Decoder crashed.", false],
    [{ state: "failed" }, "Translation failed.", false],
    [{ state: "cancelled" }, "Translation cancelled", true],
  ])("a job ending %j fails with %j", async (end, message, aborted) => {
    installFakeFetch(jobScript([end]));
    const error = await failure(client().translateLocallyWithProgress(["Hola"], "es", "en"));
    expect((error as Error).message).toBe(message);
    expect(isAbortError(error)).toBe(aborted);
  });

  it("cancelling while waiting between polls ends the wait at once and deletes the job", async () => {
    vi.useFakeTimers();
    const controller = new AbortController();
    const sent = installFakeFetch(jobScript([{ state: "running", progress: 0.1 }]));
    const answer = failure(
      client().transcribeTimedWithProgress("/in.wav", "en", "whisper_small", undefined, { signal: controller.signal }),
    );
    await vi.advanceTimersByTimeAsync(10);
    controller.abort();
    const error = await answer;
    expect(isAbortError(error)).toBe(true);
    expect(sent.map((request) => `${request.method} ${request.path}`)).toEqual([
      "POST /v1/audio/transcriptions/jobs",
      "GET /v1/audio/transcriptions/jobs/t1",
      "DELETE /v1/audio/transcriptions/jobs/t1",
    ]);
  });
});

describe("requests the client builds", () => {
  it("encodes ids and keys in paths, keeps job ids, and builds queries from what is set", async () => {
    const sent = installFakeFetch(() => ({ json: { data: [], ready: true, state: "not_downloaded" } }));
    const backend = client();
    await backend.activateModel("qwen3 tts/x");
    await backend.cancelModelDownload("vibevoice--native--q8_0");
    await backend.deleteModelCache("a b", "org/repo", { quantization: "q8_0" });
    await backend.deleteClonedVoice("my voice");
    await backend.cancelGenerateJob("abc123");
    await backend.modelReadiness("kokoro", undefined, "en", { mode: "speech" });
    expect(sent.map((request) => `${request.method} ${request.path}`)).toEqual([
      "POST /v1/models/qwen3%20tts%2Fx/activate",
      "DELETE /v1/model-downloads/vibevoice--native--q8_0",
      "DELETE /v1/model-cache/a%20b?model_id=org%2Frepo&quantization=q8_0",
      "DELETE /v1/voices/chatterbox/my%20voice",
      "DELETE /v1/tts/jobs/abc123",
      "GET /v1/tts/readiness?engine=kokoro&language=en&mode=speech",
    ]);
  });

  it("adds the chosen native size for the engines that take it", async () => {
    const sent = installFakeFetch(() => ({ json: { ready: true } }));
    const backend = client();
    localStorage.setItem(storageKeys.nativeModelVariants, JSON.stringify({ voxcpm2: "orig" }));
    await backend.generate({ engine: "voxcpm2", text: "a" });
    await backend.generate({ engine: "ming3_tts", text: "a" });
    await backend.generate({ engine: "ming3_tts", text: "a", native_quantization: "bf16" });
    await backend.generate({ engine: "kokoro", text: "a", voice: undefined });
    await backend.modelReadiness("voxcpm2");
    await backend.modelReadiness("voxcpm2", undefined, undefined, { nativeQuantization: "q8_0" });
    expect(sent.slice(0, 4).map((request) => request.body)).toEqual([
      { engine: "voxcpm2", text: "a", native_quantization: "orig" },
      { engine: "ming3_tts", text: "a", native_quantization: "q8_0" },
      { engine: "ming3_tts", text: "a", native_quantization: "bf16" },
      { engine: "kokoro", text: "a" },
    ]);
    expect(sent[4].path).toBe("/v1/tts/readiness?engine=voxcpm2&native_quantization=orig");
    expect(sent[5].path).toBe("/v1/tts/readiness?engine=voxcpm2&native_quantization=q8_0");
  });

  it("turns engine paths into playable URLs and leaves absolute ones alone", async () => {
    const backend = client();
    expect(backend.audioUrl({ audio_url: "/v1/audio/tts_1" })).toBe(`${BASE}/v1/audio/tts_1`);
    for (const url of ["blob:http://x/1", "DATA:audio/wav;base64,AA", "https://cdn/x.wav", "http://h/a"]) {
      expect(backend.audioUrl({ audio_url: url })).toBe(url);
    }
    installFakeFetch(() => ({ json: { data: [{ id: "v", engine: "kokoro", avatar_url: "/v1/avatars/v.png" }] } }));
    expect((await backend.voices())[0].avatar_url).toBe(`${BASE}/v1/avatars/v.png`);
  });
});

describe("whether generated audio still exists", () => {
  it.each([
    ["/v1/audio/tts_1", new Response(null, { status: 200 }), true],
    ["/v1/audio/tts_2", new Response(null, { status: 404 }), false],
    ["/v1/audio/tts_3", new Response(null, { status: 500 }), null],
    ["/v1/audio/tts_4", refused(), null],
    ["/v1/source-audio-preview?path=%2Fa.wav", new Response(null, { status: 404 }), null],
    ["blob:http://x/1", new Response(null, { status: 404 }), null],
  ])("%s answers %s", async (url, answer, exists) => {
    const sent = installFakeFetch(() => answer);
    expect(await client().generatedAudioExists({ audio_url: url as string })).toBe(exists);
    const asked = (url as string).startsWith("/v1/audio/");
    expect(sent.map((request) => `${request.method} ${request.path}`)).toEqual(asked ? [`HEAD ${url}`] : []);
  });
});

describe("engine port and start", () => {
  it.each([
    [18766, 18766],
    [" 19000 ", 19000],
    ["65535", 65535],
    ["65536", undefined],
    [0, undefined],
    ["12.5", undefined],
    ["", undefined],
    ["abc", undefined],
    [null, undefined],
  ])("parsePort(%j) is %j", (value, port) => {
    expect(parsePort(value)).toBe(port);
  });

  it("replaces an unusable stored port with a random one it stores", () => {
    localStorage.setItem("quenari.localApiPort", "70000");
    const port = getBackendPort();
    expect(port).toBeGreaterThanOrEqual(18766);
    expect(port).toBeLessThanOrEqual(19765);
    expect(localStorage.getItem("quenari.localApiPort")).toBe(String(port));
    expect(getBackendPort()).toBe(port);
  });

  it("starts through the host, or answers the port's address in a browser preview", async () => {
    expect(await startBackend(19002)).toBe("http://127.0.0.1:19002");

    const { calls } = installFakeHost({
      start_backend: (args: { port: number }) => {
        if (args?.port === 1) throw "Failed to start Python backend: port in use";
        return { running: true, port: 19003, base_url: "http://127.0.0.1:19003" };
      },
    });
    const backend = new LocalBackendClient();
    expect(await backend.start(19003)).toBe("http://127.0.0.1:19003");
    expect(backend.getBaseUrl()).toBe("http://127.0.0.1:19003");
    expect(calls).toEqual([["start_backend", { port: 19003 }]]);
    expect(await failure(startBackend(1))).toBe("Failed to start Python backend: port in use");
  });
});

describe("an engine that ended by itself", () => {
  it("is started again once, with its model folder, before the calls that need it; until then checks do not start it", async () => {
    const order: string[] = [];
    const { calls } = installFakeHost({
      start_backend: () => {
        order.push("start");
        return { running: true, port: 19001, base_url: BASE };
      },
    });
    installFakeFetch((request) => {
      order.push(request.path.split("?")[0]);
      return request.path.startsWith("/v1/voice/convert/jobs") ? { json: { job_id: "c1" } } : { json: { ready: true } };
    });
    const backend = client();
    const restarted = vi.fn(async () => void order.push("model folder"));
    backend.setRestartHook(restarted);

    // Running, as far as anyone knows: a check goes straight out; work makes sure the engine runs, as speech does.
    await backend.modelReadiness("kokoro", undefined, "en");
    await backend.startConvertJob("/clips/talk.wav", "narrator");
    expect(order).toEqual(["/v1/tts/readiness", "start", "/v1/voice/convert/jobs"]);
    expect(restarted).not.toHaveBeenCalled();
    // Speech handed a start begun before its request was known waits for that one and asks for no other.
    order.length = 0;
    const running = backend.ensureRunning();
    await backend.generate({ engine: "kokoro", text: "a" }, undefined, running);
    expect(order).toEqual(["start", "/v1/tts"]);

    // The host says it ended: the next calls, checks included, wait for one start and the model folder.
    order.length = 0;
    backend.markEngineStopped();
    await Promise.all([backend.modelReadiness("kokoro", undefined, "en"), backend.voiceConversionReadiness()]);
    expect(order.slice(0, 2)).toEqual(["start", "model folder"]);
    expect(order.slice(2).sort()).toEqual(["/v1/tts/readiness", "/v1/voice/convert/readiness"]);
    expect(calls.filter(([command]) => command === "start_backend")).toHaveLength(3);
    expect(restarted).toHaveBeenCalledTimes(1);
  });
});
