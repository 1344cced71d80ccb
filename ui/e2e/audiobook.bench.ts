// Audiobook page figures in Chromium, with the real engine: importing a
// 300,000-word EPUB until its chapter list is drawn, with the longest task the
// window's thread ran meanwhile; and rendering a 10,000-word chapter against
// the length of its audio. Prints figures; it asserts nothing.
import { strToU8, zipSync, type Zippable } from "fflate";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, it } from "vitest";
import { downloadToEngine, KOKORO_DOWNLOAD, startEngine, studioPage, type EngineProcess } from "./engineProcess";
import { distDir, launchChromium, serveFolder, waitForReadyStudio, type StaticServer } from "./support";

const WORDS = "The river carried the small boat past sleeping villages and quiet fields toward the sea.".split(" ");
const NOVEL_WORDS = 300_000;
const NOVEL_CHAPTERS = 60;
const CHAPTER_WORDS = 10_000;

let server: StaticServer;
let engine: EngineProcess;
let browser: Browser;
let page: Page;
const scratch = mkdtempSync(join(tmpdir(), "quenari-bench-"));

function words(count: number, offset = 0): string {
  const out: string[] = [];
  for (let index = 0; index < count; index += 1) {
    const word = WORDS[(index + offset) % WORDS.length];
    out.push((index + 1) % 15 === 0 ? `${word}.` : word);
  }
  return out.join(" ");
}

/** A novel as an EPUB 3: chapters of paragraphs of about 150 words. */
function novel(): Uint8Array {
  const perChapter = NOVEL_WORDS / NOVEL_CHAPTERS;
  const files: Zippable = { mimetype: [strToU8("application/epub+zip"), { level: 0 }] };
  const items: string[] = [];
  for (let chapter = 1; chapter <= NOVEL_CHAPTERS; chapter += 1) {
    const paragraphs = Array.from({ length: perChapter / 150 }, (_, index) => `<p>${words(150, index)}</p>`).join("\n");
    files[`OEBPS/ch${chapter}.xhtml`] = strToU8(
      `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body><h1>Chapter ${chapter}</h1>${paragraphs}</body></html>`,
    );
    items.push(`ch${chapter}`);
  }
  files["META-INF/container.xml"] = strToU8(
    '<container><rootfiles><rootfile full-path="OEBPS/content.opf"/></rootfiles></container>',
  );
  files["OEBPS/content.opf"] = strToU8(
    `<package><metadata><dc:title>The Long River</dc:title></metadata><manifest>${items
      .map((id) => `<item id="${id}" href="${id}.xhtml" media-type="application/xhtml+xml"/>`)
      .join("")}</manifest><spine>${items.map((id) => `<itemref idref="${id}"/>`).join("")}</spine></package>`,
  );
  return zipSync(files);
}

beforeAll(async () => {
  [server, browser] = await Promise.all([serveFolder(distDir), launchChromium()]);
  engine = await startEngine({ allowedOrigins: [server.url] });
  await downloadToEngine(engine, KOKORO_DOWNLOAD);
  page = await studioPage(browser, engine);
  await page.goto(server.url + "/");
  await waitForReadyStudio(page);
  await page.keyboard.press("Control+5");
  await page.waitForSelector(".book-list-item");
});

afterAll(async () => {
  await browser?.close();
  await engine?.stop();
  await server?.close();
  rmSync(scratch, { recursive: true, force: true });
});

it("import of a 300,000-word EPUB to its drawn chapter list", async () => {
  const path = join(scratch, "the-long-river.epub");
  writeFileSync(path, novel());
  await page.evaluate(() => {
    const state = { longest: 0, tasks: 0, start: 0 };
    (window as unknown as { __bench: typeof state }).__bench = state;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        state.tasks += 1;
        state.longest = Math.max(state.longest, entry.duration);
      }
    }).observe({ type: "longtask", buffered: false });
    const input = document.querySelector("[data-testid=audiobook-import-input]") as HTMLInputElement;
    input.addEventListener("change", () => (state.start = performance.now()), { capture: true, once: true });
  });
  await page.setInputFiles("[data-testid=audiobook-import-input]", path);
  await page.waitForFunction(() => document.querySelectorAll(".chapter-row").length >= 60, null, { timeout: 60_000 });
  const figures = await page.evaluate(
    () =>
      new Promise<{ ms: number; longest: number; tasks: number; chapters: number }>((done) =>
        requestAnimationFrame(() => {
          const state = (window as unknown as { __bench: { longest: number; tasks: number; start: number } }).__bench;
          const ms = performance.now() - state.start;
          setTimeout(() => done({ ms, longest: state.longest, tasks: state.tasks, chapters: document.querySelectorAll(".chapter-row").length }), 200);
        }),
      ),
  );
  console.log(
    `300,000-word EPUB (${NOVEL_CHAPTERS} chapters): chapter list drawn ${Math.round(figures.ms)} ms after the file was chosen ` +
      `(aim ≤ 1500 ms); longest main-thread task ${Math.round(figures.longest)} ms (${figures.tasks} tasks over 50 ms; aim ≤ 100 ms); ` +
      `${figures.chapters} chapters listed`,
  );
});

it("generation of a 10,000-word chapter against its audio length", async () => {
  const text = words(CHAPTER_WORDS);
  // Written before the studio's scripts run on the next load (the running page may still save its own library).
  await page.addInitScript((content) => {
    if (sessionStorage.getItem("bench-chapter-written")) return;
    sessionStorage.setItem("bench-chapter-written", "true");
    const book = {
      id: "book-benchmrk",
      title: "Bench Chapter",
      sourceName: "Manual",
      importedAt: Date.now(),
      activeChapterId: "chapter-benchmrk",
      chapters: [{ id: "chapter-benchmrk", title: "Ten Thousand Words", text: content, status: "pending" }],
    };
    localStorage.setItem("quenari-audiobooks", JSON.stringify([book]));
  }, text);
  await page.reload();
  await waitForReadyStudio(page);
  await page.keyboard.press("Control+5");
  await page.locator(".book-list-item", { hasText: "Bench Chapter" }).click();
  await page.locator(".chapter-title", { hasText: "Ten Thousand Words" }).click();
  await page.waitForSelector(".chapter-reader-actions .glass-primary:not([disabled])", { timeout: 60_000 });
  const started = Date.now();
  await page.locator(".chapter-reader-actions .glass-primary").click();
  await page.waitForFunction(
    () => document.querySelector("[data-testid=status-line]")?.textContent === "Ten Thousand Words generated.",
    null,
    { timeout: 900_000, polling: 250 },
  );
  const ms = Date.now() - started;
  // The library is saved shortly after the change that the status line reports.
  const duration = (await (
    await page.waitForFunction(
      () => JSON.parse(localStorage.getItem("quenari-audiobooks") ?? "[]")[0]?.chapters?.[0]?.result?.duration_seconds,
      null,
      { timeout: 30_000 },
    )
  ).jsonValue()) as number;
  console.log(
    `10,000-word chapter: rendered in ${(ms / 1000).toFixed(1)} s for ${duration.toFixed(1)} s of audio ` +
      `(real-time factor ${(ms / 1000 / duration).toFixed(3)})`,
  );
});
