// The saved voice designs kept in web storage, newest first.
import type { AudioItem } from "../../engine/types";
import { safeStorage } from "../../lib/safeStorage";
import { storageKeys } from "../../lib/storageKeys";

export interface SavedDesign {
  id: string;
  voiceId?: string;
  name: string;
  gender: "Male" | "Female";
  language: string;
  item: AudioItem;
}

export function readSavedDesigns(): SavedDesign[] {
  try {
    const parsed: unknown = JSON.parse(safeStorage.getItem(storageKeys.voiceDesignLibrary) ?? "[]");
    return Array.isArray(parsed) ? (parsed as SavedDesign[]) : [];
  } catch {
    return [];
  }
}

export function writeSavedDesigns(designs: readonly SavedDesign[]): void {
  safeStorage.setItem(storageKeys.voiceDesignLibrary, JSON.stringify(designs));
}

export const randomSuffix = () => Math.random().toString(36).slice(2, 7).padEnd(5, "0");
