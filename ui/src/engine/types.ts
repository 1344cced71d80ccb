// The engine's JSON objects as the interface reads and sends them (snake_case
// keys, as on the wire). Keys beyond those named here are the engine's own.

/** One produced audio file. */
export interface AudioItem {
  id: string;
  engine: string;
  voice: string;
  voice_name?: string;
  output_path: string;
  /** A path served by the engine, or an absolute blob:, data: or http(s) URL. */
  audio_url: string;
  sample_rate: number;
  duration_seconds: number;
  message?: string;
  /** The name of the file the user chose for the work, where the engine read a working copy of it (set by the interface). */
  source_name?: string;
}

/** The body of a speech request. Keys left undefined are not sent. */
export interface TtsRequest {
  engine: string;
  model_variant?: string;
  native_quantization?: string;
  text: string;
  ming_control_mode?: string;
  ming_emotion?: string;
  ming_direction?: string;
  voice?: string;
  language?: string;
  smart_numbers?: boolean;
  speed?: number;
  temperature?: number;
  top_p?: number;
  repetition_penalty?: number;
  diffusion_steps?: number;
  cfg_weight?: number;
  exaggeration?: number;
  seed?: number;
  remove_silence?: boolean;
  db_threshold?: number;
  silence_length?: number;
  normalize_loudness?: boolean;
  normalization_method?: string;
  target_level?: number;
}

export type JobState = "queued" | "running" | "completed" | "failed" | "cancelled";

/** The status of an engine job; `result` is present once it completed. */
export interface BackendJob<Result = AudioItem> {
  job_id: string;
  state: JobState;
  progress: number;
  current?: number | null;
  total?: number | null;
  message?: string | null;
  error?: string | null;
  result?: Result | null;
}

export interface JobStarted {
  job_id: string;
}

export interface ReadinessAnswer {
  ready: boolean;
  reason?: string | null;
}

/** GET /v1/media-info: seconds of a media file's first audio and first video stream (null where it has none). */
export interface MediaInfo {
  audio_seconds: number | null;
  video_seconds: number | null;
}

/** One entry of GET /v1/models. */
export interface EngineInfo {
  id: string;
  available: boolean;
  display_name?: string;
  [key: string]: unknown;
}

/** One entry of GET /v1/voices. */
export interface VoiceInfo {
  id: string;
  engine: string;
  name?: string;
  avatar_url?: string | null;
  [key: string]: unknown;
}

/** GET /v1/voices: every voice, and what the engine says of a voice library file it could not read. */
export interface VoiceList {
  voices: VoiceInfo[];
  /** Where the unreadable library's copy is kept, or why library changes are refused; null when all is well. */
  libraryNotice: string | null;
}

export interface ResourceReading {
  active_model: string | null;
  cpu_percent: number | null;
  gpu_percent: number | null;
  gpu_name?: string | null;
  gpu_available?: boolean;
  cuda_available: boolean;
  memory_used_bytes: number | null;
  memory_total_bytes: number | null;
  process_memory_bytes: number | null;
  vram_used_bytes: number | null;
  vram_total_bytes: number | null;
}

export interface StorageUsage {
  models_bytes: number;
  generated_audio_bytes: number;
  saved_voices_bytes: number;
  total_bytes: number;
}

export interface ModelStorageInfo {
  root: string;
  default_root: string;
}

export interface ModelStorageMoveStatus {
  id: string;
  state: "queued" | "running" | "completed" | "failed";
  progress: number;
  current?: number | null;
  total?: number | null;
  moved?: number;
  skipped?: number;
  message?: string | null;
  error?: string | null;
}

/** What the engine needs to download, report or delete one model (or one native size of it). */
export interface ModelDownloadRequest {
  model_key: string;
  base_model_key?: string;
  model_id: string;
  files: string[];
  storage_layout: string;
  quantization?: string;
  fallback_model_id?: string;
  fallback_files?: string[];
  preferred?: boolean;
}

export interface ModelDownloadStatus {
  model_key: string;
  /** "not_downloaded", "downloading", "downloaded"; other values are kept as they come. */
  state: string;
  progress?: number | null;
  bytes_downloaded?: number | null;
  total_bytes?: number | null;
  local_path?: string | null;
  error?: string | null;
  runtime_format?: string | null;
  fallback_available?: boolean | null;
  quantization?: string | null;
  model_id?: string | null;
}
