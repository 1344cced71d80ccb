// What the browser tests share: a small static server for a built interface
// folder (with the content security policy the desktop host sends) and a
// headless Chromium from the system.
import { createHash } from "node:crypto";
import { existsSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, resolve, sep } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";

export const uiDir = resolve(import.meta.dirname, "..");
export const distDir = join(uiDir, "dist");

const mediaTypes: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

/** The policy the host serves: scripts from the page's origin plus the hashes of its inline scripts. */
export function contentSecurityPolicy(html: string): string {
  const hashes = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)]
    .filter((match) => !/\bsrc\s*=/i.test(match[1]))
    .map((match) => `'sha256-${createHash("sha256").update(match[2]).digest("base64")}'`);
  const loopback = "http://127.0.0.1:* http://localhost:*";
  return [
    "default-src 'self'",
    `script-src 'self' ${hashes.join(" ")}`.trim(),
    "style-src 'self' 'unsafe-inline'",
    `img-src 'self' data: blob: ${loopback}`,
    `media-src 'self' data: blob: ${loopback}`,
    `connect-src 'self' data: blob: ${loopback}`,
  ].join("; ");
}

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

/** Serves `root` on 127.0.0.1; unknown paths get the start page, as in the host. */
export async function serveFolder(root: string, startPage = "index.html"): Promise<StaticServer> {
  if (!existsSync(join(root, startPage))) {
    throw new Error(`${join(root, startPage)} is missing; build the interface first (npm run build)`);
  }
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, startPage);
    const body = readFileSync(file);
    const type = mediaTypes[extname(file)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "content-type": type, "cache-control": "no-store" };
    if (type === "text/html") headers["content-security-policy"] = contentSecurityPolicy(body.toString("utf8"));
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
  });
}

/** Collects console errors and uncaught exceptions of a page (a blocked script shows up here). */
export function collectPageErrors(page: Page): string[] {
  const errors: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  page.on("pageerror", (error) => errors.push(String(error)));
  return errors;
}

/** An init script that plays the desktop host: answers commands from a table and records them. */
export function fakeHostScript(label: string, answers: Record<string, unknown>, failures: Record<string, string> = {}) {
  return `
    window.__hostCalls = [];
    window.__QUENARI_INTERNALS__ = {
      invoke(cmd, args) {
        window.__hostCalls.push([cmd, args === undefined ? null : JSON.parse(JSON.stringify(args))]);
        const failures = ${JSON.stringify(failures)};
        if (Object.prototype.hasOwnProperty.call(failures, cmd)) return Promise.reject(failures[cmd]);
        const answers = ${JSON.stringify(answers)};
        return Promise.resolve(Object.prototype.hasOwnProperty.call(answers, cmd) ? answers[cmd] : null);
      },
      listen() { return Promise.resolve(1); },
      unlisten() { return Promise.resolve(); },
      metadata: { currentWindow: { label: ${JSON.stringify(label)} } },
    };`;
}

/**
 * Waits for the studio to read "Ready", then closes the native-runtime offer that
 * start-up shows when the fake host reports no native runtime (it would cover the page).
 */
export async function waitForReadyStudio(page: Page, timeout = 30_000): Promise<void> {
  await page.waitForFunction(() => document.querySelector("[data-testid=status-line]")?.textContent === "Ready", null, { timeout });
  const offer = page.locator(".native-runtime-dialog");
  try {
    await offer.waitFor({ state: "visible", timeout: 5_000 });
  } catch {
    return; // no offer this start
  }
  await offer.locator("button", { hasText: "Not Now" }).click();
  await offer.waitFor({ state: "detached", timeout: 10_000 });
}
