// The interface's one client of the local speech engine. Every page reaches
// the engine through `localBackend`: it knows the base URL, sends the client
// header, turns failures into readable messages, retries what is safe to retry
// and runs the engine's jobs (start, poll, cancel).
import {
  abortableSleep,
  backendFetch,
  ensureOk,
  newRequestId,
  REQUEST_ID_HEADER,
  withConnectionRetry,
} from "./backendFetch";
import { parsePort, startBackend } from "./backendPort";
import { abortError, EngineUnreachableError, errorMessage, isConnectionError } from "./errors";
import { catalogByKey, selectedNativeVariant } from "./modelCatalog";
import type {
  AudioItem,
  BackendJob,
  EngineInfo,
  JobStarted,
  MediaInfo,
  ModelDownloadRequest,
  ModelDownloadStatus,
  ModelStorageInfo,
  ModelStorageMoveStatus,
  ReadinessAnswer,
  ResourceReading,
  StorageUsage,
  TtsRequest,
  VoiceInfo,
  VoiceList,
} from "./types";

export const PLACEHOLDER_BASE_URL = "http://127.0.0.1:8000";

const JOB_POLL_TRIES = 12;
const JOB_POLL_MAX_WAIT_MS = 1500;
const JOB_POLL_WAIT_STEP_MS = 250;
const CLIENT_JOB_POLL_MS = 250;
const LOST_CONTACT_MESSAGE = "Quenari lost contact with the local runtime while the generation job was still running.";
const NATIVE_QUANTIZATION_ENGINES = new Set(["voxcpm2", "ming3_tts"]);
const NATIVE_QUANTIZATIONS = new Set(["orig", "q8_0", "bf16"]);
const ABSOLUTE_URL = /^(blob:|data:|https?:)/i;
/** Where the engine serves the audio it generated; clearing generated audio removes all of it. */
const GENERATED_AUDIO_PATH = /^\/v1\/audio\/[A-Za-z0-9][A-Za-z0-9_.-]*$/;

// ------------------------------------------------------------ request helpers

type Method = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

interface RequestOptions {
  body?: unknown;
  signal?: AbortSignal;
  requestId?: string;
}

async function send(
  path: string,
  method: Method,
  options: RequestOptions = {},
  baseUrl = PLACEHOLDER_BASE_URL,
): Promise<Response> {
  const headers: Record<string, string> = {};
  if (options.body !== undefined) headers["content-type"] = "application/json";
  if (options.requestId) headers[REQUEST_ID_HEADER] = options.requestId;
  const response = await backendFetch(`${baseUrl}${path}`, {
    method,
    headers,
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
    signal: options.signal,
  });
  return ensureOk(response);
}

/** A request whose JSON answer is used. */
export async function requestJson<T>(
  path: string,
  method: Method = "GET",
  options: RequestOptions = {},
  baseUrl = PLACEHOLDER_BASE_URL,
): Promise<T> {
  return (await (await send(path, method, options, baseUrl)).json()) as T;
}

/** A request whose answer is only checked. */
export async function requestOk(
  path: string,
  method: Method,
  options: RequestOptions = {},
  baseUrl = PLACEHOLDER_BASE_URL,
): Promise<void> {
  const response = await send(path, method, options, baseUrl);
  await response.text().catch(() => undefined);
}

const segment = (value: string) => encodeURIComponent(value);

function query(values: Record<string, string | undefined | null>): string {
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(values)) if (value) params.set(name, value);
  const text = params.toString();
  return text ? `?${text}` : "";
}

// ------------------------------------------------------- native quantization

/** The chosen native size of an engine that takes it with its requests, else undefined. */
export function nativeQuantizationFor(engine: string): string | undefined {
  if (!NATIVE_QUANTIZATION_ENGINES.has(engine)) return undefined;
  const entry = catalogByKey[engine];
  const variant = entry ? selectedNativeVariant(entry) : undefined;
  return variant && NATIVE_QUANTIZATIONS.has(variant.id) ? variant.id : undefined;
}

export function withNativeQuantization(request: TtsRequest): TtsRequest {
  if (request.native_quantization) return request;
  const quantization = nativeQuantizationFor(request.engine);
  return quantization ? { ...request, native_quantization: quantization } : request;
}

// ------------------------------------------------------------------ job loops

export interface ClientJobOptions {
  signal?: AbortSignal;
}

export interface TranscriptionJobOptions extends ClientJobOptions {
  identifySpeakers?: boolean;
  separateVoiceAndBgm?: boolean;
  vad?: unknown;
  /** The words the recording is expected to speak: the engine then listens for them. */
  prompt?: string;
}

