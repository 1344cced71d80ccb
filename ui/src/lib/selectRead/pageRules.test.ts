import { describe, expect, it } from "vitest";
import { keyRole, modelPickerPosition, shortcutStatusBlock, unavailableModelTitle } from "./pageRules";

describe("the shortcut status block", () => {
  const registered = { read_registered: true, stop_registered: true, error: null };
  it.each([
    ["disabled", false, registered, true, { online: false, title: "Disabled", line: "status" }],
    ["read taken, with the host's text", true, { read_registered: false, stop_registered: true, error: "Ctrl+Alt+S is already registered by another application." }, true,
      { online: false, title: "Shortcut unavailable", line: "Ctrl+Alt+S is already registered by another application. Choose another shortcut above." }],
    ["read taken, no text", true, { read_registered: false, stop_registered: true, error: null }, true,
      { online: false, title: "Shortcut unavailable", line: "Ctrl+Alt+S could not be registered. Choose another shortcut above." }],
    ["only stop taken", true, { read_registered: true, stop_registered: false, error: "Ctrl+Alt+W is already registered by another application." }, true, { online: true, title: "Ready", line: "status" }],
    ["not answered yet", true, null, true, { online: true, title: "Checking shortcut…", line: "status" }],
    ["outside the desktop app", true, null, false, { online: true, title: "Ready", line: "status" }],
  ])("%s", (_name, enabled, status, desktop, expected) => {
    expect(shortcutStatusBlock(enabled, status, desktop, "Ctrl+Alt+S", "status")).toEqual(expected);
  });
});

describe("page rules", () => {
  it.each([
    ["Could not verify this model with the local runtime: boom", "Model Unavailable"],
    ["Lost connection", "Model Unavailable"],
    ["Kokoro files are missing.", "Model Not Downloaded"],
    [null, "Model Not Downloaded"],
  ])("an unavailable model with reason %j is titled %j", (reason, title) => {
    expect(unavailableModelTitle(reason)).toBe(title);
  });

  it("opens the model picker below the card, kept inside the window", () => {
    expect(modelPickerPosition({ bottom: 200, right: 900 }, { width: 1400, height: 1000 })).toEqual({ top: 210, left: 470 });
    expect(modelPickerPosition({ bottom: 600, right: 300 }, { width: 1000, height: 800 })).toEqual({ top: 150, left: 24 });
  });

  it.each([
    ["S", "read"],
    ["W", "stop"],
    ["Ctrl", "part"],
    ["Alt", "part"],
    ["Q", null],
  ])("key %s on the Try keyboard is %s", (caption, role) => {
    expect(keyRole(caption, "Ctrl+Alt+S", "Ctrl+Alt+W")).toBe(role);
  });
});
