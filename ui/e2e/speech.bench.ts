// Speech page figures in Chromium, with the real engine: from Generate to the
// first audible audio of one sentence; a 2,000-word script's generation time
// against its audio length and against espeak-ng writing the same text
// (alternating); and the longest main-thread task while the output of a
// 10,000-word script is validated. Prints figures; it asserts nothing.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, it } from "vitest";
import { findValidationIssues } from "../src/lib/validation/alignment";
import { downloadToEngine, KOKORO_DOWNLOAD, postToEngine, startEngine, studioPage, type EngineProcess } from "./engineProcess";
import { distDir, launchChromium, serveFolder, waitForReadyStudio, type StaticServer } from "./support";

const ROUNDS = 3;
const WORDS = "Quenari reads long scripts aloud on this machine without sending anything away.".split(" ");

let server: StaticServer;
let engine: EngineProcess;
let browser: Browser;
let page: Page;
const scratch = mkdtempSync(join(tmpdir(), "quenari-bench-"));

const words = (count: number) => Array.from({ length: count }, (_, index) => WORDS[index % WORDS.length]).join(" ");
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const seconds = (ms: number) => `${(ms / 1000).toFixed(2)} s`;

async function setScript(text: string) {
  await page.locator(".speech-script").fill(text);
}

/**
 * Clicks Generate and answers the milliseconds until the result card shows (stamped in the page the moment it
 * is added, so work the page does afterwards is not counted), and the item's duration.
 */
async function generate(): Promise<{ ms: number; duration: number }> {
  const before = await page.evaluate(() => JSON.parse(localStorage.getItem("quenari.history") ?? "[]")[0]?.item?.id ?? null);
  const ms = await page.evaluate(
    () =>
      new Promise<number>((done) => {
        const start = performance.now();
        let started = false;
        const observer = new MutationObserver(() => {
          started ||= !!document.querySelector("[data-state=generating]");
          if (started && document.querySelector("[data-state=result]")) {
            observer.disconnect();
            done(performance.now() - start);
          }
        });
        observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-state"] });
        (document.querySelector(".speech-generate") as HTMLButtonElement).click();
      }),
  );
  // The history entry is saved just after the card shows.
  const item = await (
    await page.waitForFunction(
      (previous) => {
        const first = JSON.parse(localStorage.getItem("quenari.history") ?? "[]")[0]?.item;
        return first && first.id !== previous ? first : null;
      },
      before,
      { timeout: 30_000 },
    )
  ).jsonValue();
  return { ms, duration: (item as { duration_seconds: number }).duration_seconds };
}

beforeAll(async () => {
  [server, browser] = await Promise.all([serveFolder(distDir), launchChromium()]);
  engine = await startEngine({ allowedOrigins: [server.url] });
  await downloadToEngine(engine, KOKORO_DOWNLOAD);
  page = await studioPage(browser, engine);
  // The recogniser for validation, downloaded with the interface's own request (from its status poll).
  const statusPoll = page.waitForRequest((request) => request.url().endsWith("/v1/model-downloads/status"));
  await page.goto(server.url + "/");
  await waitForReadyStudio(page);
  const whisper = (JSON.parse((await statusPoll).postData() ?? "[]") as { model_key: string }[]).find(
    (request) => request.model_key === "whisper_base",
  );
  await downloadToEngine(engine, whisper);
});

afterAll(async () => {
  await browser?.close();
  await engine?.stop();
  await server?.close();
  rmSync(scratch, { recursive: true, force: true });
});

/** Milliseconds from Generate to audio playing with its clock past 0, and to the engine's completed job. */
function firstAudio(): Promise<{ audible: number; completed: number }> {
  return page.evaluate(
    () =>
      new Promise<{ audible: number; completed: number }>((done) => {
        const audio = document.querySelector("audio") as HTMLAudioElement;
        const previous = audio.currentSrc;
        const original = window.fetch;
        let completed = 0;
        window.fetch = async function (input, init) {
          const response = await original.call(this, input, init);
          if (!completed && /\/v1\/tts\/jobs\/[^/]+$/.test(String(input))) {
            const state = (await response.clone().json()).state;
            if (state === "completed") completed = performance.now() - start;
          }
          return response;
        };
        const start = performance.now();
        const watch = () => {
          if (audio.currentSrc !== previous && audio.currentTime > 0 && !audio.paused) {
            window.fetch = original;
            done({ audible: performance.now() - start, completed });
          } else requestAnimationFrame(watch);
        };
        (document.querySelector(".speech-generate") as HTMLButtonElement).click();
        requestAnimationFrame(watch);
      }),
  );
}

async function setNormalizeLoudness(on: boolean) {
  const box = page.getByLabel("Normalize Loudness", { exact: true });
  if ((await box.isChecked()) !== on) await box.click();
}

for (const normalize of [true, false])
it(`Generate to first audible audio, one sentence${normalize ? ", loudness normalised (the default)" : ", no post-processing"}`, async () => {
  await setNormalizeLoudness(normalize);
  const audible: number[] = [];
  const completed: number[] = [];
  for (let round = 0; round < ROUNDS + 1; round += 1) {
    await setScript(`The quick brown fox jumps over the lazy dog, take ${round}.`);
    await page.waitForSelector(".speech-generate:not([disabled])", { timeout: 30_000 });
    const run = await firstAudio();
    if (round === 0) continue; // the first round loads the model
    audible.push(run.audible);
    completed.push(run.completed);
  }
  console.log(
    `Generate → first audible audio, one sentence${normalize ? " (loudness normalised)" : " (no post-processing)"}: ` +
      `median ${Math.round(median(audible))} ms (${audible.map(Math.round).join(", ")}); the engine's job was seen completed ` +
      `at ${Math.round(median(completed))} ms; aim ≤ 400 ms`,
  );
});