interface JobLoopTexts {
  failed: string;
  cancelled: string;
}

export interface TimedTranscript {
  text: string;
  segments?: unknown[];
  background_path?: string | null;
  [key: string]: unknown;
}

// --------------------------------------------------------------------- client

export class LocalBackendClient {
  baseUrl = PLACEHOLDER_BASE_URL;
  /** The host told that the engine ended by itself; the next call that needs it starts it again. */
  private stopped = false;
  private restarting: Promise<void> | null = null;
  private afterRestart: () => Promise<void> = async () => undefined;

  private json<T>(path: string, method: Method = "GET", options: RequestOptions = {}) {
    return requestJson<T>(path, method, options, this.baseUrl);
  }

  private ok(path: string, method: Method, options: RequestOptions = {}) {
    return requestOk(path, method, options, this.baseUrl);
  }

  /** POSTs a job-creating request with one request id, retried while the connection fails. */
  private startJob(path: string, body: unknown, signal?: AbortSignal): Promise<JobStarted> {
    const requestId = newRequestId();
    return withConnectionRetry(() => this.json<JobStarted>(path, "POST", { body, signal, requestId }), signal);
  }

  private absolute(url: string): string {
    return ABSOLUTE_URL.test(url) ? url : `${this.baseUrl}${url}`;
  }

  // --- engine process

  async start(port?: number): Promise<string> {
    this.baseUrl = await startBackend(port);
    return this.baseUrl;
  }

  /** The engine ended without being stopped (the host says so): the next call that needs it starts it first. */
  markEngineStopped(): void {
    this.stopped = true;
  }

  /** What runs once an engine that had ended is started again (the studio gives it its model folder back). */
  setRestartHook(hook: () => Promise<void>): () => void {
    this.afterRestart = hook;
    return () => {
      if (this.afterRestart === hook) this.afterRestart = async () => undefined;
    };
  }

  /**
   * The one way a page's call reaches the engine: an engine that ended is
   * started again (once, however many calls wait for it) before the call goes
   * out; `always`, for the calls that start work, also starts one whose end
   * nobody heard of, as the speech page always has.
   */
  private async whenRunning(always: boolean): Promise<void> {
    if (this.stopped && !this.restarting) this.restarting = this.restart().finally(() => (this.restarting = null));
    if (this.restarting) return this.restarting;
    if (always) await this.start(this.startPort());
  }

  private async restart(): Promise<void> {
    this.stopped = false;
    await this.start(this.startPort());
    await this.afterRestart().catch(() => undefined);
  }

  /** The port to start on: the current engine's, or the stored one before the first start. */
  private startPort(): number | undefined {
    return this.baseUrl === PLACEHOLDER_BASE_URL ? undefined : this.currentPort();
  }

  getBaseUrl(): string {
    return this.baseUrl;
  }

  private currentPort(): number | undefined {
    try {
      return parsePort(new URL(this.baseUrl).port);
    } catch {
      return undefined;
    }
  }

  async models(): Promise<EngineInfo[]> {
    return (await this.json<{ data: EngineInfo[] }>("/v1/models")).data;
  }

  async activateModel(id: string): Promise<void> {
    await this.ok(`/v1/models/${segment(id)}/activate`, "POST");
  }

  /** Loads a model into the engine; the answer may carry a `message` for the status line. */
  preloadModel(id: string, options: Record<string, unknown> = {}): Promise<{ message?: unknown }> {
    return this.json(`/v1/models/${segment(id)}/load`, "POST", { body: options });
  }

  async unloadRuntime(): Promise<void> {
    await this.ok("/v1/runtime/unload", "POST");
  }

  resources(): Promise<ResourceReading> {
    return this.json("/v1/resources");
  }

  // --- voices

  async voices(): Promise<VoiceInfo[]> {
    return (await this.voiceList()).voices;
  }

  /** The voices with the engine's word on its voice library file (see `VoiceList`). */
  async voiceList(): Promise<VoiceList> {
    const { data, library_notice } = await this.json<{ data: VoiceInfo[]; library_notice?: unknown }>("/v1/voices");
    return {
      voices: data.map((voice) => (voice.avatar_url ? { ...voice, avatar_url: this.absolute(voice.avatar_url) } : voice)),
      libraryNotice: typeof library_notice === "string" && library_notice.trim() ? library_notice : null,
    };
  }

