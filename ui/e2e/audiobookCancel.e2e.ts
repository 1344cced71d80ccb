// Cancelling an audiobook batch in Chromium against the real engine: a cancel
// while a chapter renders ends its speech job at the engine, and a cancel while
// the host stores a chapter's audio ends the batch without taking that audio.
// The host is played by a script whose chapter store waits until the test
// lets it answer, as a long chapter's encoding does.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { downloadToEngine, KOKORO_DOWNLOAD, startEngine, studioPage, type EngineProcess } from "./engineProcess";
import { distDir, launchChromium, serveFolder, waitForReadyStudio, type StaticServer } from "./support";

let server: StaticServer;
let engine: EngineProcess;
let browser: Browser;

beforeAll(async () => {
  [server, browser] = await Promise.all([serveFolder(distDir), launchChromium()]);
  engine = await startEngine({ allowedOrigins: [server.url] });
  await downloadToEngine(engine, KOKORO_DOWNLOAD);
});

afterAll(async () => {
  await browser?.close();
  await engine?.stop();
  await server?.close();
});

const LONG_TEXT = Array.from({ length: 1500 }, (_, n) => `This is sentence number ${n + 1}, spoken with care.`).join(" ");
const BOOK = {
  id: "book-c4nc3l00",
  title: "Cancelled Tales",
  sourceName: "Manual",
  importedAt: 1,
  activeChapterId: "",
  chapters: [
    { id: "chapter-dawn0000", title: "Dawn", text: "The sun rose over the quiet harbour.", status: "pending" },
    { id: "chapter-night000", title: "Night", text: LONG_TEXT, status: "pending" },
  ],
};

/** Holds every chapter store until `window.__finishStore()` answers it with the engine's file, as the host would move it. */
function holdChapterStores(book: typeof BOOK) {
  const internals = (window as any).__QUENARI_INTERNALS__;
  const invoke = internals.invoke;
  const waiting: Array<() => void> = [];
  (window as any).__storesWaiting = () => waiting.length;
  (window as any).__finishStore = () => waiting.shift()?.();
  internals.invoke = (command: string, args: any) => {
    if (command !== "persist_audiobook_chapter_audio") return invoke(command, args);
    (window as any).__hostCalls.push([command, args]);
    return new Promise((resolve) => waiting.push(() => resolve(args.sourcePath)));
  };
  if (!localStorage.getItem("quenari-audiobooks")) localStorage.setItem("quenari-audiobooks", JSON.stringify([book]));
}

async function openBook(): Promise<Page> {
  const page = await studioPage(browser, engine);
  await page.addInitScript(holdChapterStores, BOOK);
  await page.goto(server.url + "/");
  await waitForReadyStudio(page, 60_000);
  await page.keyboard.press("Control+5");
  await page.locator(".book-list-item", { hasText: BOOK.title }).click();
  await expect.poll(() => page.locator(".chapter-header-actions button", { hasText: "Generate All" }).isEnabled(), { timeout: 60_000 }).toBe(true);
  return page;
}

const statuses = (page: Page) => page.locator("[data-audiobook-chapter-id] .chapter-status").allTextContents();
const statusLine = (page: Page) => page.locator("[data-testid=status-line]").textContent();
const hostCalls = (page: Page, command: string) =>
  page.evaluate((name) => (window as any).__hostCalls.filter(([called]: [string]) => called === name).map(([, args]: [string, unknown]) => args), command);

async function engineJob(id: string): Promise<{ state: string; current: number | null; total: number | null }> {
  const response = await fetch(`${engine.url}/v1/tts/jobs/${id}`, { headers: { "x-quenari-client": "quenari-windows" } });
  return response.json();
}

/** The ids of the speech jobs the page starts, in order. */
function startedJobs(page: Page): string[] {
  const ids: string[] = [];
  page.on("response", async (response) => {
    if (response.request().method() === "POST" && new URL(response.url()).pathname === "/v1/tts/jobs") {
      ids.push((await response.json()).job_id);
    }
  });
  return ids;
}

describe("cancelling an audiobook batch", () => {
  it("while the host stores a chapter: the batch ends at once and the chapter's audio is not kept", async () => {
    const page = await openBook();
    const jobs = startedJobs(page);
    await page.locator(".chapter-header-actions button", { hasText: "Generate All" }).click();
    await expect.poll(() => page.evaluate(() => (window as any).__storesWaiting()), { timeout: 60_000 }).toBe(1);
    const [store] = (await hostCalls(page, "persist_audiobook_chapter_audio")) as { sourcePath: string; chapterId: string }[];
    expect(store.chapterId).toBe("chapter-dawn0000");

    await page.locator(".book-overlay button", { hasText: "Cancel" }).click();
    await page.locator(".book-overlay").waitFor({ state: "detached" });
    expect(await statusLine(page)).toBe("Audiobook batch cancelled.");
    expect(await statuses(page)).toEqual(["Pending", "Pending"]);
    expect(jobs).toHaveLength(1);
    expect((await engineJob(jobs[0])).state).toBe("completed");

    // The store ends later: the file it answers belongs to no chapter and is removed.
    await page.evaluate(() => (window as any).__finishStore());
    await expect.poll(() => hostCalls(page, "delete_audio_files")).toEqual([{ paths: [store.sourcePath] }]);
    const library = JSON.parse((await page.evaluate(() => localStorage.getItem("quenari-audiobooks"))) ?? "[]");
    expect(library[0].chapters.map((chapter: { status: string; result?: unknown }) => [chapter.status, chapter.result ?? null])).toEqual([
      ["pending", null],
      ["pending", null],
    ]);
    expect(jobs).toHaveLength(1);
    await page.context().close();
  });

  it("while a chapter renders: its speech job ends cancelled at the engine and the chapter is pending again", async () => {
    const page = await openBook();
    const jobs = startedJobs(page);
    await page.locator(".chapter-header-actions button", { hasText: "Generate All" }).click();
    await expect.poll(() => page.evaluate(() => (window as any).__storesWaiting()), { timeout: 60_000 }).toBe(1);
    await page.evaluate(() => (window as any).__finishStore());
    await expect.poll(() => statuses(page)).toEqual(["Completed", "Generating"]);

    // The long chapter is under way at the engine.
    await expect.poll(() => jobs.length).toBe(2);
    await expect.poll(async () => (await engineJob(jobs[1])).current ?? 0, { timeout: 60_000 }).toBeGreaterThan(0);
    await page.locator(".book-overlay button", { hasText: "Cancel" }).click();
    await page.locator(".book-overlay").waitFor({ state: "detached" });
    await expect.poll(async () => (await engineJob(jobs[1])).state).toBe("cancelled");
    const job = await engineJob(jobs[1]);
    expect(job.current).toBeLessThan(job.total ?? 0);
    expect(await statusLine(page)).toBe("Audiobook batch cancelled.");
    expect(await statuses(page)).toEqual(["Completed", "Pending"]);
    expect(await hostCalls(page, "persist_audiobook_chapter_audio")).toHaveLength(1);
    await page.context().close();
  });
});
