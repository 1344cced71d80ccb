// The real speech engine for browser tests: started on a free loopback port
// with a private data root, the way the host starts it, and stopped again.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { fakeHostScript, uiDir } from "./support";

const BACKEND = resolve(uiDir, "..", "resources", "backend");

export interface EngineProcess {
  port: number;
  url: string;
  dataRoot: string;
  modelRoot: string;
  log(): string;
  stop(): Promise<void>;
}

export function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => done(port));
    });
  });
}

/** How long the engine gets to do something by itself: generous, for a busy machine. */
const PATIENCE_MS = 60_000;

async function waitForHealth(url: string, child: ChildProcess, log: () => string): Promise<void> {
  const deadline = Date.now() + PATIENCE_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`engine exited with ${child.exitCode}: ${log()}`);
    try {
      if ((await fetch(`${url}/health`)).ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((wait) => setTimeout(wait, 50));
  }
  throw new Error(`engine did not answer /health within ${PATIENCE_MS / 1000} s: ${log()}`);
}

/**
 * Starts the engine. The engine answers browsers only from the desktop host's own page origin, so a test
 * that serves the interface on loopback names its page's origin here (the developer setting
 * QUENARI_ALLOWED_ORIGINS).
 */
export async function startEngine(options: { allowedOrigins?: string[] } = {}): Promise<EngineProcess> {
  const dataRoot = mkdtempSync(join(tmpdir(), "quenari-engine-e2e-"));
  const port = await freePort();
  const env: Record<string, string> = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (value !== undefined && !name.startsWith("QUENARI_")) env[name] = value;
  }
  const modelRoot = join(dataRoot, "models");
  Object.assign(env, {
    PYTHONPATH: BACKEND,
    PYTHONUNBUFFERED: "1",
    QUENARI_DATA_ROOT: dataRoot,
    QUENARI_OUTPUT_ROOT: join(dataRoot, "runtime"),
    QUENARI_MODEL_STORAGE_ROOT: modelRoot,
    QUENARI_VOICE_STORAGE_ROOT: join(dataRoot, "voices"),
    QUENARI_CACHE_ROOT: join(dataRoot, "cache"),
    QUENARI_LOG_DIR: join(dataRoot, "logs"),
    QUENARI_ALLOWED_ORIGINS: (options.allowedOrigins ?? []).join(" "),
  });
  const child = spawn(
    "/usr/bin/python3",
    ["-m", "quenari_backend.server", "--host", "127.0.0.1", "--port", String(port)],
    { env, cwd: dataRoot, stdio: ["ignore", "ignore", "pipe"] },
  );
  let stderr = "";
  child.stderr?.on("data", (chunk: Buffer) => (stderr += chunk.toString("utf8")));
  const url = `http://127.0.0.1:${port}`;
  const log = () => stderr.slice(-4000);
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((done) => child.once("exit", done));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(dataRoot, { recursive: true, force: true });
  };
  try {
    await waitForHealth(url, child, log);
  } catch (error) {
    await stop();
    throw error;
  }
  return { port, url, dataRoot, modelRoot, log, stop };
}

/** Posts JSON to the engine and answers its JSON. */
export async function postToEngine(engine: Pick<EngineProcess, "url">, path: string, body: unknown) {
  const response = await fetch(`${engine.url}${path}`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
  });
  return response.json();
}

/** Downloads one catalogue model into the engine's model folder and waits until it is done. */
export async function downloadToEngine(engine: Pick<EngineProcess, "url">, request: unknown): Promise<void> {
  await postToEngine(engine, "/v1/model-downloads", request);
  const deadline = Date.now() + PATIENCE_MS;
  for (;;) {
    const [status] = await postToEngine(engine, "/v1/model-downloads/status", [request]);
    if (status.state !== "downloading") return;
    if (Date.now() > deadline) throw new Error(`the model download did not finish within ${PATIENCE_MS / 1000} s`);
    await new Promise((wait) => setTimeout(wait, 200));
  }
}

/** The Kokoro model's download request, as the interface sends it. */
export const KOKORO_DOWNLOAD = {
  model_key: "kokoro",
  model_id: "hexgrad/Kokoro-82M",
  files: ["config.json", "kokoro-v1_0.pth", "voices/*.pt"],
  storage_layout: "huggingFaceHubCache",
};

/**
 * A new page whose desktop host is played by a script and whose engine is `engine`: the first start's welcome
 * and tour are marked seen, and Kokoro in American English is chosen unless the page stored its own settings.
 */
export async function studioPage(browser: Browser, engine: EngineProcess): Promise<Page> {
  const page = await (await browser.newContext()).newPage();
  await page.addInitScript(
    fakeHostScript("main", {
      runtime_setup_status: { installed: true, recommended: "cpu", hasNativeRuntime: false, hasLegacyRuntime: true },
      start_backend: { running: true, port: engine.port, base_url: engine.url },
      get_launch_settings: { startWithWindow: true, startAtLogin: false },
    }),
  );
  await page.addInitScript(() => {
    localStorage.setItem("quenari-welcome-seen", "true");
    localStorage.setItem("quenari-feature-tour-seen", "true");
    if (!localStorage.getItem("quenari.appSettings")) {
      localStorage.setItem("quenari.appSettings", JSON.stringify({ selectedModel: "kokoro", speechLanguage: "American English" }));
    }
  });
  return page;
}
