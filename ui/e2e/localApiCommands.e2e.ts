// The Local API documentation's curl commands run as pasted in bash against the
// real engine, with the models they name downloaded and a recording in the home
// folder: each exits 0 with the answer its entry describes; the speech command
// fails, leaving no file, when its model is missing.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { catalogByKey } from "../src/engine/modelCatalog";
import { endpointReference } from "../src/lib/localApi/localApiReference";
import { downloadToEngine, startEngine, type EngineProcess } from "./engineProcess";

let engine: EngineProcess;
let home: string;

function downloadOf(key: string) {
  const entry = catalogByKey[key];
  return { model_key: key, model_id: entry.modelId, files: entry.files, storage_layout: entry.storageLayout };
}

/** The command in bash, in a home folder of its own (which holds the recording the transcription example names). */
function run(command: string) {
  return spawnSync("bash", ["-c", command], {
    cwd: home,
    env: { ...process.env, HOME: home },
    encoding: "utf8",
    timeout: 90_000,
  });
}

beforeAll(async () => {
  engine = await startEngine();
  home = mkdtempSync(join(tmpdir(), "quenari-api-home-"));
  const speech = join(home, "speech.wav");
  execFileSync("espeak-ng", ["-w", speech, "Today is a beautiful day to walk in the park."]);
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-i", speech, "-c:a", "aac", join(home, "recording.m4a")]);
  for (const key of ["kokoro", "whisper_large_v3_turbo"]) await downloadToEngine(engine, downloadOf(key));
});

afterAll(async () => {
  await engine?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

describe("Local API documentation", () => {
  it("every endpoint's command runs as pasted and answers what the entry describes", { timeout: 240_000 }, () => {
    const reference = endpointReference(engine.url);
    for (const entry of reference) {
      const result = run(entry.example);
      expect(result.status, `${entry.title} (${entry.example}): ${result.stderr}`).toBe(0);
      if (entry.path === "/v1/audio/speech") {
        expect(readFileSync(join(home, "quenari-speech.wav")).subarray(0, 4).toString("latin1")).toBe("RIFF");
        continue;
      }
      const answer = JSON.parse(result.stdout);
      if (entry.path === "/health") expect(answer.status).toBe("ok");
      if (entry.path === "/v1/audio/transcriptions") expect(answer.segments.length).toBeGreaterThan(0);
      if (entry.path === "/mcp") expect(answer.result.tools.map((tool: { name: string }) => tool.name)).toContain("quenari_speak");
      if (entry.path === "/v1/tts/jobs") expect(answer.job_id).toBeTruthy();
    }
  });

  it("the speech command fails without writing the file when its model is not downloaded", async () => {
    const speech = endpointReference(engine.url).find((entry) => entry.path === "/v1/audio/speech")!;
    const kokoro = downloadOf("kokoro");
    const removed = await fetch(`${engine.url}/v1/model-cache/kokoro?model_id=${encodeURIComponent(kokoro.model_id)}`, {
      method: "DELETE",
    });
    expect(removed.status).toBe(200);
    rmSync(join(home, "quenari-speech.wav"), { force: true });
    const result = run(speech.example);
    expect(result.status).toBe(22);
    expect(result.stderr).toContain("409");
    expect(existsSync(join(home, "quenari-speech.wav"))).toBe(false);
  });
});
