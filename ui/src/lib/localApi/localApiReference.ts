// What the Local API page documents: the MCP snippets, the endpoint list and
// reference with their curl commands, and the prompt for AI agents. Plain
// data built from the engine's base URL.
import { engineDisplayNames } from "../vocabulary";
import type { EngineInfo, VoiceInfo } from "../../engine/types";
import { countOf } from "../text/counts";

export const DEFAULT_LOCAL_API_PORT = "8000";
export const RECENT_REQUESTS_SHOWN = 8;

export const endpointList = [
  "GET /v1/health",
  "GET /v1/models",
  "POST /v1/models/{model}/load",
  "GET /v1/models/{model}/languages",
  "GET /v1/models/{model}/voices?language={code}",
  "POST /v1/audio/speech",
  "POST /v1/audio/transcriptions",
  "POST /mcp",
] as const;

export const mcpTools = [
  { name: "quenari_speak", description: "Generate and optionally play speech" },
  { name: "quenari_list_models", description: "Discover local models" },
  { name: "quenari_list_voices", description: "Find voices by model and language" },
] as const;

/** The port of a base URL, or the default when it names none or cannot be read. */
export function portOfBaseUrl(baseUrl: string): string {
  try {
    return new URL(baseUrl).port || DEFAULT_LOCAL_API_PORT;
  } catch {
    return DEFAULT_LOCAL_API_PORT;
  }
}

/** What the port field keeps of typed text: its digits. */
export function portFieldText(text: string): string {
  return text.replace(/\D+/g, "");
}

export const mcpUrl = (baseUrl: string) => `${baseUrl}/mcp`;

export function mcpConfigurationSnippet(baseUrl: string): string {
  return JSON.stringify({ mcpServers: { quenari: { url: mcpUrl(baseUrl) } } }, null, 2);
}

export function claudeCliSnippet(baseUrl: string): string {
  return `claude mcp add quenari --transport http --url ${mcpUrl(baseUrl)}`;
}

/** A logged request's status is shown as an error from 400 up. */
export const isErrorStatus = (status: number) => status >= 400;

export interface EndpointReference {
  title: string;
  method: "GET" | "POST";
  path: string;
  description: string;
  example: string;
}

/** A JSON body as one single-quoted shell word (a quote inside closes, escapes and reopens it). */
const shellJson = (body: Record<string, unknown>) => `'${JSON.stringify(body).replace(/'/g, "'\\''")}'`;

/** A curl POST of a JSON body; `options` follow on lines of their own. Every line but the last ends with " \". */
function jsonPost(url: string, body: Record<string, unknown>, ...options: string[]): string {
  const lines = [`curl -X POST "${url}"`, `  -H "Content-Type: application/json"`, `  -d ${shellJson(body)}`];
  return [...lines, ...options.map((option) => `  ${option}`)].join(" \\\n");
}

const jobBody = {
  engine: "kokoro",
  text: "Hello from a background job.",
  language: "en",
  voice: "af_bella",
  speed: 1,
  temperature: 0.7,
  top_p: 0.95,
  repetition_penalty: 1.2,
};

