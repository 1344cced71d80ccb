import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { localBackend } from "../../engine/localBackend";
import type { ModelLibrary } from "../../engine/modelLibrary";
import { installFakeHost } from "../../test-support/fakeHost";
import type { HistoryState } from "../history/useHistory";
import type { NavigationState } from "../navigation/useNavigation";
import type { RuntimeState } from "../runtime/useRuntimeState";
import { launchStatus, useSettingsActions, type SettingsActionInputs } from "./useSettingsActions";

function inputs(answer = true) {
  const navigation = {
    settingsOpen: true,
    modelManager: { open: false },
    setSettingsOpen: vi.fn(),
    setWelcomeOpen: vi.fn(),
    setTourActive: vi.fn(),
    setShortcutsOpen: vi.fn(),
    setResourceDialogOpen: vi.fn(),
    setVoicePicker: vi.fn(),
    closeModelManager: vi.fn(),
    setActivePage: vi.fn(),
  };
  const runtime = { setLaunchSettings: vi.fn(), setLaunchSettingsError: vi.fn() };
  const history = { clear: vi.fn(), forgetAudioPresence: vi.fn() };
  const library = { refreshStorageUsage: vi.fn(async () => {}), markAllNotDownloaded: vi.fn() };
  const value: SettingsActionInputs = {
    navigation: navigation as unknown as NavigationState,
    runtime: runtime as unknown as RuntimeState,
    history: history as unknown as HistoryState,
    library: library as unknown as ModelLibrary,
    records: [],
    voices: [],
    storageRoot: "/models",
    onStatus: vi.fn(),
    confirm: vi.fn(() => answer),
  };
  return { value, navigation, runtime, history, library };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__QUENARI_INTERNALS__;
});

describe("settings actions", () => {
  it("takes the launch flags from the host's answer, and keeps them when the host refuses", async () => {
    const host = installFakeHost({
      set_launch_window_mode: () => ({ startWithWindow: false, startAtLogin: true }),
      set_launch_at_login: () => {
        throw new Error("Autostart folder is read-only");
      },
    });
    const { value, runtime } = inputs();
    const { result } = renderHook(() => useSettingsActions(value));
    await act(async () => result.current.onStartWithWindowChange(false));
    expect(host.calls).toContainEqual(["set_launch_window_mode", { startWithWindow: false }]);
    expect(runtime.setLaunchSettings).toHaveBeenCalledWith({ startWithWindow: false, startAtLogin: true });
    expect(value.onStatus).toHaveBeenCalledWith(launchStatus.tray);

    await act(async () => result.current.onStartAtLoginChange(false));
    expect(runtime.setLaunchSettings).toHaveBeenCalledTimes(1);
    expect(runtime.setLaunchSettingsError).toHaveBeenLastCalledWith("Autostart folder is read-only");
  });

  it("clears the history at once when clearing all local data, even when the engine fails", async () => {
    vi.spyOn(localBackend, "clearGeneratedAudio").mockResolvedValue(4);
    vi.spyOn(localBackend, "clearModelCache").mockRejectedValue(new Error("Engine is not running"));
    const { value, history, library } = inputs();
    const { result } = renderHook(() => useSettingsActions(value));
    await act(async () => result.current.onClearAllLocalData());
    expect(history.clear).toHaveBeenCalled();
    expect(library.markAllNotDownloaded).not.toHaveBeenCalled();
    expect(value.onStatus).toHaveBeenLastCalledWith("Engine is not running");
  });

  it("reports what clearing everything removed, and does nothing when the question is refused", async () => {
    const audio = vi.spyOn(localBackend, "clearGeneratedAudio").mockResolvedValue(4);
    vi.spyOn(localBackend, "clearModelCache").mockResolvedValue(2);
    const accepted = inputs();
    const { result } = renderHook(() => useSettingsActions(accepted.value));
    await act(async () => result.current.onClearAllLocalData());
    expect(accepted.library.markAllNotDownloaded).toHaveBeenCalled();
    expect(accepted.value.onStatus).toHaveBeenLastCalledWith("Cleared history, 4 audio files, and 2 model cache items.");
    // What is known of the history's audio is forgotten: the entries are checked again.
    await act(async () => result.current.onClearGeneratedAudio());
    expect(accepted.history.forgetAudioPresence).toHaveBeenCalledTimes(2);

    const refused = inputs(false);
    const second = renderHook(() => useSettingsActions(refused.value));
    await act(async () => second.result.current.onClearAllLocalData());
    await act(async () => second.result.current.onClearGeneratedAudio());
    expect(refused.history.clear).not.toHaveBeenCalled();
    expect(refused.history.forgetAudioPresence).not.toHaveBeenCalled();
    expect(audio).toHaveBeenCalledTimes(2);
  });

  it("starts the tour after the welcome only until it is remembered as seen, and replays it from the settings", () => {
    const { value, navigation } = inputs();
    const { result } = renderHook(() => useSettingsActions(value));
    act(() => result.current.onCloseWelcome());
    expect(localStorage.getItem("quenari-welcome-seen")).toBe("true");
    expect(navigation.setTourActive).toHaveBeenCalledWith(true);

    act(() => result.current.onTourFinish(true));
    navigation.setTourActive.mockClear();
    act(() => result.current.onCloseWelcome());
    expect(navigation.setTourActive).not.toHaveBeenCalledWith(true);

    act(() => result.current.onTourFinish(false));
    expect(localStorage.getItem("quenari-feature-tour-seen")).toBeNull();
    act(() => result.current.onCloseWelcome());
    expect(navigation.setTourActive).toHaveBeenLastCalledWith(true);

    act(() => result.current.onTourFinish(true));
    act(() => result.current.onStartFeatureTour());
    expect(navigation.setSettingsOpen).toHaveBeenLastCalledWith(false);
    expect(navigation.setTourActive).toHaveBeenLastCalledWith(true);

    act(() => result.current.onResetWelcome());
    expect([localStorage.getItem("quenari-welcome-seen"), localStorage.getItem("quenari-feature-tour-seen")]).toEqual([null, null]);
    expect(navigation.setWelcomeOpen).toHaveBeenLastCalledWith(true);
  });
});
