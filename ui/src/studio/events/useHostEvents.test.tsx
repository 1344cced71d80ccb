import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { localBackend } from "../../engine/localBackend";
import { appUpdateClient, type AppUpdateProgress } from "../../runtime/runtimeSetup";
import { installFakeHost } from "../../test-support/fakeHost";
import { ENGINE_STOPPED, useHostEvents, type HostEventTargets } from "./useHostEvents";

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__QUENARI_INTERNALS__;
});

function targets(): HostEventTargets & { updateProgress: AppUpdateProgress | null } {
  const state = {
    updateProgress: null as AppUpdateProgress | null,
    setActivePage: vi.fn(),
    openModelManager: vi.fn(),
    openSettings: vi.fn(),
    onStatus: vi.fn(),
    onShortcutConflict: vi.fn(),
    updateSettings: vi.fn(),
    readingDriver: null,
    setShuttingDown: vi.fn(),
    setInstallProgress: vi.fn(),
    setUpdateProgress: (update: (previous: AppUpdateProgress | null) => AppUpdateProgress | null) => {
      state.updateProgress = update(state.updateProgress);
    },
    setExportPath: vi.fn(),
  };
  return state;
}

describe("host events of the studio", () => {
  it("follows the update progress through the update client and lets it go on unmount", async () => {
    const host = installFakeHost({ select_and_read_hotkey_status: {} });
    const onProgress = vi.spyOn(appUpdateClient, "onProgress");
    const t = targets();
    const { unmount } = renderHook(() => useHostEvents(t, "key"));
    await act(async () => undefined);
    expect(onProgress).toHaveBeenCalledTimes(1);

    const send = (payload: AppUpdateProgress) => host.emit("quenari://app-update-progress", payload);
    const downloading = { phase: "downloading", label: "Downloading update...", progress: 40, downloadedBytes: 4, totalBytes: 10 };
    send(downloading);
    expect(t.updateProgress).toEqual(downloading);
    send({ phase: "cancelling", label: "Cancelling update download...", progress: 0, downloadedBytes: 0, totalBytes: null });
    expect(t.updateProgress).toEqual({ ...downloading, phase: "cancelling", label: "Cancelling update download..." });

    unmount();
    await act(async () => undefined);
    expect(host.handlers.size).toBe(0);
  });

  it("an engine that ended by itself is said on the status line, and the next call that needs it starts it", async () => {
    const host = installFakeHost({ select_and_read_hotkey_status: {} });
    const stopped = vi.spyOn(localBackend, "markEngineStopped").mockImplementation(() => undefined);
    const t = targets();
    renderHook(() => useHostEvents(t, "key"));
    await act(async () => undefined);
    act(() => host.emit("quenari://backend-exited", { port: 18766, status: "signal: 9" }));
    expect(t.onStatus).toHaveBeenLastCalledWith(ENGINE_STOPPED);
    expect(stopped).toHaveBeenCalledTimes(1);
  });
});
