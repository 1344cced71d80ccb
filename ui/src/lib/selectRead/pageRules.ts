// What the Select & Read page decides from its values: the shortcut status
// block, the title of an unavailable model, where the model picker opens and
// how the Try dialog's keyboard lights the shortcuts.
import type { HotkeyStatus } from "../../host/selectRead";

export interface ShortcutStatusBlock {
  online: boolean;
  title: string;
  line: string;
}

/** Only the read shortcut's registration decides; outside the desktop host nothing is checked. */
export function shortcutStatusBlock(
  enabled: boolean,
  status: HotkeyStatus | null,
  desktop: boolean,
  readShortcut: string,
  statusLine: string,
): ShortcutStatusBlock {
  if (!enabled) return { online: false, title: "Disabled", line: statusLine };
  if (status && !status.read_registered) {
    const reason = status.error || `${readShortcut} could not be registered.`;
    return { online: false, title: "Shortcut unavailable", line: `${reason} Choose another shortcut above.` };
  }
  if (!status && desktop) return { online: true, title: "Checking shortcut…", line: statusLine };
  return { online: true, title: "Ready", line: statusLine };
}

export function unavailableModelTitle(reason: string | null): string {
  return /could not verify|runtime|connection|unavailable/i.test(reason ?? "") ? "Model Unavailable" : "Model Not Downloaded";
}

/** The model picker's top-left corner: below the model card, kept inside the window. */
export function modelPickerPosition(card: { bottom: number; right: number }, window: { width: number; height: number }) {
  return {
    top: Math.max(24, Math.min(window.height - 650, card.bottom + 10)),
    left: Math.max(24, Math.min(window.width - 455, card.right - 430)),
  };
}

export const KEYBOARD_ROWS: readonly (readonly string[])[] = [
  ["Esc", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P"],
  ["Tab", "A", "S", "D", "F", "G", "H", "J", "K", "L"],
  ["Shift", "Z", "X", "C", "V", "B", "N", "M", "Backspace"],
  ["Ctrl", "Win", "Alt", "Space", "Alt", "Win", "←", "↓", "→"],
];

export type KeyRole = "read" | "stop" | "part" | null;

/** How a key cap of the Try dialog's keyboard is lit by the two shortcuts. */
export function keyRole(caption: string, readShortcut: string, stopShortcut: string): KeyRole {
  const read = readShortcut.split("+");
  const stop = stopShortcut.split("+");
  if (read.at(-1) === caption) return "read";
  if (stop.at(-1) === caption) return "stop";
  return read.includes(caption) || stop.includes(caption) ? "part" : null;
}
