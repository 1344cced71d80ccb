import { afterEach, describe, expect, it, vi } from "vitest";
import { currentWindowLabel, invoke, isDesktopApp, listen } from "./core";
import type { HostEvent, QuenariInternals } from "./internals";

function fakeInternals(label = "main") {
  const handlers = new Map<number, (event: HostEvent) => void>();
  let nextId = 1;
  const internals: QuenariInternals = {
    invoke: vi.fn(async (cmd: string) => {
      if (cmd === "fail") throw "Command fail not found";
      return { echoed: cmd };
    }),
    listen: vi.fn(async (_event: string, handler: (event: HostEvent) => void) => {
      const id = nextId++;
      handlers.set(id, handler);
      return id;
    }),
    unlisten: vi.fn(async (_event: string, id: number) => {
      handlers.delete(id);
    }),
    metadata: { currentWindow: { label } },
  };
  return { internals, handlers };
}

afterEach(() => {
  delete window.__QUENARI_INTERNALS__;
});

describe("host bridge", () => {
  it("knows whether it runs inside the desktop host", () => {
    expect(isDesktopApp()).toBe(false);
    expect(currentWindowLabel()).toBeNull();
    window.__QUENARI_INTERNALS__ = fakeInternals("select-read-notch").internals;
    expect(isDesktopApp()).toBe(true);
    expect(currentWindowLabel()).toBe("select-read-notch");
  });

  it("invokes host commands and passes refusals through unchanged", async () => {
    const { internals } = fakeInternals();
    window.__QUENARI_INTERNALS__ = internals;
    await expect(invoke("plugin:app|version")).resolves.toEqual({ echoed: "plugin:app|version" });
    expect(internals.invoke).toHaveBeenCalledWith("plugin:app|version", {});
    await expect(invoke("fail")).rejects.toBe("Command fail not found");
  });

  it("fails with a sentence outside the desktop host", async () => {
    await expect(invoke("anything")).rejects.toThrow(
      "The desktop host interface is not available in the browser preview.",
    );
  });

  it("listens to host events until the returned function is called", async () => {
    const { internals, handlers } = fakeInternals();
    window.__QUENARI_INTERNALS__ = internals;
    const seen: unknown[] = [];
    const unlisten = await listen<string>("quenari://navigate", (event) => seen.push(event.payload));
    handlers.forEach((handler, id) => handler({ event: "quenari://navigate", id, payload: "speech" }));
    unlisten();
    await Promise.resolve();
    expect(seen).toEqual(["speech"]);
    expect(handlers.size).toBe(0);
    expect(internals.unlisten).toHaveBeenCalledWith("quenari://navigate", 1);
  });
});