  async voiceCharacters(): Promise<unknown[]> {
    return (await this.json<{ data: unknown[] }>("/v1/voices/library/characters")).data;
  }

  async createVoiceCharacter(name: string): Promise<unknown> {
    return (await this.json<{ data: unknown }>("/v1/voices/library/characters", "POST", { body: { name } })).data;
  }

  async updateVoiceLibrary(id: string, fields: Record<string, unknown>): Promise<void> {
    await this.ok(`/v1/voices/library/${segment(id)}`, "PATCH", { body: fields });
  }

  exportVoiceBackup(path: string): Promise<{ voice_count: number; path: string }> {
    return this.json("/v1/voices/backup/export", "POST", { body: { path } });
  }

  async importVoiceBackup(path: string): Promise<number> {
    return (await this.json<{ imported: number }>("/v1/voices/backup/import", "POST", { body: { path } })).imported;
  }

  async clone(
    source: string,
    name: string,
    language: string,
    gender: string,
    referenceText = "",
    tags: string[] = [],
  ): Promise<VoiceInfo> {
    await this.whenRunning(true);
    return this.json("/v1/voices/clone", "POST", {
      body: { source_path: source, name, language, gender, reference_text: referenceText, tags },
    });
  }

  async deleteClonedVoice(id: string): Promise<void> {
    await this.ok(`/v1/voices/chatterbox/${segment(id)}`, "DELETE");
  }

  updateClonedVoice(id: string, fields: Record<string, unknown>): Promise<VoiceInfo> {
    return this.json(`/v1/voices/chatterbox/${segment(id)}`, "PATCH", { body: fields });
  }

  // --- model storage and downloads

  modelStorage(): Promise<ModelStorageInfo> {
    return this.json("/v1/model-storage");
  }

  updateModelStorage(root: string): Promise<ModelStorageInfo> {
    return this.json("/v1/model-storage", "PUT", { body: { root } });
  }

  storageUsage(): Promise<StorageUsage> {
    return this.json("/v1/storage-usage");
  }

  modelDownloadStatuses(requests: ModelDownloadRequest[]): Promise<ModelDownloadStatus[]> {
    return this.json("/v1/model-downloads/status", "POST", { body: requests });
  }

  async startModelDownload(request: ModelDownloadRequest): Promise<ModelDownloadStatus> {
    await this.whenRunning(true);
    return this.json("/v1/model-downloads", "POST", { body: request });
  }

  /** Cancels a running download; answers the engine's status of the key afterwards. */
  cancelModelDownload(key: string): Promise<ModelDownloadStatus> {
    return this.json(`/v1/model-downloads/${segment(key)}`, "DELETE");
  }

  async clearModelCache(): Promise<number> {
    return (await this.json<{ deleted: number }>("/v1/model-cache", "DELETE")).deleted;
  }

  /** Deletes one model's files; answers the engine's status of the key afterwards. */
  deleteModelCache(
    key: string,
    modelId: string,
    options: { baseModelKey?: string; quantization?: string } = {},
  ): Promise<ModelDownloadStatus> {
    const search = query({
      model_id: modelId,
      base_model_key: options.baseModelKey,
      quantization: options.quantization,
    });
    return this.json(`/v1/model-cache/${segment(key)}${search}`, "DELETE");
  }

  async startMoveDefaultModelCache(): Promise<string> {
    return (await this.json<JobStarted>("/v1/model-storage/move-default", "POST")).job_id;
  }

  modelStorageMoveStatus(id: string): Promise<ModelStorageMoveStatus> {
    return this.json(`/v1/model-storage/move-default/${id}`);
  }

  // --- generated audio

  async clearGeneratedAudio(): Promise<number> {
    return (await this.json<{ deleted: number }>("/v1/audio", "DELETE")).deleted;
  }

  persistGeneratedAudio(item: AudioItem & { audio_base64: string }): Promise<AudioItem> {
    return this.json("/v1/audio", "POST", {
      body: {
        id: item.id,
        engine: item.engine,
        voice: item.voice,
        sample_rate: item.sample_rate,
        duration_seconds: item.duration_seconds,
        audio_base64: item.audio_base64,
        extension: "wav",
        message: item.message,
      },
    });
  }

  async repairGeneratedAudio(request: {
    source_path: string;
    engine: string;
    voice: string;
    voice_name?: string;
    sections: { start: number; end: number; replacement_path: string }[];
  }): Promise<AudioItem> {
    await this.whenRunning(true);
    return this.json("/v1/audio/repair", "POST", { body: request });
  }

