import { strToU8, zipSync, type Zippable } from "fflate";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { it } from "vitest";
import { startEngine } from "./engineProcess";
import { distDir, fakeHostScript, launchChromium, serveFolder } from "./support";
const WORDS = "The river carried the small boat past sleeping villages and quiet fields toward the sea.".split(" ");
function words(count: number, offset = 0) { const out: string[] = []; for (let i = 0; i < count; i++) { const w = WORDS[(i + offset) % WORDS.length]; out.push((i + 1) % 15 === 0 ? `${w}.` : w);} return out.join(" "); }
it("prof", async () => {
  const files: Zippable = {}; const items: string[] = [];
  for (let c = 1; c <= 60; c++) { files[`OEBPS/ch${c}.xhtml`] = strToU8(`<html><body><h1>Chapter ${c}</h1>${Array.from({length: 33}, (_, i) => `<p>${words(150, i)}</p>`).join("\n")}</body></html>`); items.push(`ch${c}`); }
  files["META-INF/container.xml"] = strToU8('<container><rootfiles><rootfile full-path="OEBPS/content.opf"/></rootfiles></container>');
  files["OEBPS/content.opf"] = strToU8(`<package><manifest>${items.map((id) => `<item id="${id}" href="${id}.xhtml" media-type="application/xhtml+xml"/>`).join("")}</manifest><spine>${items.map((id) => `<itemref idref="${id}"/>`).join("")}</spine></package>`);
  const path = join(mkdtempSync(join(tmpdir(), "p-")), "n.epub"); writeFileSync(path, zipSync(files));
  const [server, engine, browser] = await Promise.all([serveFolder(distDir), startEngine(), launchChromium()]);
  const page = await (await browser.newContext()).newPage();
  await page.addInitScript(fakeHostScript("main", { runtime_setup_status: { installed: true, recommended: "cpu", hasNativeRuntime: true, hasLegacyRuntime: true }, start_backend: { running: true, port: engine.port, base_url: engine.url }, get_launch_settings: { startWithWindow: true, startAtLogin: false } }));
  await page.goto(server.url + "/");
  await page.waitForFunction(() => document.querySelector("[data-testid=status-line]")?.textContent === "Ready", null, { timeout: 60_000 });
  await page.keyboard.press("Control+5");
  await page.waitForSelector(".book-list-item");
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable"); await cdp.send("Profiler.start");
  await page.setInputFiles("[data-testid=audiobook-import-input]", path);
  await page.waitForFunction(() => document.querySelectorAll(".chapter-row").length >= 60, null, { timeout: 60_000 });
  await page.waitForTimeout(500);
  const { profile } = await cdp.send("Profiler.stop") as { profile: { nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number } }[]; samples: number[]; timeDeltas: number[] } };
  const self = new Map<number, number>(); profile.samples.forEach((id, i) => self.set(id, (self.get(id) ?? 0) + profile.timeDeltas[i]));
  const byName = new Map<string, number>();
  for (const node of profile.nodes) { const k = `${node.callFrame.functionName || "(anon)"} ${node.callFrame.url.split("/").pop()}:${node.callFrame.lineNumber}`; byName.set(k, (byName.get(k) ?? 0) + (self.get(node.id) ?? 0)); }
  console.log([...byName].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => `${(v / 1000).toFixed(0)}ms ${k}`).join("\n"));
  await browser.close(); await engine.stop(); await server.close();
});
