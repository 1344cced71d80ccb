// The dubbing page's rules: script times, which segments are spoken and by
// whom, the dub job's request, the original-voice sample of a speaker, the
// estimate while the job runs, and the export's file name.
import { fileNameFromPath } from "../../host/bridge";
import type { TtsRequest, VoiceInfo } from "../../engine/types";
import { defaultGenerationParameters } from "../parameters";
import { DEFAULT_SPEAKER, normalizeSpeakerLabel } from "./speakers";
import type { TranscriptSegment } from "./srt";

export const VIDEO_EXTENSIONS = ["mp4", "mov", "mkv", "webm", "avi"] as const;
export const MEDIA_EXTENSIONS = ["wav", "mp3", "m4a", "flac", "ogg", ...VIDEO_EXTENSIONS] as const;

/** What a media drop target says of a file of another kind. */
export function unsupportedMediaText(fileName: string): string {
  return `Cannot import ${fileName || "that file"}: drop an audio file (WAV, MP3, M4A, FLAC or OGG) or a video (MP4, MOV, MKV, WebM or AVI).`;
}

/** 75.5 → "01:15.50": two-digit minutes, seconds with two decimals. */
export function formatDubTime(seconds: number): string {
  const hundredths = Math.round(Math.max(0, seconds) * 100);
  const minutes = Math.floor(hundredths / 6000);
  const rest = (hundredths % 6000) / 100;
  return `${String(minutes).padStart(2, "0")}:${rest.toFixed(2).padStart(5, "0")}`;
}

export function isVideoPath(path: string): boolean {
  const name = fileNameFromPath(path).toLowerCase();
  return VIDEO_EXTENSIONS.some((extension) => name.endsWith(`.${extension}`));
}

/** The source has sound to sample the speakers' own voices from: a media file or a recording, not an imported SRT script. */
export function hasSourceAudio(sourcePath: string): boolean {
  return sourcePath !== "" && !fileNameFromPath(sourcePath).toLowerCase().endsWith(".srt");
}

function stem(path: string): string {
  const name = fileNameFromPath(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

/** Where the export goes by default: "{name}-dubbed.mp4" for a video, else "{name}-dubbed.m4a". */
export function dubbedExportName(sourcePath: string): { name: string; video: boolean } {
  const video = sourcePath !== "" && isVideoPath(sourcePath);
  const base = sourcePath ? stem(sourcePath) : "";
  return { name: `${base || "dubbed"}-dubbed.${video ? "mp4" : "m4a"}`, video };
}

/** Segments that will be spoken: included, with some text. */
export function includedSegments(segments: readonly TranscriptSegment[]): TranscriptSegment[] {
  return segments.filter((segment) => segment.included && segment.text.trim() !== "");
}

export function includedCharacters(segments: readonly TranscriptSegment[]): number {
  return includedSegments(segments).reduce((sum, segment) => sum + segment.text.trim().length, 0);
}

/** The speakers of a dub script: normalised labels, an unlabelled segment counting as "Speaker 1". */
export function dubSpeakers(segments: readonly TranscriptSegment[]): string[] {
  const seen: string[] = [];
  for (const segment of segments) {
    const speaker = normalizeSpeakerLabel(segment.speaker) ?? DEFAULT_SPEAKER;
    if (!seen.includes(speaker)) seen.push(speaker);
  }
  return seen.length ? seen : [DEFAULT_SPEAKER];
}

/**
 * The dub's length: the source's own when the transcription measured it (so the dub
 * replaces the whole track), else the latest segment end, else 1 s.
 */
export function dubDuration(segments: readonly TranscriptSegment[], sourceDuration: number | null): number {
  const latest = segments.reduce((max, segment) => Math.max(max, segment.end), 0);
  return Math.max(sourceDuration ?? 0, latest) || 1;
}

export interface DubOptions {
  voices: readonly VoiceInfo[];
  assignments: Readonly<Record<string, string>>;
  defaultVoiceId: string;
  language: string;
  qwenVariant?: string;
  nativeQuantization?: string;
  dubEngine: string;
}

export interface DubSegmentRequest {
  request: TtsRequest;
  start: number;
  end: number;
}

/**
 * One speech request per spoken segment, each in its speaker's voice; fails naming a speaker without one.
 * Every line speaks with the chosen dub model: the voices offered for it include the saved (cloned and
 * designed) voices, which the voice list may name under another engine that clones.
 */
export function buildDubSegments(segments: readonly TranscriptSegment[], options: DubOptions): DubSegmentRequest[] {
  const byId = new Map(options.voices.map((voice) => [voice.id, voice]));
  const parameters = defaultGenerationParameters(options.dubEngine);
  return includedSegments(segments).map((segment) => {
    const speaker = normalizeSpeakerLabel(segment.speaker) ?? DEFAULT_SPEAKER;
    const assigned = options.assignments[speaker] ?? (segment.speaker ? options.assignments[segment.speaker] : undefined);
    const voice = (assigned ? byId.get(assigned) : undefined) ?? byId.get(options.defaultVoiceId);
    if (!voice) throw new Error(`Choose a voice for ${speaker}.`);
    return {
      request: {
        engine: options.dubEngine,
        model_variant: options.dubEngine === "qwen3_tts" ? options.qwenVariant : undefined,
        native_quantization: options.nativeQuantization,
        text: segment.text.trim(),
        voice: voice.id,
        language: options.language,
        speed: parameters.speed,
        temperature: parameters.temperature,
        top_p: parameters.topP,
        repetition_penalty: parameters.repetitionPenalty,
        diffusion_steps: parameters.diffusionSteps,
        cfg_weight: parameters.cfgWeight,
        exaggeration: parameters.exaggeration,
        seed: parameters.seed,
        normalize_loudness: true,
      },
      start: segment.start,
      end: segment.end,
    };
  });
}

/**
 * The stretch of the source that shows how a speaker sounds: among the speaker's
 * segments longer than 0.4 s the first lasting 1.5 to 6 s, else the longest.
 */
export function speakerSample(
  segments: readonly TranscriptSegment[],
  speaker: string,
  singleSpeaker: boolean,
): TranscriptSegment | undefined {
  const length = (segment: TranscriptSegment) => segment.end - segment.start;
  const labelOf = (segment: TranscriptSegment) =>
    normalizeSpeakerLabel(segment.speaker) ?? (singleSpeaker ? DEFAULT_SPEAKER : undefined);
  const candidates = segments.filter((segment) => labelOf(segment) === speaker && length(segment) > 0.4);
  if (candidates.length === 0) return segments.find((segment) => length(segment) > 0.4) ?? segments[0];
  return (
    candidates.find((segment) => length(segment) >= 1.5 && length(segment) <= 6) ??
    candidates.reduce((best, segment) => (length(segment) > length(best) ? segment : best))
  );
}

export function sourcePreviewUrl(baseUrl: string, path: string, start: number, end: number): string {
  const value = (text: string) => encodeURIComponent(text);
  return `${baseUrl}/v1/source-audio-preview?path=${value(path)}&start=${value(start.toFixed(3))}&end=${value(end.toFixed(3))}`;
}

/** Tracks a job's projected total from its progress; no estimate until progress passes 1 %. */
export class JobEstimate {
  private projected: number | null = null;

  update(progress: number, elapsedSeconds: number): void {
    if (progress > 0.01) this.projected = elapsedSeconds / progress;
  }

  remaining(elapsedSeconds: number): number | null {
    return this.projected === null ? null : Math.max(0, this.projected - elapsedSeconds);
  }
}