  /** A playable URL for an item: absolute URLs unchanged, engine paths under the base URL. */
  audioUrl(item: Pick<AudioItem, "audio_url">): string {
    return this.absolute(item.audio_url);
  }

  /**
   * Whether the engine still holds an item's generated audio (a HEAD request,
   * which reads nothing): false once it is gone, null for audio the engine
   * did not generate or when nothing answered.
   */
  async generatedAudioExists(item: Pick<AudioItem, "audio_url">): Promise<boolean | null> {
    if (typeof item.audio_url !== "string" || !GENERATED_AUDIO_PATH.test(item.audio_url)) return null;
    try {
      const response = await backendFetch(this.absolute(item.audio_url), { method: "HEAD" });
      if (response.status === 404 || response.status === 410) return false;
      return response.ok ? true : null;
    } catch {
      return null;
    }
  }

  // --- speech

  /** Makes sure the engine runs, as a call that starts work does before it goes out. */
  ensureRunning(): Promise<void> {
    return this.whenRunning(true);
  }

  /**
   * Speaks one request. `running` is an `ensureRunning` the caller began before it knew the request
   * (so the request goes out the moment it is known); without it the engine is made sure of first.
   */
  async generate(request: TtsRequest, signal?: AbortSignal, running?: Promise<void>): Promise<AudioItem> {
    await (running ?? this.whenRunning(true));
    return this.json("/v1/tts", "POST", { body: withNativeQuantization(request), signal });
  }

  /** Starts a speech job, first making sure the engine runs on the current port. */
  async startGenerateJob(request: TtsRequest, signal?: AbortSignal): Promise<JobStarted> {
    await this.whenRunning(true);
    return this.startJob("/v1/tts/jobs", withNativeQuantization(request), signal);
  }

  /** One status of a speech or dubbing job, retried while the engine cannot be reached. */
  async generateJob(id: string, signal?: AbortSignal): Promise<BackendJob> {
    let lastError: unknown;
    for (let attempt = 1; attempt <= JOB_POLL_TRIES; attempt += 1) {
      try {
        return await this.json<BackendJob>(`/v1/tts/jobs/${id}`, "GET", { signal });
      } catch (error) {
        if (signal?.aborted || !isConnectionError(error)) throw error;
        lastError = error;
      }
      const wait = Math.min(JOB_POLL_MAX_WAIT_MS, JOB_POLL_WAIT_STEP_MS * attempt);
      await abortableSleep(wait, signal, "Generation cancelled");
    }
    if (lastError instanceof EngineUnreachableError) throw lastError;
    throw new EngineUnreachableError(errorMessage(lastError) || LOST_CONTACT_MESSAGE, { cause: lastError });
  }

  async cancelGenerateJob(id: string): Promise<void> {
    await this.ok(`/v1/tts/jobs/${id}`, "DELETE");
  }

  async modelReadiness(
    engine: string,
    variant?: string,
    language?: string,
    options: { mode?: string; nativeQuantization?: string; signal?: AbortSignal } = {},
  ): Promise<ReadinessAnswer> {
    await this.whenRunning(false);
    const search = query({
      engine,
      model_variant: variant,
      language,
      mode: options.mode,
      native_quantization: options.nativeQuantization ?? nativeQuantizationFor(engine),
    });
    return this.json(`/v1/tts/readiness${search}`, "GET", { signal: options.signal });
  }

  // --- dubbing

  async startDubbingJob(
    request: { segments: { request: TtsRequest; start: number; end: number }[]; duration: number; background_path?: string | null },
    signal?: AbortSignal,
  ): Promise<JobStarted> {
    await this.whenRunning(true);
    return this.startJob("/v1/dubbing/jobs", request, signal);
  }

  async assembleDubbing(segments: unknown[], duration: number, background?: string | null): Promise<AudioItem> {
    await this.whenRunning(true);
    return this.json("/v1/dubbing/assemble", "POST", {
      body: { segments, duration, background_path: background ? background : null },
    });
  }

  // --- voice conversion

  /** The seconds of a local media file's first audio and first video stream. */
  async mediaInfo(path: string, signal?: AbortSignal): Promise<MediaInfo> {
    await this.whenRunning(false);
    return this.json(`/v1/media-info${query({ path })}`, "GET", { signal });
  }

  async voiceConversionReadiness(signal?: AbortSignal): Promise<ReadinessAnswer> {
    await this.whenRunning(false);
    return this.json("/v1/voice/convert/readiness", "GET", { signal });
  }

