import { afterEach, describe, expect, it, vi } from "vitest";
import { friendlyErrorMessage } from "./friendlyError";
import { retryAsync } from "./retry";
import { shortcutAction, type KeyPress } from "./shortcuts";
import { isRetryableStartupError } from "./startupErrors";

describe("friendlyErrorMessage", () => {
  it.each([
    ["RuntimeError: Error: model exploded", "model exploded"],
    ["Faster model generation failed: Native GGUF generation failed: out of memory", "out of memory"],
    ['{"detail": {"message": "Voice \\"Ann\\" missing"}}', 'Voice "Ann" missing'],
    ["boom\nTraceback (most recent call last):\n  File \"x.py\"", "boom"],
    ["Traceback (most recent call last):\n  File \"x.py\", line 1", "This operation could not be completed. Open the technical details for more information."],
    ['File "engine.py", line 3', "This operation could not be completed. Open the technical details for more information."],
    ["", "This operation could not be completed. Open the technical details for more information."],
    ["a".repeat(300), `${"a".repeat(277)}…`],
    [
      "Dubbing segment 3 of 12 (Speaker 2): RuntimeError: the engine produced no audio",
      "Dubbing segment 3 of 12 (Speaker 2): the model returned no audio. Check the text and reference voice, then try again.",
    ],
    [
      "Line 4: Error: empty audio response",
      "Line 4: the model returned no audio. Check the text and reference voice, then try again.",
    ],
    ["finished without producing audio", "The voice model returned no audio. Check the affected text and reference voice, then try again."],
    ["  first line  \nsecond", "first line"],
  ])("%j", (raw, sentence) => {
    expect(friendlyErrorMessage(raw)).toBe(sentence);
  });
});

describe("isRetryableStartupError", () => {
  it.each([
    [new TypeError("Failed to fetch"), true],
    [new Error("Load failed"), true],
    ["NetworkError when attempting to fetch resource.", true],
    [new Error("Local runtime connection dropped before a response was returned. This usually means the backend crashed."), true],
    [{ message: "Engine not reachable" }, true],
    [new Error("No usable Quenari Python runtime was found under /data/py. Failed to fetch"), false],
    [new Error("Failed to start Python backend: not reachable"), false],
    ["Run Install Runtime first; backend crashed", false],
    [new Error("Request failed (500)"), false],
  ])("%s → %s", (error, retryable) => {
    expect(isRetryableStartupError(error)).toBe(retryable);
  });
});

describe("retryAsync", () => {
  afterEach(() => vi.useRealTimers());

  it("tries up to the given count 650 ms apart and answers the first success", async () => {
    vi.useFakeTimers();
    const started: number[] = [];
    const operation = vi.fn(async () => {
      started.push(Date.now());
      if (started.length < 3) throw new Error(`try ${started.length}`);
      return "done";
    });
    const result = retryAsync(operation);
    await vi.runAllTimersAsync();
    await expect(result).resolves.toBe("done");
    expect(started.map((time) => time - started[0])).toEqual([0, 650, 1300]);
  });

  it("throws the last error after the last try, without a pause after it", async () => {
    vi.useFakeTimers();
    const start = Date.now();
    let tries = 0;
    const result = retryAsync(async () => {
      tries += 1;
      throw new Error(`try ${tries}`);
    }, 3);
    const settled = result.catch((error: Error) => [error.message, Date.now() - start]);
    await vi.runAllTimersAsync();
    expect(await settled).toEqual(["try 3", 1300]);
    expect(tries).toBe(3);
  });
});

describe("shortcutAction", () => {
  const input = document.createElement("input");
  const press = (key: string, change: Partial<KeyPress> = {}): KeyPress => ({
    key,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    target: document.body,
    ...change,
  });

  it.each([
    ["Ctrl+5 in a text field", press("5", { ctrlKey: true, target: input }), { type: "page", page: "audio-book" }],
    ["Meta+1", press("1", { metaKey: true }), { type: "page", page: "speech" }],
    ["Ctrl+9", press("9", { ctrlKey: true }), { type: "page", page: "history" }],
    ["Ctrl+0", press("0", { ctrlKey: true }), { type: "page", page: "transcription" }],
    ["Ctrl+Shift+D", press("D", { ctrlKey: true, shiftKey: true }), { type: "page", page: "dubbing" }],
    ["Ctrl+D alone", press("d", { ctrlKey: true }), null],
    ["Ctrl+Shift+M", press("M", { ctrlKey: true, shiftKey: true }), { type: "models" }],
    ["Ctrl+Shift+?", press("?", { ctrlKey: true, shiftKey: true }), { type: "shortcuts" }],
    ["Space on the page", press(" "), { type: "player", command: "toggle" }],
    ["Space in a text field", press(" ", { target: input }), null],
    ["Ctrl+.", press(".", { ctrlKey: true }), { type: "player", command: "stop" }],
    ["a plain digit", press("5"), null],
  ])("%s", (_name, event, action) => {
    expect(shortcutAction(event)).toEqual(action);
  });
});