export function endpointReference(baseUrl: string): EndpointReference[] {
  const v = `${baseUrl}/v1`;
  const get = (url: string) => `curl "${url}"`;
  return [
    {
      title: "Health Check",
      method: "GET",
      path: "/health",
      description: "Verify that the loopback server is reachable before making speech requests.",
      example: get(`${baseUrl}/health`),
    },
    {
      title: "List Models",
      method: "GET",
      path: "/v1/models",
      description: "Discover which installed TTS models are exposed by the Local API.",
      example: get(`${v}/models`),
    },
    {
      title: "Preload a Model",
      method: "POST",
      path: "/v1/models/{model_id}/load",
      description: "Warm the model in advance to reduce first-request latency before issuing speech requests.",
      example: jsonPost(`${v}/models/kokoro/load`, { engine: "kokoro", text: "Preload", voice: "af_bella", language: "en" }),
    },
    {
      title: "List Languages",
      method: "GET",
      path: "/v1/models/{model_id}/languages",
      description: "Return the languages exposed by a model after Quenari applies model-specific filtering.",
      example: get(`${v}/models/kokoro/languages`),
    },
    {
      title: "List Voices",
      method: "GET",
      path: "/v1/models/{model_id}/voices?language={code}",
      description: "Get voices for one model and language only, keeping requests compatible.",
      example: get(`${v}/models/kokoro/voices?language=American%20English`),
    },
    {
      title: "Generate Speech",
      method: "POST",
      path: "/v1/audio/speech",
      description: "OpenAI-compatible WAV output. Add inline pauses with tags such as <500ms> or <1s> in input.",
      example: jsonPost(
        `${v}/audio/speech`,
        {
          model: "kokoro",
          input: "Hello <500ms> from Quenari Local API.",
          language: "en",
          voice: "af_bella",
          response_format: "wav",
        },
        // Without --fail an error answer (a model not downloaded) would be saved as the WAV file.
        "--fail --output quenari-speech.wav",
      ),
    },
    {
      title: "Transcribe Audio or Video",
      method: "POST",
      path: "/v1/audio/transcriptions",
      description:
        "OpenAI-compatible multipart upload for local transcription using an installed Whisper or Parakeet model.",
      example: [
        `curl -X POST "${v}/audio/transcriptions"`,
        `  -F "file=@$HOME/recording.m4a"`,
        `  -F "model=whisper-large-v3-turbo"`,
        `  -F "language=auto"`,
        `  -F "response_format=verbose_json"`,
      ].join(" \\\n"),
    },
    {
      title: "MCP Server",
      method: "POST",
      path: "/mcp",
      description:
        "Connect an MCP-compatible agent to Quenari for model discovery, voice discovery, and local speech generation.",
      example: jsonPost(`${baseUrl}/mcp`, { jsonrpc: "2.0", id: 1, method: "tools/list", params: {} }),
    },
    {
      title: "Generation Job",
      method: "POST",
      path: "/v1/tts/jobs",
      description: "Start backend-tracked generation and poll progress by job id.",
      example: jsonPost(`${v}/tts/jobs`, jobBody),
    },
    {
      title: "Runtime Resources",
      method: "GET",
      path: "/v1/resources",
      description: "Inspect CPU, memory, VRAM, and active model status.",
      example: get(`${v}/resources`),
    },
  ];
}

const agentRules = [
  "1. Start by calling GET /models to discover available model ids.",
  "2. Before the first speech request for a model, call POST /models/{model}/load to warm it.",
  "3. Call GET /models/{model}/languages to determine valid languages for that model.",
  "4. Call GET /models/{model}/voices?language={code} to choose a compatible voice for that language.",
  "5. Reuse the same language code in the POST /audio/speech body so the chosen voice and synthesis language stay aligned.",
  "6. For a complete audio file, call POST /audio/speech with JSON containing model, input, language, voice, and response_format. Add exact pauses inline with tags such as <500ms>, <1s>, or <2.5s>.",
  "7. For progress-aware generation, call POST /tts/jobs and poll GET /tts/jobs/{job_id}.",
  "8. Treat audio_url as the generated WAV resource and fetch it before playback.",
  "9. To transcribe audio or video, send multipart form data to POST /audio/transcriptions with file, model, language, and response_format fields.",
  "10. Use response_format=verbose_json when timestamps are required, json for transcript text, or text for a plain-text response.",
  "11. If the server is unavailable, continue in text mode and explain that local voice services are currently unavailable.",
];

export function agentPrompt(baseUrl: string): string {
  const body = {
    engine: "kokoro",
    text: "Your spoken reply text here <500ms> and then continue",
    language: "en",
    voice: "af_bella",
    speed: 1,
    temperature: 0.7,
    top_p: 0.95,
    repetition_penalty: 1.2,
  };
  return [
    `You can use a local voice API hosted by Quenari at ${baseUrl}/v1.`,
    "Your job is to add speech output to your own responses when voice is requested and transcribe uploaded media when a workflow needs speech recognition.",
    ["Rules:", ...agentRules].join("\n"),
    `Suggested speech request body:\n${JSON.stringify(body, null, "\t")}`,
  ].join("\n\n");
}

export interface ServedModel {
  id: string;
  display_name: string;
  model_key?: string;
  available: boolean;
  detail?: string | null;
  voice_count?: number;
  quantization?: string | null;
}

/** The studio's engine list in the served-models form, for when the engine's own list cannot be had. */
export function fallbackServedModels(engines: readonly EngineInfo[], voices: readonly VoiceInfo[]): ServedModel[] {
  return engines.map((engine) => ({
    id: engine.id,
    display_name: engineDisplayNames[engine.id] ?? engine.display_name ?? engine.id,
    model_key: engine.id,
    available: engine.available,
    detail: typeof engine.detail === "string" ? engine.detail : null,
    voice_count: voices.filter((voice) => voice.engine === engine.id).length,
  }));
}

/** The line under a served model's name: id, voice count and quantization. */
export function servedModelLine(model: ServedModel): string {
  let line = model.id;
  if (typeof model.voice_count === "number") line += ` · ${countOf(model.voice_count, "voice")}`;
  if (model.quantization) line += ` · ${model.quantization.toUpperCase()}`;
  return line;
}
