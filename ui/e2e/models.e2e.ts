// The engine client and the model library in Chromium against the real engine
// on loopback: connect, list the engines, download a model while watching its
// progress, see it ready, delete it; and the refused-connection text.
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { freePort, startEngine, type EngineProcess } from "./engineProcess";
import { collectPageErrors, launchChromium, serveFolder, uiDir, type StaticServer } from "./support";

const HARNESS = "e2e/fixtures/engine.html";
const DROPPED =
  "Local runtime connection dropped before a response was returned. This usually means the backend crashed, restarted, or is still starting.";

let outDir: string;
let server: StaticServer;
let engine: EngineProcess;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let errors: string[];

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "quenari-engine-harness-"));
  await build({
    root: uiDir,
    configFile: false,
    logLevel: "silent",
    build: { outDir, emptyOutDir: true, target: "es2022", rollupOptions: { input: join(uiDir, HARNESS) } },
  });
  [server, browser] = await Promise.all([serveFolder(outDir, HARNESS), launchChromium()]);
  engine = await startEngine({ allowedOrigins: [server.url] });
  context = await browser.newContext();
  page = await context.newPage();
  errors = collectPageErrors(page);
  await page.goto(`${server.url}/${HARNESS}`);
  await page.locator("body[data-ready=true]").waitFor({ state: "attached" });
});

afterAll(async () => {
  await context?.close();
  await browser?.close();
  await server?.close();
  await engine?.stop();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

interface Watched {
  status: string;
  downloadProgress: number;
}

const kokoroRecord = () =>
  page.evaluate(() => {
    const record = (window as any).__engine.library.getState().records.find((r: any) => r.modelKey === "kokoro");
    return record ? { status: record.status, downloadProgress: record.downloadProgress } : null;
  });

describe("engine client against the real engine", () => {
  it("connects, downloads a model with visible progress, finds it ready and deletes it", async () => {
    const listed = await page.evaluate(async (port) => {
      const { localBackend, library } = (window as any).__engine;
      const baseUrl = await localBackend.start(port);
      const engines = await localBackend.models();
      await library.refreshModelStorage();
      const readiness = await localBackend.modelReadiness("kokoro", undefined, "en", { mode: "speech" });
      return { baseUrl, ids: engines.map((e: any) => e.id), choice: library.getState().choice, readiness };
    }, engine.port);
    expect(listed.baseUrl).toBe(engine.url);
    expect(listed.ids).toContain("kokoro");
    expect(listed.choice).toEqual({ root: engine.modelRoot, isCustom: false });
    expect(listed.readiness.ready).toBe(false);

    await page.evaluate(() => {
      const { library } = (window as any).__engine;
      (window as any).__stopPoll = library.startDownloadStatusPoll();
      void library.startModelDownloadAction("kokoro");
    });
    const seen: Watched[] = [];
    const deadline = Date.now() + 60_000;
    for (;;) {
      const record = await kokoroRecord();
      if (record) seen.push(record);
      if (record?.status === "downloaded" || record?.status === "failed" || Date.now() > deadline) break;
      await new Promise((wait) => setTimeout(wait, 100));
    }
    expect(seen.at(-1)).toEqual({ status: "downloaded", downloadProgress: 100 });
    const partial = seen.filter((record) => record.status === "downloading" && record.downloadProgress > 0);
    expect(partial.length).toBeGreaterThan(0);
    expect(partial.every((record) => record.downloadProgress < 100)).toBe(true);
    const repo = join(engine.modelRoot, "hub", "models--hexgrad--Kokoro-82M");
    expect(readdirSync(join(repo, "snapshots")).length).toBe(1);

    const afterDownload = await page.evaluate(async () => {
      const { localBackend, library, statuses } = (window as any).__engine;
      const readiness = await localBackend.modelReadiness("kokoro");
      await library.deleteModelAction("kokoro");
      const after = await localBackend.modelReadiness("kokoro");
      (window as any).__stopPoll();
      const record = library.getState().records.find((r: any) => r.modelKey === "kokoro");
      return { readiness, after, status: record.status, statuses: [...statuses] };
    });
    expect(afterDownload.readiness).toEqual({ ready: true, reason: "Ready" });
    expect(afterDownload.after.ready).toBe(false);
    expect(afterDownload.status).toBe("not_downloaded");
    // The status line said when the download had ended.
    expect(afterDownload.statuses).toEqual([
      "Downloading Kokoro...",
      "Kokoro is downloaded and ready.",
      "Deleting Kokoro...",
      "Deleted Kokoro.",
    ]);
    expect(existsSync(repo)).toBe(false);
    expect(errors).toEqual([]);
  });

  it("turns Chromium's refused connection into the dropped-connection sentence", async () => {
    const port = await freePort();
    const outcome = await page.evaluate(async (closedPort) => {
      const { LocalBackendClient, errors: texts } = (window as any).__engine;
      const raw = await fetch(`http://127.0.0.1:${closedPort}/health`).catch((error: Error) => error);
      const client = new LocalBackendClient();
      client.baseUrl = `http://127.0.0.1:${closedPort}`;
      const failure = await client.models().catch((error: Error) => error);
      return {
        raw: (raw as Error).message,
        rawIsConnection: texts.isConnectionError(raw),
        message: failure.message,
        isConnection: texts.isConnectionError(failure),
      };
    }, port);
    expect(outcome.raw).toBe("Failed to fetch");
    expect(outcome.rawIsConnection).toBe(true);
    expect(outcome.message).toBe(DROPPED);
    expect(outcome.isConnection).toBe(true);
  });
});
