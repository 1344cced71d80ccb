// Select & Read's host commands: the selection capture, the overlay's status
// and window, the global shortcuts and the tray texts. Callers check for the
// desktop host first; outside it these reject with the core's sentence.
import { invoke, listen, type UnlistenFn } from "./core";

/** What the overlay shows; `phase` "hidden" hides it. */
export interface NotchStatus {
  phase: string;
  label: string;
  progress: number;
  queueCount: number;
}

export const HIDDEN_NOTCH: NotchStatus = { phase: "hidden", label: "", progress: 0, queueCount: 0 };

export interface HotkeyStatus {
  read_registered: boolean;
  stop_registered: boolean;
  error: string | null;
}

export interface SelectReadTrayTexts {
  enabled: boolean;
  model: string;
  voice: string;
  language: string;
  speed: number;
  runtime: string;
  readShortcut: string;
  stopShortcut: string;
}

export function captureSelectedText(sourceWindow?: number): Promise<string> {
  return invoke<string>("capture_selected_text", sourceWindow === undefined ? {} : { sourceWindow });
}

export function setSelectReadNotch(status: NotchStatus): Promise<NotchStatus> {
  return invoke("set_select_read_notch", { ...status });
}

export function getSelectReadNotch(): Promise<NotchStatus> {
  return invoke("get_select_read_notch");
}

export function moveSelectReadNotch(x: number, persist: boolean): Promise<number> {
  return invoke("move_select_read_notch", { x, persist });
}

/** The host sends the overlay window every status it stores, before it shows the window. */
export const NOTCH_STATUS_EVENT = "quenari://select-read-notch";

export function onSelectReadNotchStatus(handler: (status: NotchStatus) => void): Promise<UnlistenFn> {
  return listen<NotchStatus>(NOTCH_STATUS_EVENT, (event) => handler(event.payload));
}

export function cancelSelectReadNotch(): Promise<NotchStatus> {
  return invoke("cancel_select_read_notch");
}

/** This window's outer left-top corner and scale factor (physical pixels). */
export async function currentWindowPlacement(): Promise<{ x: number; scale: number }> {
  const [position, scale] = await Promise.all([
    invoke<{ x: number; y: number }>("plugin:window|outer_position"),
    invoke<number>("plugin:window|scale_factor"),
  ]);
  return { x: position.x, scale };
}

export function setSelectAndReadEnabled(enabled: boolean): Promise<boolean> {
  return invoke("set_select_and_read_enabled", { enabled });
}

export function setSelectAndReadShortcuts(readShortcut: string, stopShortcut: string): Promise<null> {
  return invoke("set_select_and_read_shortcuts", { readShortcut, stopShortcut });
}

export function selectAndReadHotkeyStatus(): Promise<HotkeyStatus> {
  return invoke("select_and_read_hotkey_status");
}

/** The host sends the shortcuts' status after every registration attempt, the only time it changes. */
export const HOTKEY_STATUS_EVENT = "quenari://select-read-shortcut-status";

export function onSelectAndReadHotkeyStatus(handler: (status: HotkeyStatus) => void): Promise<UnlistenFn> {
  return listen<HotkeyStatus>(HOTKEY_STATUS_EVENT, (event) => handler(event.payload));
}

export function updateSelectAndReadTray(texts: SelectReadTrayTexts): Promise<null> {
  return invoke("update_select_and_read_tray", { ...texts });
}
