import { describe, expect, it } from "vitest";
import {
  agentPrompt,
  claudeCliSnippet,
  endpointReference,
  fallbackServedModels,
  isErrorStatus,
  mcpConfigurationSnippet,
  portFieldText,
  portOfBaseUrl,
  servedModelLine,
} from "./localApiReference";

const base = "http://127.0.0.1:8765";

describe("port field", () => {
  it.each([
    ["http://127.0.0.1:8765", "8765"],
    ["http://127.0.0.1", "8000"],
    ["not a url", "8000"],
    ["", "8000"],
  ])("the port of %j is %j", (url, port) => {
    expect(portOfBaseUrl(url)).toBe(port);
  });

  it.each([
    ["80a81", "8081"],
    [" 90-91 ", "9091"],
    ["abc", ""],
  ])("typing %j keeps %j", (typed, kept) => {
    expect(portFieldText(typed)).toBe(kept);
  });
});

describe("snippets and reference", () => {
  it("points MCP clients at the base URL's /mcp", () => {
    expect(JSON.parse(mcpConfigurationSnippet(base))).toEqual({ mcpServers: { quenari: { url: `${base}/mcp` } } });
    expect(mcpConfigurationSnippet(base)).toContain('\n  "mcpServers"');
    expect(claudeCliSnippet(base)).toBe(`claude mcp add quenari --transport http --url ${base}/mcp`);
  });

  it("gives GET endpoints a plain curl and POST endpoints a JSON or multipart body", () => {
    const reference = endpointReference(base);
    expect(reference.map((entry) => entry.title)).toHaveLength(10);
    const byPath = Object.fromEntries(reference.map((entry) => [entry.path, entry.example]));
    expect(byPath["/health"]).toBe(`curl "${base}/health"`);
    expect(byPath["/v1/models/{model_id}/voices?language={code}"]).toBe(
      `curl "${base}/v1/models/kokoro/voices?language=American%20English"`,
    );
    const speech = byPath["/v1/audio/speech"];
    expect(speech).toContain(`-X POST "${base}/v1/audio/speech"`);
    expect(speech).toContain('-H "Content-Type: application/json"');
    expect(speech.split("\n").at(-1)).toBe("  --fail --output quenari-speech.wav");
    const body = JSON.parse(/-d '([^']+)'/.exec(speech)![1]);
    expect(body).toEqual({
      model: "kokoro",
      input: "Hello <500ms> from Quenari Local API.",
      language: "en",
      voice: "af_bella",
      response_format: "wav",
    });
    expect(byPath["/v1/audio/transcriptions"]).toContain('-F "response_format=verbose_json"');
    expect(byPath["/mcp"]).toContain('"method":"tools/list"');
  });

  it("the agent prompt names the API at /v1 and ends with a tab-indented request body", () => {
    const prompt = agentPrompt(base);
    const paragraphs = prompt.split("\n\n");
    expect(paragraphs[0]).toBe(`You can use a local voice API hosted by Quenari at ${base}/v1.`);
    expect(paragraphs[2].split("\n")).toHaveLength(12);
    expect(paragraphs[3]).toContain('\n\t"engine": "kokoro"');
  });
});

describe("requests and served models", () => {
  it.each([
    [399, false],
    [400, true],
    [404, true],
    [200, false],
  ])("status %i is an error: %s", (status, error) => {
    expect(isErrorStatus(status)).toBe(error);
  });

  it("falls back to the engine list with display names and voice counts", () => {
    const fallback = fallbackServedModels(
      [
        { id: "kokoro", available: true, detail: "ready" },
        { id: "chatterbox", available: false },
      ],
      [
        { id: "a", engine: "kokoro" },
        { id: "b", engine: "kokoro" },
        { id: "c", engine: "supertonic" },
      ],
    );
    expect(fallback.map((model) => [model.display_name, model.voice_count, servedModelLine(model)])).toEqual([
      ["Kokoro", 2, "kokoro · 2 voices"],
      ["Chatterbox Turbo", 0, "chatterbox · 0 voices"],
    ]);
    expect(servedModelLine({ id: "qwen3_tts", display_name: "Qwen", available: true, quantization: "q8" })).toBe(
      "qwen3_tts · Q8",
    );
  });
});
