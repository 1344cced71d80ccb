// The start page in Chromium: the splash before the interface loads, its
// object, its web storage, and the interface taking over.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  collectPageErrors,
  distDir,
  fakeHostScript,
  launchChromium,
  serveFolder,
  type StaticServer,
} from "./support";

/** The tips as the start page's inline script holds them. */
function startPageTips(): string[] {
  const page = readFileSync(join(distDir, "index.html"), "utf8");
  const list = /var tips = (\[[^\]]*\]);/.exec(page);
  if (!list) throw new Error("the start page holds no tip list");
  return JSON.parse(list[1]) as string[];
}

let tips: string[];
let server: StaticServer;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let errors: string[];

beforeAll(async () => {
  server = await serveFolder(distDir);
  tips = startPageTips();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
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

/** Loads the start page alone: the application script is held back, as before it has arrived. */
async function openStartPageOnly() {
  await page.route(/\/assets\/index-[^/]*\.js$/, (route) => route.abort());
  await page.goto(server.url + "/");
}

const text = (selector: string) => page.locator(selector).textContent();
const splash = () =>
  page.evaluate(() => ({
    status: document.getElementById("startup-status-text")!.textContent,
    phase: document.getElementById("startup-phase-text")!.textContent,
    tip: document.getElementById("startup-tip-text")!.textContent,
    bodyClass: document.body.className,
    seen: localStorage.getItem("quenari-startup-seen"),
    tipIndex: localStorage.getItem("quenari-startup-tip-index"),
  }));

describe("start page", () => {
  it("shows the splash with its status texts before the interface loads", async () => {
    await openStartPageOnly();
    await expect.poll(() => page.locator("#startup-splash").isVisible()).toBe(true);

    expect(tips).toHaveLength(10);
    const first = await splash();
    expect(first).toMatchObject({ status: "Tip", phase: "First launch", bodyClass: "startup-first-run", seen: null });
    expect(tips).toContain(first.tip);
    expect(first.tipIndex).toBe(String(tips.indexOf(first.tip!)));
    expect(await page.locator("#startup-first-run-note").isVisible()).toBe(true);
    expect(await page.locator(".startup-shell").getAttribute("aria-label")).toBe("Starting Quenari");
    expect(await page.title()).toBe("Quenari - Zazud Arori DI");
    const mark = await page.locator(".startup-mark img").evaluate((img: HTMLImageElement) => [img.complete, img.naturalWidth]);
    expect(mark).toEqual([true, 256]);
    expect(errors.filter((message) => !message.includes("net::ERR_FAILED"))).toEqual([]);
  });

  it("reports phases and hides and shows again through its object", async () => {
    await openStartPageOnly();
    const call = (method: "hide" | "show" | "setStatus", argument?: string) =>
      page.evaluate(([name, value]) => (window as any).__QUENARI_SPLASH__[name](value), [method, argument] as const);

    const tip = await text("#startup-tip-text");
    await call("setStatus", "");
    expect(await splash()).toMatchObject({ status: "Tip", phase: "First launch", tip });
    await call("setStatus", "Loading engines and voices");
    expect(await splash()).toMatchObject({ status: "Tip", phase: "Loading engines and voices", tip });
    expect(await page.locator("#startup-phase-text").innerText()).toBe("LOADING ENGINES AND VOICES");

    await call("show"); // not hidden: ignored
    expect((await splash()).bodyClass).toBe("startup-first-run");

    await call("hide");
    await call("hide");
    await expect.poll(async () => (await splash()).bodyClass).toBe("startup-first-run startup-splash-hidden");
    expect((await splash()).seen).toBe("true");
    await expect.poll(() => page.locator("#startup-splash").isHidden()).toBe(true);
    // Still a first run until the next load.
    expect(await page.locator("#startup-first-run-note").count()).toBe(1);

    await call("show");
    expect((await splash()).bodyClass).toBe("startup-first-run");
    await expect.poll(() => page.locator("#startup-splash").isVisible()).toBe(true);
  });

  it("runs its animations only while it is shown", async () => {
    await openStartPageOnly();
    const running = () =>
      page.evaluate(() => document.getAnimations().filter((animation) => animation.playState === "running").length);
    expect(await running()).toBe(2); // the progress bar and the glow

    await page.evaluate(() => (window as any).__QUENARI_SPLASH__.hide());
    await expect.poll(running).toBe(0);

    await page.evaluate(() => (window as any).__QUENARI_SPLASH__.show());
    await expect.poll(running).toBe(2);
  });

  it("starts without the first-run note once seen and never repeats a tip on the next load", async () => {
    await page.addInitScript(() => {
      if (!sessionStorage.getItem("primed")) {
        localStorage.setItem("quenari-startup-seen", "true");
        sessionStorage.setItem("primed", "1");
      }
    });
    await openStartPageOnly();
    let previous = await splash();
    for (let load = 0; load < 30; load++) {
      await page.reload();
      const current = await splash();
      expect(current).toMatchObject({ phase: "Starting", bodyClass: "" });
      expect(current.tip).not.toBe(previous.tip);
      previous = current;
    }
    expect(await page.locator("#startup-first-run-note").isVisible()).toBe(false);
    await page.evaluate(() => (window as any).__QUENARI_SPLASH__.setStatus(""));
    expect((await splash()).phase).toBe("Loading");
  });

  it.each([
    ["a stored tip index that is no number", `localStorage.setItem("quenari-startup-tip-index", "abc");`],
    [
      "web storage that refuses access",
      `Object.defineProperty(window, "localStorage", { get() { throw new DOMException("denied", "SecurityError"); } });`,
    ],
  ])("still shows the splash with %s", async (_name, script) => {
    await page.addInitScript(script);
    await openStartPageOnly();
    const shown = await page.evaluate(() => ({
      phase: document.getElementById("startup-phase-text")!.textContent,
      tip: document.getElementById("startup-tip-text")!.textContent,
      hasSplash: typeof (window as any).__QUENARI_SPLASH__?.hide === "function",
    }));
    expect(shown.phase).toBe("First launch");
    expect(tips).toContain(shown.tip);
    expect(shown.hasSplash).toBe(true);
    await page.evaluate(() => (window as any).__QUENARI_SPLASH__.hide());
    await expect.poll(() => page.evaluate(() => document.body.classList.contains("startup-splash-hidden"))).toBe(true);
  });
});

describe("the interface on the start page", () => {
  it("renders the studio and hides the splash in a plain browser, where no runtime can start", async () => {
    await page.goto(server.url + "/");
    await page.locator("[data-testid=app-shell]").waitFor();
    await expect.poll(() => text("[data-testid=status-line]")).toBe("Runtime unavailable");
    expect(await text(".app-error-global pre")).toBe("The desktop bridge is unavailable in a browser preview.");
    await expect.poll(() => page.locator("#startup-splash").isHidden()).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem("quenari-startup-seen"))).toBe("true");
    expect(errors).toEqual([]);
  });

  it("asks the desktop host for the runtime and shows the set-up screen without one", async () => {
    await page.addInitScript(
      fakeHostScript("main", {
        runtime_setup_status: { installed: false, recommended: "cpu" },
        get_launch_settings: { startWithWindow: true, startAtLogin: false },
      }),
    );
    await page.goto(server.url + "/");
    await expect.poll(() => text(".runtime-setup h1")).toBe("Set up the local runtime");
    const commands: string[] = await page.evaluate(() => (window as any).__hostCalls.map((call: [string]) => call[0]));
    expect(commands).toEqual(expect.arrayContaining(["dev_runtime_settings", "get_launch_settings", "runtime_setup_status"]));
    expect(commands).not.toContain("start_backend");
    await expect.poll(() => page.locator("#startup-splash").isHidden()).toBe(true);
    expect(errors).toEqual([]);
  });

  it("keeps the overlay window transparent and without splash", async () => {
    await page.addInitScript(fakeHostScript("select-read-notch", {}));
    await page.goto(server.url + "/");
    await expect.poll(() => page.evaluate(() => document.documentElement.className)).toBe("select-read-notch-document");
    const state = await page.evaluate(() => ({
      splashDisplay: getComputedStyle(document.getElementById("startup-splash")!).display,
      bodyBackground: getComputedStyle(document.body).backgroundImage,
      htmlBackground: getComputedStyle(document.documentElement).backgroundColor,
      shell: document.querySelector("[data-testid=app-shell]") !== null,
      seen: localStorage.getItem("quenari-startup-seen"),
      running: document.getAnimations().filter((animation) => animation.playState === "running").length,
    }));
    expect(state).toEqual({
      splashDisplay: "none",
      bodyBackground: "none",
      htmlBackground: "rgba(0, 0, 0, 0)",
      shell: false,
      seen: null,
      running: 0,
    });
  });
});
