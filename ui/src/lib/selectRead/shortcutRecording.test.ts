import { describe, expect, it } from "vitest";
import { recordKeyDown, releaseKey, SHORTCUT_NEEDS_MODIFIER, SHORTCUTS_MUST_DIFFER, type RecordedKey, type ShortcutModifier } from "./shortcutRecording";

const press = (key: string, code: string, flags: Partial<RecordedKey> = {}): RecordedKey => ({
  key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...flags,
});

/** Presses the keys in order, as a recording does, and answers the last step. */
function record(keys: RecordedKey[], other = "Ctrl+Alt+W") {
  let held: ShortcutModifier[] = [];
  let step = recordKeyDown(keys[0], held, other);
  for (const key of keys) {
    step = recordKeyDown(key, held, other);
    if (step.kind === "modifier") held = step.held;
  }
  return step;
}

describe("recording a shortcut", () => {
  it.each([
    ["Ctrl, Alt, S", [press("Control", "ControlLeft"), press("Alt", "AltLeft"), press("s", "KeyS")], { kind: "shortcut", shortcut: "Ctrl+Alt+S" }],
    ["S alone", [press("s", "KeyS")], { kind: "error", message: SHORTCUT_NEEDS_MODIFIER }],
    ["AltGr and Q", [press("AltGraph", "AltRight"), press("@", "KeyQ")], { kind: "shortcut", shortcut: "Ctrl+Alt+Q" }],
    ["Win, Shift, F12", [press("Meta", "MetaLeft"), press("Shift", "ShiftLeft"), press("F12", "F12")], { kind: "shortcut", shortcut: "Shift+Win+F12" }],
    ["a layout's letter by its physical key", [press("z", "KeyY", { ctrlKey: true })], { kind: "shortcut", shortcut: "Ctrl+Y" }],
    ["Ctrl and a main-row digit", [press("&", "Digit1", { ctrlKey: true })], { kind: "shortcut", shortcut: "Ctrl+1" }],
    ["Ctrl and Space", [press(" ", "Space", { ctrlKey: true })], { kind: "shortcut", shortcut: "Ctrl+Space" }],
    ["Ctrl and a keypad digit", [press("1", "Numpad1", { ctrlKey: true })], { kind: "error", message: SHORTCUT_NEEDS_MODIFIER }],
    ["Ctrl and F13", [press("F13", "F13", { ctrlKey: true })], { kind: "error", message: SHORTCUT_NEEDS_MODIFIER }],
    ["Ctrl and an arrow", [press("ArrowLeft", "ArrowLeft", { ctrlKey: true })], { kind: "error", message: SHORTCUT_NEEDS_MODIFIER }],
    ["the other shortcut", [press("w", "KeyW", { ctrlKey: true, altKey: true })], { kind: "error", message: SHORTCUTS_MUST_DIFFER }],
    ["Escape", [press("Control", "ControlLeft"), press("Escape", "Escape")], { kind: "cancel" }],
  ])("%s", (_name, keys, expected) => {
    expect(record(keys)).toEqual(expected);
  });

  it("lets go of modifiers on key-up, AltGr of both", () => {
    expect(releaseKey("AltGraph", ["Ctrl", "Alt", "Shift"])).toEqual(["Shift"]);
    expect(releaseKey("Control", ["Ctrl", "Alt"])).toEqual(["Alt"]);
    expect(releaseKey("s", ["Ctrl"])).toEqual(["Ctrl"]);
  });
});
