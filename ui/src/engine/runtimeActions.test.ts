import { beforeEach, describe, expect, it, vi } from "vitest";
import { changeBackendPort, clearModelMemory, INVALID_PORT_MESSAGE, type PortChangeContext } from "./runtimeActions";

function context(start: (port: number) => Promise<string>) {
  const log: unknown[] = [];
  const ctx: PortChangeContext = {
    client: {
      start: vi.fn(start),
      models: vi.fn(async () => [{ id: "kokoro", available: true }]),
      voiceList: vi.fn(async () => ({ voices: [{ id: "af_heart", engine: "kokoro" }], libraryNotice: null })),
    },
    onStatus: (text) => log.push(["status", text]),
    setRuntimeError: (message) => log.push(["error", message]),
    setBaseUrl: (url) => log.push(["url", url]),
    setEngines: (engines) => log.push(["engines", engines.length]),
    setVoiceList: (list) => log.push(["voices", list.voices.length]),
    retry: (operation) => operation(),
  };
  return { ctx, log };
}

beforeEach(() => localStorage.clear());

describe("changeBackendPort", () => {
  it("restarts the engine on a valid port and reloads the lists", async () => {
    const { ctx, log } = context(async (port) => `http://127.0.0.1:${port}`);
    await changeBackendPort(ctx, " 19123 ");
    expect(ctx.client.start).toHaveBeenCalledWith(19123);
    expect(localStorage.getItem("quenari.localApiPort")).toBe("19123");
    expect(log).toEqual([
      ["error", null],
      ["status", "Restarting local runtime..."],
      ["url", "http://127.0.0.1:19123"],
      ["engines", 1],
      ["voices", 1],
      ["status", "Ready"],
    ]);
  });

  it.each([
    ["an invalid port", "70000", [["error", INVALID_PORT_MESSAGE]]],
    [
      "a start the host refuses",
      "19124",
      [
        ["error", null],
        ["status", "Restarting local runtime..."],
        ["error", "No usable Quenari Python runtime was found."],
        ["status", "Runtime unavailable"],
      ],
    ],
  ])("reports %s", async (_name, value, expected) => {
    const { ctx, log } = context(() => Promise.reject("No usable Quenari Python runtime was found."));
    await changeBackendPort(ctx, value);
    expect(log).toEqual(expected);
  });
});

describe("clearModelMemory", () => {
  it.each([
    [() => Promise.resolve(), "Model memory cleared."],
    [() => Promise.reject(new Error("Engine busy.")), "Engine busy."],
    [() => Promise.reject("boom"), "Could not clear model memory."],
  ])("reports the outcome", async (unload, last) => {
    const statuses: string[] = [];
    await clearModelMemory({ unloadRuntime: unload }, (text) => statuses.push(text));
    expect(statuses).toEqual(["Clearing model memory...", last]);
  });
});
