// The studio's settings as state: read once at mount, written back whole after
// the first render and after every change.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  loadAppSettings,
  storeAppSettings,
  withConsistentVariants,
  type AppSettings,
} from "../lib/appSettings";

export type AppSettingsUpdate = Partial<AppSettings> | ((current: AppSettings) => Partial<AppSettings>);

export interface AppSettingsState {
  settings: AppSettings;
  updateSettings: (update: AppSettingsUpdate) => void;
}

export function useAppSettings(): AppSettingsState {
  const [loaded] = useState(loadAppSettings);
  const [settings, setSettings] = useState(loaded.settings);
  const warned = useRef(false);

  useEffect(() => {
    // When storage could not be read, what it holds is unknown: writing now
    // would replace the user's settings with defaults. The values live in
    // memory for this session instead.
    if (loaded.readFailed) {
      if (!warned.current) console.warn("[settings] Settings storage is unreadable; changes are kept for this session only.");
      warned.current = true;
      return;
    }
    storeAppSettings(settings);
  }, [loaded.readFailed, settings]);

  const updateSettings = useCallback((update: AppSettingsUpdate) => {
    setSettings((current) => {
      const patch = typeof update === "function" ? update(current) : update;
      return withConsistentVariants({ ...current, ...patch });
    });
  }, []);

  return { settings, updateSettings };
}