for (const normalize of [true, false])
it(`2,000 words${normalize ? ", loudness normalised (the default)" : ", no post-processing"}: against the audio length and espeak-ng`, async () => {
  await setNormalizeLoudness(normalize);
  const text = words(2000);
  const ui: number[] = [];
  const direct: number[] = [];
  let audioSeconds = 0;
  for (let round = 0; round < ROUNDS; round += 1) {
    await setScript(`${text} Round ${round}.`);
    await page.waitForSelector(".speech-generate:not([disabled])", { timeout: 30_000 });
    const run = await generate();
    ui.push(run.ms);
    audioSeconds = run.duration;
    // The result plays on its own: let its waveform finish and stop it, so the next round runs alone.
    await page.waitForFunction(() => document.querySelectorAll(".waveform-bar").length === 240, null, { timeout: 60_000 });
    await page.locator(".player-stop").click();
    const started = performance.now();
    execFileSync("espeak-ng", ["-v", "en-us+f3", "-s", "175", "-p", "55", "-w", join(scratch, "direct.wav"), "--stdin"], {
      input: text,
    });
    direct.push(performance.now() - started);
  }
  const ratio = median(ui) / median(direct);
  console.log(
    `2,000 words${normalize ? " (loudness normalised)" : " (no post-processing)"}: through the speech page ${seconds(median(ui))} for ${audioSeconds.toFixed(1)} s of audio ` +
      `(real-time factor ${(median(ui) / 1000 / audioSeconds).toFixed(3)}); espeak-ng directly ${seconds(median(direct))}; ` +
      `ratio ${ratio.toFixed(2)}× (aim ≤ 1.2×)`,
  );
});

it("longest main-thread task while a 10,000-word output is validated", async () => {
  const sentences: string[] = [];
  for (let index = 0; index < 10_000; index += 12) sentences.push(`${words(12)} number ${index}.`);
  const script = sentences.join(" ");
  // The transcript the recogniser would give: one segment per sentence, every 25th one misheard.
  const segments = sentences.map((sentence, index) => ({
    id: index,
    start: index * 4,
    end: index * 4 + 3.6,
    text: index % 25 === 7 ? "something else entirely was heard here" : sentence,
  }));
  const inPlace = performance.now();
  const report = findValidationIssues(script, segments);
  const alignmentMs = performance.now() - inPlace;

  // The engine's speech and transcription jobs answer at once with a known item and this transcript.
  const [{ output_path, audio_url, duration_seconds, sample_rate }] = [await postToEngine(engine, "/v1/tts", { engine: "kokoro", text: "Short." })];
  const item = { id: "bench-10k", engine: "kokoro", voice: "af_heart", output_path, audio_url, duration_seconds, sample_rate };
  await page.route("**/v1/tts/jobs", (route) => route.fulfill({ json: { job_id: "bench-10k", state: "queued", progress: 0 } }));
  await page.route("**/v1/tts/jobs/bench-10k", (route) =>
    route.fulfill({ json: { job_id: "bench-10k", state: "completed", progress: 1, result: item } }),
  );
  await page.route("**/v1/audio/transcriptions/jobs", (route) => route.fulfill({ json: { job_id: "bench-tr", state: "queued", progress: 0 } }));
  await page.route("**/v1/audio/transcriptions/jobs/bench-tr", (route) =>
    route.fulfill({ json: { job_id: "bench-tr", state: "completed", progress: 1, result: { text: script, segments } } }),
  );
  await page.evaluate(() => localStorage.setItem("quenari.outputValidation.model", "whisper_base"));
  await setScript(script);
  await page.waitForSelector(".speech-generate:not([disabled])", { timeout: 30_000 });
  await generate();
  await page.locator(".result-card-actions button", { hasText: "Validate Output" }).click();
  await page.locator(".validate-controls button", { hasText: "Validate Output" }).waitFor();
  const figures = await page.evaluate(
    () =>
      new Promise<{ longest: number; total: number; tasks: number }>((done) => {
        let longest = 0;
        let tasks = 0;
        const observer = new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) {
            tasks += 1;
            longest = Math.max(longest, entry.duration);
          }
        });
        observer.observe({ type: "longtask", buffered: false });
        const start = performance.now();
        const finished = new MutationObserver(() => {
          if (document.querySelector(".validate-findings")) {
            finished.disconnect();
            requestAnimationFrame(() =>
              setTimeout(() => {
                observer.disconnect();
                done({ longest, total: performance.now() - start, tasks });
              }, 100),
            );
          }
        });
        finished.observe(document.body, { childList: true, subtree: true });
        const validate = [...document.querySelectorAll(".validate-controls button")].find((b) => b.textContent === "Validate Output");
        (validate as HTMLButtonElement).click();
      }),
  );
  console.log(
    `10,000 words validated (${segments.length} segments, ${report.findings.length} flagged): ` +
      `${Math.round(figures.total)} ms until the findings show; longest main-thread task ${Math.round(figures.longest)} ms ` +
      `(${figures.tasks} tasks over 50 ms; aim ≤ 100 ms); the same alignment on the main thread would block it ${Math.round(alignmentMs)} ms`,
  );
});
