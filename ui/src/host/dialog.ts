// Native file and message dialogs of the desktop host. Loaded on first use.
import { invoke } from "./core";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageKind = "info" | "warning" | "error";

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { options });
}

export async function message(text: string, options: MessageDialogOptions = {}): Promise<void> {
  await invoke("plugin:dialog|message", { message: text, buttons: "ok", ...options });
}

export function ask(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return invoke("plugin:dialog|message", { message: text, buttons: "yes-no", ...options });
}

export function confirm(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return invoke("plugin:dialog|message", { message: text, buttons: "ok-cancel", ...options });
}
