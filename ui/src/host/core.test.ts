import { afterEach, describe, expect, it } from "vitest";
import { currentWindowLabel, invoke, isDesktopApp, listen } from "./core";
import { installFakeHost } from "../test-support/fakeHost";

/** A host that answers the version query and refuses "fail" with its own text. */
function fakeHost(label = "main") {
  return installFakeHost(
    {
      "plugin:app|version": { echoed: "plugin:app|version" },
      fail: () => {
        throw "Command fail not found";
      },
    },
    label,
  );
}

afterEach(() => {
  delete window.__QUENARI_INTERNALS__;
});

describe("host bridge", () => {
  it("knows whether it runs inside the desktop host", () => {
    expect(isDesktopApp()).toBe(false);
    expect(currentWindowLabel()).toBeNull();
    fakeHost("select-read-notch");
    expect(isDesktopApp()).toBe(true);
    expect(currentWindowLabel()).toBe("select-read-notch");
  });

  it("invokes host commands and passes refusals through unchanged", async () => {
    const { internals } = fakeHost();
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
    const { internals, handlers } = fakeHost();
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
