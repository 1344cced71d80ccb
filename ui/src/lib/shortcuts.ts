// The studio's keyboard shortcuts: which action a key press asks for.
import type { PageId } from "./vocabulary";

export type ShortcutAction =
  | { type: "page"; page: PageId }
  | { type: "models" }
  | { type: "shortcuts" }
  | { type: "player"; command: "toggle" | "stop" };

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
}

/** Ctrl+1 to Ctrl+9, in order. */
export const digitPages: readonly PageId[] = [
  "speech",
  "select-read",
  "voice-design",
  "voice-changer",
  "audio-book",
  "conversations",
  "clone",
  "local-api",
  "history",
];

export function hasCommandModifier(event: Pick<KeyPress, "ctrlKey" | "metaKey">): boolean {
  return event.ctrlKey || event.metaKey;
}

/** Content-editable elements and form fields, where Space types a space. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const element = target as HTMLElement;
  if (element.isContentEditable) return true;
  return ["INPUT", "TEXTAREA", "SELECT"].includes(element.tagName);
}

export function shortcutAction(event: KeyPress): ShortcutAction | null {
  const key = event.key.toLowerCase();
  const command = hasCommandModifier(event);
  if (command && /^[1-9]$/.test(key)) return { type: "page", page: digitPages[Number(key) - 1] };
  if (command && key === "0") return { type: "page", page: "transcription" };
  if (command && event.shiftKey && key === "d") return { type: "page", page: "dubbing" };
  if (command && key === "m") return { type: "models" };
  if (command && event.shiftKey && key === "?") return { type: "shortcuts" };
  if (key === " " && !isEditableTarget(event.target)) return { type: "player", command: "toggle" };
  if (command && key === ".") return { type: "player", command: "stop" };
  return null;
}
