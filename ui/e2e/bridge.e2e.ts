// The desktop bridge in Chromium, built the way the interface is built (the
// dialog plug-in as a chunk loaded on first use), against a fake host.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { collectPageErrors, fakeHostScript, launchChromium, serveFolder, uiDir, type StaticServer } from "./support";

const HARNESS = "e2e/fixtures/bridge.html";

let outDir: string;
let server: StaticServer;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let errors: string[];
let requested: string[];

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "quenari-bridge-"));
  await build({
    root: uiDir,
    configFile: false,
    logLevel: "silent",
    build: { outDir, emptyOutDir: true, target: "es2022", rollupOptions: { input: join(uiDir, HARNESS) } },
  });
  server = await serveFolder(outDir, HARNESS);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

beforeEach(async () => {
  context = await browser.newContext({ acceptDownloads: true });
  page = await context.newPage();
  errors = collectPageErrors(page);
  requested = [];
  page.on("request", (request) => requested.push(new URL(request.url()).pathname));
});

afterEach(async () => {
  await context.close();
});

async function open(hostScript?: string) {
  if (hostScript) await page.addInitScript(hostScript);
  await page.goto(`${server.url}/${HARNESS}`);
  await page.locator("body[data-ready=true]").waitFor({ state: "attached" });
}

/** Runs a bridge function in the page; answers {value} or {error: message}. */
function call(name: string, ...args: unknown[]) {
  return page.evaluate(
    async ([fn, params]) => {
      try {
        return { value: await (window as any).__bridge[fn](...params) };
      } catch (error) {
        return { error: error instanceof Error ? error.message : String(error) };
      }
    },
    [name, args] as const,
  );
}

const hostCalls = () => page.evaluate(() => (window as any).__hostCalls);
const dialogChunkLoaded = () => requested.some((path) => /\/assets\/dialog-[^/]+\.js$/.test(path));

describe("bridge inside the desktop host", () => {
  it("loads the dialog plug-in on first use and answers the chosen path", async () => {
    await open(fakeHostScript("main", { "plugin:dialog|open": ["/home/ana/take.wav"], "plugin:dialog|save": "/home/ana/notes.srt" }));
    expect(dialogChunkLoaded()).toBe(false);

    expect(await call("chooseMediaFile")).toEqual({ value: "/home/ana/take.wav" });
    expect(dialogChunkLoaded()).toBe(true);
    expect(await call("saveTextFile", "notes.srt", "1\n00:00:00,000 --> 00:00:01,000\nÀ bientôt\n")).toEqual({
      value: "/home/ana/notes.srt",
    });

    const calls = await hostCalls();
    expect(calls[0]).toEqual([
      "plugin:dialog|open",
      {
        options: {
          multiple: false,
          filters: [{ name: "Audio and video", extensions: ["wav", "mp3", "m4a", "flac", "ogg", "mp4", "mov", "mkv", "webm", "avi"] }],
        },
      },
    ]);
    expect(calls[1]).toEqual([
      "plugin:dialog|save",
      { options: { defaultPath: "notes.srt", filters: [{ name: "SubRip subtitles", extensions: ["srt"] }] } },
    ]);
    const [command, args] = calls[2];
    expect(command).toBe("save_audio_file");
    expect(Buffer.from(args.bytes).toString("utf8")).toBe("1\n00:00:00,000 --> 00:00:01,000\nÀ bientôt\n");
    expect(errors).toEqual([]);
  });

  it("sends bytes and stored settings with host commands and passes refusals through", async () => {
    await open(
      fakeHostScript(
        "main",
        { save_temp_audio_file: "/tmp/Quenari/recordings/take.wav", transcode_audio_file: "/out/take.mp3" },
        { read_audio_file: "Reference audio file could not be found." },
      ),
    );
    await page.evaluate(() => localStorage.setItem("quenari.appSettings", JSON.stringify({ exportBitrateKbps: 128 })));
    expect(
      await page.evaluate(() =>
        (window as any).__bridge.saveTempAudioFile("take.wav", new Blob([new Uint8Array([82, 73, 70, 70])])),
      ),
    ).toBe("/tmp/Quenari/recordings/take.wav");
    expect(await call("transcodeAudioFile", "/tmp/take.wav", "/out/take.mp3", "mp3", true)).toEqual({
      value: "/out/take.mp3",
    });
    expect(await call("readAudioFile", "/missing.wav")).toEqual({ error: "Reference audio file could not be found." });
    expect((await hostCalls()).slice(0, 2)).toEqual([
      ["save_temp_audio_file", { filename: "take.wav", bytes: [82, 73, 70, 70] }],
      [
        "transcode_audio_file",
        { sourcePath: "/tmp/take.wav", destinationPath: "/out/take.mp3", format: "mp3", deleteSource: true, bitrateKbps: 128 },
      ],
    ]);
  });
});

describe("bridge in the browser preview", () => {
  it("asks with the prompt box and fails host-only work with its sentence", async () => {
    await open();
    const prompts: Array<[string, string]> = [];
    page.on("dialog", (dialog) => {
      prompts.push([dialog.message(), dialog.defaultValue()]);
      void dialog.accept("  /home/ana/subtitles.srt  ");
    });
    expect(await call("chooseSrtFile")).toEqual({ value: "/home/ana/subtitles.srt" });
    expect(await call("chooseAudioSavePath", "take.wav")).toEqual({ value: "/home/ana/subtitles.srt" });
    expect(prompts).toEqual([
      ["SRT file path", ""],
      ["Save audio as", "take.wav"],
    ]);
    expect(dialogChunkLoaded()).toBe(false);
    expect(await call("startNativeRecording")).toEqual({
      error: "Native microphone recording is only available in the desktop app.",
    });
    expect(await call("readTextFile", "/notes.txt")).toEqual({ error: "File import is only available in the desktop app." });
  });

  it("offers a text export as a download", async () => {
    await open();
    const [download, answer] = await Promise.all([
      page.waitForEvent("download"),
      call("saveTextFile", "transcript.txt", "Hello from the preview"),
    ]);
    expect(answer).toEqual({ value: null });
    expect(download.suggestedFilename()).toBe("transcript.txt");
    expect(readFileSync(await download.path(), "utf8")).toBe("Hello from the preview");
  });
});
