// Recording a global shortcut from the keyboard: modifier keys are held and
// collected; the first other key makes the shortcut, written with its
// modifiers in the fixed order Ctrl, Alt, Shift, Win.

export type ShortcutModifier = "Ctrl" | "Alt" | "Shift" | "Win";
const MODIFIER_ORDER: readonly ShortcutModifier[] = ["Ctrl", "Alt", "Shift", "Win"];

export const DEFAULT_READ_SHORTCUT = "Ctrl+Alt+S";
export const DEFAULT_STOP_SHORTCUT = "Ctrl+Alt+W";
export const SHORTCUT_NEEDS_MODIFIER = "Use at least one modifier with a letter, number, F-key, or Space.";
export const SHORTCUTS_MUST_DIFFER = "Read and stop shortcuts must be different.";

export interface RecordedKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/** The modifiers a key stands for, or null for any other key. */
export function modifiersOfKey(key: string): ShortcutModifier[] | null {
  switch (key) {
    case "Control":
      return ["Ctrl"];
    case "Alt":
      return ["Alt"];
    case "Shift":
      return ["Shift"];
    case "Meta":
      return ["Win"];
    case "AltGraph":
      return ["Ctrl", "Alt"];
    default:
      return null;
  }
}

/** The shortcut key of a key press: a letter or main-row digit by its physical key, F1 to F12, or Space. */
export function shortcutKeyOf(event: Pick<RecordedKey, "key" | "code">): string | null {
  const letterOrDigit = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(event.code);
  if (letterOrDigit) return letterOrDigit[1] ?? letterOrDigit[2];
  if (/^F(?:[1-9]|1[0-2])$/i.test(event.key)) return event.key.toUpperCase();
  if (event.code === "Space") return "Space";
  return null;
}

export type RecordingStep =
  | { kind: "cancel" }
  | { kind: "modifier"; held: ShortcutModifier[] }
  | { kind: "error"; message: string }
  | { kind: "shortcut"; shortcut: string };

/** What a key-down does while recording, given the modifiers held and the other shortcut. */
export function recordKeyDown(event: RecordedKey, held: readonly ShortcutModifier[], otherShortcut: string): RecordingStep {
  if (event.key === "Escape") return { kind: "cancel" };
  const modifiers = modifiersOfKey(event.key);
  if (modifiers) return { kind: "modifier", held: [...new Set([...held, ...modifiers])] };
  const pressed = new Set<ShortcutModifier>(held);
  if (event.ctrlKey) pressed.add("Ctrl");
  if (event.altKey) pressed.add("Alt");
  if (event.shiftKey) pressed.add("Shift");
  if (event.metaKey) pressed.add("Win");
  const key = shortcutKeyOf(event);
  if (pressed.size === 0 || !key) return { kind: "error", message: SHORTCUT_NEEDS_MODIFIER };
  const shortcut = [...MODIFIER_ORDER.filter((modifier) => pressed.has(modifier)), key].join("+");
  if (shortcut === otherShortcut) return { kind: "error", message: SHORTCUTS_MUST_DIFFER };
  return { kind: "shortcut", shortcut };
}

/** Modifiers still held after a key-up. */
export function releaseKey(key: string, held: readonly ShortcutModifier[]): ShortcutModifier[] {
  const released = modifiersOfKey(key);
  return released ? held.filter((modifier) => !released.includes(modifier)) : [...held];
}
