// The voice library in Chromium with the real engine: a library file the
// engine cannot read is set aside, and the studio says so as it opens and where
// the voices are listed, naming the copy's place.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startEngine, type EngineProcess } from "./engineProcess";
import { collectPageErrors, distDir, fakeHostScript, launchChromium, serveFolder, type StaticServer } from "./support";

let server: StaticServer;
let engine: EngineProcess;
let browser: Browser;

const DAMAGED = '{"characters": ["Hero"], "entries": {"kokoro:af_bella": {"rating": 4}';

beforeAll(async () => {
  [server, browser] = await Promise.all([serveFolder(distDir), launchChromium()]);
  engine = await startEngine({ allowedOrigins: [server.url] });
  // The engine reads its library at the first voice list, which the studio asks for as it opens.
  const library = join(engine.dataRoot, "voices", "library");
  mkdirSync(library, { recursive: true });
  writeFileSync(join(library, "library.json"), DAMAGED);
});

afterAll(async () => {
  await browser?.close();
  await engine?.stop();
  await server?.close();
});

async function openStudio(): Promise<{ page: Page; errors: string[] }> {
  const page = await (await browser.newContext()).newPage();
  const errors = collectPageErrors(page);
  await page.addInitScript(
    fakeHostScript("main", {
      runtime_setup_status: { installed: true, recommended: "cpu", hasNativeRuntime: true, hasNativeTranscription: true },
      start_backend: { running: true, port: engine.port, base_url: engine.url },
      get_launch_settings: { startWithWindow: true, startAtLogin: false },
    }),
  );
  await page.addInitScript(() => {
    localStorage.setItem("quenari-welcome-seen", "true");
    localStorage.setItem("quenari-feature-tour-seen", "true");
  });
  await page.goto(server.url + "/");
  return { page, errors };
}

describe("an unreadable voice library", () => {
  it("is set aside, and the studio names the copy as it opens and in the Voice Library and Voice Manager", async () => {
    const { page, errors } = await openStudio();
    const status = page.locator("[data-testid=status-line]");
    await expect.poll(() => status.textContent(), { timeout: 60_000 }).toContain("The voice library could not be read");

    const library = join(engine.dataRoot, "voices", "library");
    const copies = readdirSync(library).filter((name) => name.startsWith("library.json.damaged-"));
    expect(copies).toHaveLength(1);
    const copy = join(library, copies[0]);
    expect(readFileSync(copy, "utf8")).toBe(DAMAGED);
    expect(await status.textContent()).toContain(copy);

    await expect.poll(() => page.locator("#startup-splash").isHidden()).toBe(true);
    await page.locator(".nav-item", { hasText: "Voice Manager" }).click();
    const manager = page.locator(".voice-picker-backdrop");
    await expect.poll(() => manager.getByRole("alert").first().textContent()).toContain(copy);

    await manager.getByRole("button", { name: "Voice picker" }).click();
    const picker = page.getByRole("dialog", { name: "Voice Library" });
    await expect.poll(() => picker.getByRole("alert").textContent()).toContain(copy);
    expect(errors).toEqual([]);
  });
});
