import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { appSettingsKeys, defaultAppSettings, withParameterChange } from "../lib/appSettings";
import { LimitedStorage, withLimitedStorage } from "../test-support/limitedStorage";
import { useAppSettings } from "./useAppSettings";
import { storageKeys } from "../lib/storageKeys";

let store: LimitedStorage;
withLimitedStorage((fresh) => {
  store = fresh;
});

const stored = () => JSON.parse(store.getItem(storageKeys.appSettings)!);

describe("useAppSettings", () => {
  it("writes the complete default object on the first start", () => {
    renderHook(() => useAppSettings());
    expect(Object.keys(stored())).toEqual([...appSettingsKeys]);
    expect(stored()).toEqual(defaultAppSettings());
  });

  it("rewrites damaged values with their defaults and every change whole", () => {
    store.setItem(storageKeys.appSettings, JSON.stringify({ exportBitrateKbps: 200, targetLevel: "loud", lowerCaseEnabled: true }));
    const { result } = renderHook(() => useAppSettings());
    expect(stored()).toMatchObject({ exportBitrateKbps: 192, targetLevel: -24, lowerCaseEnabled: true });

    act(() => result.current.updateSettings({ selectedModel: "qwen3_tts" }));
    expect(result.current.settings.selectedSpeechModelVariant).toBe("qwen3_tts_8bit");
    expect(stored()).toMatchObject({ selectedModel: "qwen3_tts", selectedSpeechModelVariant: "qwen3_tts_8bit" });

    act(() => result.current.updateSettings({ selectedModel: "kokoro" }));
    expect(stored()).toMatchObject({ selectedModel: "kokoro", selectedSpeechModelVariant: "kokoro" });
  });

  it("keeps the tray's Select & Read speed across a restart", () => {
    const first = renderHook(() => useAppSettings());
    act(() =>
      first.result.current.updateSettings((current) => ({
        selectAndReadGenerationDefaultsByModel: withParameterChange(
          current.selectAndReadGenerationDefaultsByModel,
          "supertonic",
          "speed",
          2,
        ),
      })),
    );
    first.unmount();

    const restarted = renderHook(() => useAppSettings());
    expect(restarted.result.current.settings.selectAndReadGenerationDefaultsByModel.supertonic.speed).toBe(2);
    expect(stored().selectAndReadGenerationDefaultsByModel.supertonic.speed).toBe(2);
  });

  it("never overwrites stored settings it could not read", () => {
    const original = JSON.stringify({ selectedModel: "kokoro", targetLevel: -16 });
    store.setItem(storageKeys.appSettings, original);
    store.failReads = true;
    store.writes.length = 0;
    const { result } = renderHook(() => useAppSettings());
    act(() => result.current.updateSettings({ lowerCaseEnabled: true }));

    expect(result.current.settings.lowerCaseEnabled).toBe(true);
    expect(store.writes).toEqual([]);
    store.failReads = false;
    expect(store.getItem(storageKeys.appSettings)).toBe(original);
  });

  it("keeps its values in memory when the store is full", () => {
    store.capacity = 0;
    const { result } = renderHook(() => useAppSettings());
    act(() => result.current.updateSettings({ replacementRules: "AI => A I" }));
    expect(result.current.settings.replacementRules).toBe("AI => A I");
    expect(store.getItem(storageKeys.appSettings)).toBeNull();
  });
});
