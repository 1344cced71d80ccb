import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { appUpdateClient, type AppUpdateProgress } from "../../runtime/runtimeSetup";
import { installFakeHost } from "../../test-support/fakeHost";
import { useHostEvents, type HostEventTargets } from "./useHostEvents";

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

    const send = (payload: AppUpdateProgress) => {
      for (const handler of [...host.handlers.values()]) handler({ event: "quenari://app-update-progress", id: 1, payload });
    };
    const downloading = { phase: "downloading", label: "Downloading update...", progress: 40, downloadedBytes: 4, totalBytes: 10 };
    send(downloading);
    expect(t.updateProgress).toEqual(downloading);
    send({ phase: "cancelling", label: "Cancelling update download...", progress: 0, downloadedBytes: 0, totalBytes: null });
    expect(t.updateProgress).toEqual({ ...downloading, phase: "cancelling", label: "Cancelling update download..." });

    unmount();
    await act(async () => undefined);
    expect(host.handlers.size).toBe(0);
  });
});