  async convert(source: string, target: string, signal?: AbortSignal): Promise<AudioItem> {
    await this.whenRunning(true);
    return this.json("/v1/voice/convert", "POST", { body: { source_path: source, target_voice: target }, signal });
  }

  /** Starts a conversion of `source`, or of its first `end` seconds when given. */
  async startConvertJob(source: string, target: string, signal?: AbortSignal, end?: number): Promise<JobStarted> {
    await this.whenRunning(true);
    const body = { source_path: source, target_voice: target, ...(end === undefined ? {} : { end }) };
    return this.startJob("/v1/voice/convert/jobs", body, signal);
  }

  convertJob(id: string, signal?: AbortSignal): Promise<BackendJob> {
    return this.json(`/v1/voice/convert/jobs/${id}`, "GET", { signal });
  }

  async cancelConvertJob(id: string): Promise<void> {
    await this.ok(`/v1/voice/convert/jobs/${id}`, "DELETE");
  }

  // --- transcription and translation

  async transcribe(source: string, language: string, modelKey = "whisper_base"): Promise<string> {
    return (await this.transcribeTimed(source, language, modelKey)).text;
  }

  async transcribeTimed(source: string, language: string, modelKey = "whisper_base"): Promise<TimedTranscript> {
    await this.whenRunning(true);
    return this.json("/v1/audio/transcriptions", "POST", {
      body: { source_path: source, language, model_key: modelKey },
    });
  }

  transcribeTimedWithProgress(
    source: string,
    language: string,
    modelKey = "whisper_base",
    onStatus: (job: BackendJob<TimedTranscript>) => void = () => undefined,
    options: TranscriptionJobOptions = {},
  ): Promise<TimedTranscript> {
    const body = {
      source_path: source,
      language,
      model_key: modelKey,
      identify_speakers: options.identifySpeakers ?? false,
      separate_voice_and_bgm: options.separateVoiceAndBgm ?? false,
      vad: options.vad ?? null,
      ...(options.prompt ? { prompt: options.prompt } : {}),
    };
    return this.runClientJob<TimedTranscript>(
      "/v1/audio/transcriptions/jobs",
      body,
      onStatus,
      options.signal,
      { failed: "Transcription failed.", cancelled: "Transcription cancelled" },
      true,
    );
  }

  async translateLocally(texts: string[], source: string, target: string): Promise<string[]> {
    await this.whenRunning(true);
    const body = { texts, source_language: source, target_language: target };
    return (await this.json<{ texts: string[] }>("/v1/translation", "POST", { body })).texts;
  }

  async translateLocallyWithProgress(
    texts: string[],
    source: string,
    target: string,
    onStatus: (job: BackendJob<{ texts: string[] }>) => void = () => undefined,
    options: ClientJobOptions = {},
  ): Promise<string[]> {
    const body = { texts, source_language: source, target_language: target };
    const result = await this.runClientJob<{ texts: string[] }>(
      "/v1/translation/jobs",
      body,
      onStatus,
      options.signal,
      { failed: "Translation failed.", cancelled: "Translation cancelled" },
      false,
    );
    return result.texts;
  }

  /** The client's own job loop: start, poll every 250 ms, delete the job when the caller aborted. */
  private async runClientJob<Result>(
    path: string,
    body: unknown,
    onStatus: (job: BackendJob<Result>) => void,
    signal: AbortSignal | undefined,
    texts: JobLoopTexts,
    monotonicProgress: boolean,
  ): Promise<Result> {
    let jobId: string | undefined;
    try {
      await this.whenRunning(true);
      jobId = (await this.json<JobStarted>(path, "POST", { body, signal })).job_id;
      let highest = 0;
      for (;;) {
        const job = await this.json<BackendJob<Result>>(`${path}/${jobId}`, "GET", { signal });
        if (monotonicProgress && job.state === "running") {
          highest = Math.max(highest, job.progress ?? 0);
          onStatus({ ...job, progress: highest });
        } else {
          onStatus(job);
        }
        if (job.state === "completed" && job.result) return job.result;
        if (job.state === "failed") throw new Error(job.error || texts.failed);
        if (job.state === "cancelled") throw abortError(texts.cancelled);
        await abortableSleep(CLIENT_JOB_POLL_MS, signal, "Generation cancelled");
      }
    } catch (error) {
      if (signal?.aborted && jobId !== undefined) {
        await this.ok(`${path}/${jobId}`, "DELETE").catch(() => undefined);
      }
      throw error;
    }
  }
}

/** The single engine client of the interface. */
export const localBackend = new LocalBackendClient();
