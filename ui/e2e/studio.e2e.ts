// The studio in Chromium: a fake desktop bridge whose engine start answers the
// real engine on loopback, start-up to "Ready", page switching, and the PDF
// import on real pdf.js.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { featureTourSteps } from "../src/lib/tour/featureTour";
import { makePdf } from "../src/test-support/pdfFixture";
import { startEngine, type EngineProcess } from "./engineProcess";
import {
  collectPageErrors,
  distDir,
  fakeHostScript,
  launchChromium,
  serveFolder,
  waitForReadyStudio,
  type StaticServer,
} from "./support";

let server: StaticServer;
let engine: EngineProcess;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let errors: string[];

beforeAll(async () => {
  [server, browser] = await Promise.all([serveFolder(distDir), launchChromium()]);
  engine = await startEngine({ allowedOrigins: [server.url] });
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

  /** Whether the tour's spotlight surrounds the target: its box grown by 8 and kept 6 inside the window. */
  const spotlightOn = (target: string) =>
    page.evaluate((name) => {
      const box = document.querySelector(`[data-tour="${CSS.escape(name)}"]`)?.getBoundingClientRect();
      const spot = document.querySelector<HTMLElement>(".tour-spotlight")?.style;
      if (!box || !spot || box.width < 2 || box.height < 2) return false;
      const left = Math.max(6, box.left - 8);
      const top = Math.max(6, box.top - 8);
      const right = Math.min(window.innerWidth - 6, box.right + 8);
      const bottom = Math.min(window.innerHeight - 6, box.bottom + 8);
      const near = (value: string, expected: number) => Math.abs(parseFloat(value) - expected) < 1;
      return near(spot.left, left) && near(spot.top, top) && near(spot.width, right - left) && near(spot.height, bottom - top);
    }, target);

  async function replayTour() {
    await page.locator("[data-tour=settings]").click();
    await page.getByRole("button", { name: "Replay Tour" }).click();
  }

  it("spotlights every feature tour step's target on the step's page", async () => {
    await openStudio();
    await waitForReadyStudio(page);
    await replayTour();
    const callout = page.locator(".tour-callout");
    for (const [index, step] of featureTourSteps.entries()) {
      await expect.poll(() => callout.locator("h3").textContent(), { message: `step ${index + 1}` }).toBe(step.title);
      await expect.poll(() => page.locator(".tour-layer").getAttribute("data-step")).toBe(step.id);
      // The step's page may load after the step began: the spotlight lands on the target once it shows.
      await expect
        .poll(() => spotlightOn(step.target), {
          message: `the spotlight on the element of step ${step.id} (data-tour="${step.target}") on page ${step.page}`,
        })
        .toBe(true);
      await callout.getByRole("button", { name: index === featureTourSteps.length - 1 ? "Finish" : "Next" }).click();
    }
    await expect.poll(() => page.locator(".tour-layer").count()).toBe(0);
  });

  it("lands the spotlight on a page that loads only after its step was measured", async () => {
    // The audiobook page's script is held until the test lets it go.
    let release = () => undefined as void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let asked = false;
    await page.route(/\/assets\/AudioBookPage-[^/]*\.js$/, async (route) => {
      asked = true;
      await held;
      await route.continue();
    });
    await openStudio();
    await waitForReadyStudio(page);
    await replayTour();
    const audiobook = featureTourSteps.findIndex((step) => step.id === "audiobook");
    for (let step = 0; step < audiobook; step += 1) {
      const shown = featureTourSteps[step].id;
      await expect.poll(() => page.locator(".tour-layer").getAttribute("data-step")).toBe(shown);
      await page.locator(".tour-callout").getByRole("button", { name: "Next" }).click();
    }
    await expect.poll(() => page.locator(".tour-layer").getAttribute("data-step")).toBe("audiobook");
    // The step has been measured (its sidebar item is marked) while the page is still on its way.
    await expect.poll(() => asked).toBe(true);
    await expect.poll(() => page.locator(".tour-nav-marker").count()).toBe(1);
    expect(await page.locator("[data-tour=audiobook]").count()).toBe(0);
    expect(await page.locator(".tour-spotlight").count()).toBe(0);

    release();
    await expect.poll(() => spotlightOn("audiobook"), { message: "the spotlight on the audiobook page" }).toBe(true);
  });

  it("keeps the speech estimate whole at the default window size, and opens every page at its top", async () => {
    await page.setViewportSize({ width: 1280, height: 820 });
    await openStudio();
    await waitForReadyStudio(page);
    await page.locator("textarea").first().fill("The quick brown fox jumps over the lazy dog while the morning sun rises slowly over the quiet hills of the valley.");
    const eta = page.locator(".speech-eta");
    await expect.poll(() => eta.textContent()).toBe("Est. Generation time: Learning");
    expect(await page.locator(".speech-counter").textContent()).toBe("114/∞ Characters");
    const whole = await eta.evaluate((element) => {
      const footer = element.closest(".speech-footer")!.getBoundingClientRect();
      const box = element.getBoundingClientRect();
      return { clipped: element.scrollWidth > element.clientWidth, inside: box.left >= footer.left && box.right <= footer.right };
    });
    expect(whole).toEqual({ clipped: false, inside: true });

    const content = page.locator("main.app-content");
    const title = () => text(".title-bar h1");
    // Pages taller than the window at this size, each scrolled to its end before the next opens.
    await page.keyboard.press("Control+0");
    await expect.poll(title).toBe("AI Transcription");
    // The page's own script may still be loading when its title shows: scroll until there is something to scroll.
    const scrollToEnd = () => expect.poll(() => content.evaluate((element) => (element.scrollTop = element.scrollHeight, element.scrollTop))).toBeGreaterThan(0);
    await scrollToEnd();
    for (const [key, name] of [
      ["Control+Shift+D", "AI Dubbing"],
      ["Control+7", "Voice Clone"],
      ["Control+0", "AI Transcription"],
    ]) {
      await page.keyboard.press(key);
      await expect.poll(title).toBe(name);
      expect(await content.evaluate((element) => element.scrollTop)).toBe(0);
      await scrollToEnd();
    }
  });

  it("clips and overlaps nothing in the speech footers and the audiobook columns at the smallest window", async () => {
    await page.setViewportSize({ width: 980, height: 680 });
    await openStudio();
    await waitForReadyStudio(page);
    await page.locator("textarea").first().fill("The quick brown fox jumps over the lazy dog.");
    await expect.poll(() => page.locator(".speech-eta").textContent()).toBe("Est. Generation time: Learning");
    // Boxes of the bar's text and buttons (each leaf of the bar) that overlap another, stick out of the bar or
    // cut their own text; none is the answer.
    const faults = (bar: string, parts: string) =>
      page.evaluate(
        ([barSelector, partSelector]) => {
          const container = document.querySelector(barSelector)!;
          const outer = container.getBoundingClientRect();
          const elements = [...container.querySelectorAll<HTMLElement>(partSelector)];
          const boxes = elements.map((element) => ({ name: element.textContent!.trim(), box: element.getBoundingClientRect(), element }));
          const found: string[] = [];
          if (boxes.length < 2) found.push(`only ${boxes.length} parts in ${barSelector}`);
          for (const [index, { name, box, element }] of boxes.entries()) {
            if (element.scrollWidth > element.clientWidth + 1) found.push(`${name} is cut`);
            if (box.left < outer.left - 0.5 || box.right > outer.right + 0.5) found.push(`${name} sticks out`);
            for (const other of boxes.slice(index + 1)) {
              const apart =
                box.right <= other.box.left + 0.5 || other.box.right <= box.left + 0.5 ||
                box.bottom <= other.box.top + 0.5 || other.box.bottom <= box.top + 0.5;
              if (!apart) found.push(`${name} overlaps ${other.name}`);
            }
          }
          return found;
        },
        [bar, parts],
      );
    const footerParts = ".speech-footer-title, .speech-counter, .speech-eta, .speech-footer-actions .glass-button";
    expect(await faults(".speech-footer", footerParts)).toEqual([]);

    await page.getByRole("button", { name: "Batch", exact: true }).click();
    expect(await faults(".batch-bar", ".batch-bar > strong, .batch-count, .batch-bar .glass-button")).toEqual([]);

    await page.keyboard.press("Control+5");
    await page.locator(".book-list-item").first().click();
    await page.locator(".chapter-title").first().click();
    await expect.poll(() => page.locator(".chapter-reader").count()).toBe(1);
    expect(await faults(".audiobook-grid", ".book-list, .chapter-column, .chapter-reader-actions .glass-button")).toEqual([]);
  });

  it("keeps the model folder the engine uses when it refuses a chosen one, and shows why", async () => {
    await openStudio();
    await waitForReadyStudio(page);
    const engineRoot = async () => ((await (await fetch(`${engine.url}/v1/model-storage`)).json()) as { root: string }).root;
    const before = await engineRoot();
    // The folder dialog answers what the test puts in `__folder`.
    await page.evaluate(() => {
      const host = (window as unknown as { __QUENARI_INTERNALS__: { invoke: (cmd: string, args?: unknown) => Promise<unknown> } })
        .__QUENARI_INTERNALS__;
      const invoke = host.invoke.bind(host);
      host.invoke = (cmd, args) =>
        cmd === "plugin:dialog|open" ? Promise.resolve((window as unknown as { __folder: string }).__folder) : invoke(cmd, args);
    });
    await page.locator("[data-tour=settings]").click();
    await page.getByRole("tab", { name: "Models & Storage" }).click();
    const box = page.getByLabel("Model storage location");
    await expect.poll(() => box.inputValue()).toBe(before);

    await page.evaluate(() => ((window as unknown as { __folder: string }).__folder = "/etc/quenari-models"));
    await page.getByRole("button", { name: "Choose Folder" }).click();
    const notice = page.locator(".error-notice", { hasText: "Model folder not changed" });
    await expect.poll(() => notice.count()).toBe(1);
    expect(await notice.locator(".error-notice-text p").textContent()).toMatch(/^Choose a model folder inside your home folder/);
    expect(await box.inputValue()).toBe(before);
    expect(await engineRoot()).toBe(before);
    expect(await page.evaluate(() => localStorage.getItem("quenari.modelStoragePaths") ?? "")).not.toContain("/etc");

    const chosen = join(engine.dataRoot, "chosen-models");
    await page.evaluate((path) => ((window as unknown as { __folder: string }).__folder = path), chosen);
    await page.getByRole("button", { name: "Choose Folder" }).click();
    await expect.poll(() => box.inputValue()).toBe(chosen);
    expect(await engineRoot()).toBe(chosen);
    expect(await notice.count()).toBe(0);
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("quenari.modelStoragePaths")))!)).toEqual({
      root: chosen,
      isCustom: true,
    });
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
