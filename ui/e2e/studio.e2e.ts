// The studio in Chromium: a fake desktop bridge whose engine start answers the
// real engine on loopback, start-up to "Ready", page switching, and the PDF
// import on real pdf.js.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { makePdf } from "../src/test-support/pdfFixture";
import { startEngine, type EngineProcess } from "./engineProcess";
import { collectPageErrors, distDir, fakeHostScript, launchChromium, serveFolder, type StaticServer } from "./support";

let server: StaticServer;
let engine: EngineProcess;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let errors: string[];

beforeAll(async () => {
  [server, engine, browser] = await Promise.all([serveFolder(distDir), startEngine(), launchChromium()]);
});

afterAll(async () => {
  await browser?.close();
  await engine?.stop();
  await server?.close();
});

beforeEach(async () => {
  context = await browser.newContext();
  page = await context.newPage();
  errors = collectPageErrors(page);
});

afterEach(async () => {
  await context.close();
});

const text = (selector: string) => page.locator(selector).first().textContent();

async function openStudio() {
  await page.addInitScript(
    fakeHostScript("main", {
      runtime_setup_status: { installed: true, recommended: "cpu", hasNativeRuntime: true, hasNativeTranscription: true },
      start_backend: { running: true, port: engine.port, base_url: engine.url },
      get_launch_settings: { startWithWindow: true, startAtLogin: false },
    }),
  );
  // The first-start welcome and tour have tests of their own.
  await page.addInitScript(() => {
    localStorage.setItem("quenari-welcome-seen", "true");
    localStorage.setItem("quenari-feature-tour-seen", "true");
  });
  await page.goto(server.url + "/");
}

describe("the studio in Chromium", () => {
  it("starts with the real engine, switches pages and keeps to the engine's address", async () => {
    await openStudio();
    await expect.poll(() => text("[data-testid=status-line]"), { timeout: 60_000 }).toBe("Ready");
    await expect.poll(() => page.locator("#startup-splash").isHidden()).toBe(true);
    expect(await text(".title-bar h1")).toBe("AI Speech");

    for (const [key, title] of [
      ["Control+5", "AI Audio Book"],
      ["Control+Shift+D", "AI Dubbing"],
      ["Control+9", "History"],
    ]) {
      await page.keyboard.press(key);
      await expect.poll(() => text(".title-bar h1")).toBe(title);
    }
    await page.locator("[data-tour-nav=local-api]").click();
    await expect.poll(() => text(".title-bar h1")).toBe("Local API + MCP");

    const hosts = await page.evaluate(() =>
      performance.getEntriesByType("resource").map((entry) => new URL(entry.name).origin),
    );
    const engineRequests = hosts.filter((origin) => origin !== server.url);
    expect(engineRequests.length).toBeGreaterThan(0);
    expect(new Set(engineRequests)).toEqual(new Set([engine.url]));
    // The engine has no MCP result list yet; its refusal is the only console noise allowed.
    expect(errors.filter((error) => !error.includes("404"))).toEqual([]);
  });

  it("imports a PDF's text on real pdf.js", async () => {
    await page.goto(server.url + "/");
    const module = readdirSync(join(distDir, "assets")).find((name) => /^script-import-.*\.js$/.test(name));
    // The module is loaded by the page itself (a script text, so the test runner leaves its import alone).
    const args = JSON.stringify([`/assets/${module}`, [...makePdf([["First page", "second line"], [], ["Third page"]])], [...makePdf([[]])]]);
    const result = await page.evaluate(`(async ([path, pages, empty]) => {
      const importer = await import(path);
      const statuses = [];
      const file = new File([new Uint8Array(pages)], "Script.pdf");
      const text = await importer.importPdfText(file, (report) => statuses.push(report.status));
      const refusal = await importer
        .importPdfText(new File([new Uint8Array(empty)], "scan.pdf"))
        .then(() => null, (error) => error.message);
      return { text, statuses, refusal };
    })(${args})`);
    expect(result).toEqual({
      text: "First page\nsecond line\n\nThird page",
      statuses: [
        "Opening Script.pdf...",
        "Extracting page 1 of 3...",
        "Extracting page 2 of 3...",
        "Extracting page 3 of 3...",
        "Finalizing imported text...",
      ],
      refusal: "This PDF does not contain selectable text. Image-only or scanned PDFs require OCR before import.",
    });
  });
});
