import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { storageKeys } from "../../lib/storageKeys";
import type { RuntimeSetupStatus } from "../../runtime/runtimeSetup";
import { installFakeHost, type FakeHost, type FakeHostAnswers } from "../../test-support/fakeHost";
import { useMountedRef } from "../stateHelpers";
import {
  INSTALL_INCOMPLETE,
  INSTALL_PAST_CANCEL,
  UPDATE_PAST_CANCEL,
  useRuntimeState,
  type RuntimeHooks,
} from "./useRuntimeState";

const installed: RuntimeSetupStatus = { installed: true, recommended: "cuda", nativeBackend: "cuda", hasNativeRuntime: true };
const update = { version: "2.8.0", currentVersion: "2.7.5", body: "Faster start.", date: "2025-06-01 9:05:00.0 +00:00:00" };

let host: FakeHost;
let hooks: { [K in keyof RuntimeHooks]: Mock<RuntimeHooks[K]> };
const statuses: string[] = [];

function renderRuntime(answers: FakeHostAnswers) {
  host = installFakeHost({
    dev_runtime_settings: { available: false, forceCpu: false },
    get_launch_settings: { startWithWindow: true, startAtLogin: false },
    ...answers,
  });
  return renderHook(() => useRuntimeState(useMountedRef(), hooks));
}

const called = (name: string) => host.calls.filter(([command]) => command === name);

beforeEach(() => {
  statuses.length = 0;
  hooks = {
    onStatus: vi.fn((text: string) => {
      statuses.push(text);
    }),
    restartStartup: vi.fn(),
    setStartupComplete: vi.fn(),
    reloadWindow: vi.fn(),
  };
});

afterEach(() => {
  delete window.__QUENARI_INTERNALS__;
  localStorage.clear();
});

describe("installing a runtime", () => {
  it("from the set-up screen stores the new status and starts the studio again", async () => {
    let finish!: (status: RuntimeSetupStatus) => void;
    const view = renderRuntime({ install_runtime: () => new Promise((resolve) => (finish = resolve)) });
    act(() => view.result.current.requireSetup("cpu"));
    let install!: Promise<void>;
    act(() => {
      install = view.result.current.installRuntimeAction();
    });
    expect(called("install_runtime")).toEqual([["install_runtime", { selection: "cpu" }]]);
    expect(view.result.current.installProgress).toEqual({ phase: "downloading", label: "Preparing runtime download...", progress: 0 });
    expect(view.result.current.installBusy).toBe(true);
    await act(async () => {
      finish(installed);
      await install;
    });
    expect(statuses).toEqual(["Installing local runtime..."]);
    const state = view.result.current;
    expect([state.runtimeSetupStatus, state.setupRequired, state.installBusy, state.installProgress]).toEqual([installed, false, false, null]);
    expect(hooks.setStartupComplete).toHaveBeenCalledWith(false);
    expect(hooks.restartStartup).toHaveBeenCalledTimes(1);
    expect(called("stop_backend")).toEqual([]);
  });

  it("from the native-runtime dialog stops the engine and reloads, forgetting the dismissal", async () => {
    localStorage.setItem(storageKeys.nativeRuntimeUpgradeDismissed, "true");
    localStorage.setItem(storageKeys.nativeRuntimeUpgradeDismissedVersion, "1.0.0");
    const view = renderRuntime({ install_runtime: installed });
    act(() => view.result.current.offerNativeUpgrade("native-cuda"));
    expect(view.result.current.nativeDialogOpen).toBe(true);
    await act(() => view.result.current.installRuntimeAction("native-cuda", true));
    expect(statuses.at(-1)).toBe("Updated CUDA backend. Restarting local runtime...");
    expect(called("stop_backend")).toHaveLength(1);
    expect(hooks.reloadWindow).toHaveBeenCalledTimes(1);
    expect(hooks.restartStartup).not.toHaveBeenCalled();
    expect(view.result.current.nativeDialogOpen).toBe(false);
    expect(localStorage.getItem(storageKeys.nativeRuntimeUpgradeDismissed)).toBeNull();
    expect(localStorage.getItem(storageKeys.nativeRuntimeUpgradeDismissedVersion)).toBeNull();
  });

  it.each([
    ["an answer that is not installed", () => ({ installed: false, recommended: "cpu" }), INSTALL_INCOMPLETE],
    ["a cancelled download", () => Promise.reject("Runtime download cancelled."), "Download cancelled. You can resume it later."],
    ["a failure report", () => Promise.reject("failed to download\nInstaller log: /d/logs/runtime-install.log"), "failed to download\nInstaller log: /d/logs/runtime-install.log"],
  ])("ends with an error after %s", async (_name, answer, error) => {
    const view = renderRuntime({ install_runtime: answer });
    await act(() => view.result.current.installRuntimeAction("cpu"));
    expect(view.result.current.installError).toBe(error);
    expect(view.result.current.installBusy).toBe(false);
    expect(hooks.restartStartup).not.toHaveBeenCalled();
  });

  it("cancels only while installing, and says so when the download had already finished", async () => {
    let finish!: (status: RuntimeSetupStatus) => void;
    const view = renderRuntime({
      install_runtime: () => new Promise((resolve) => (finish = resolve)),
      cancel_runtime_install: false,
    });
    await act(() => view.result.current.cancelRuntimeDownloadAction());
    expect(called("cancel_runtime_install")).toEqual([]);

    let install!: Promise<void>;
    act(() => {
      install = view.result.current.installRuntimeAction("cpu");
    });
    await act(() => view.result.current.cancelRuntimeDownloadAction());
    expect(called("cancel_runtime_install")).toHaveLength(1);
    expect(view.result.current.installError).toBe(INSTALL_PAST_CANCEL);
    expect(view.result.current.installCancelling).toBe(false);
    await act(async () => {
      finish(installed);
      await install;
    });
  });
});

describe("removing an older runtime", () => {
  it("stores the new status, stops the engine ignoring its failure, and reloads", async () => {
    const after = { ...installed, hasLegacyCpu: false };
    const view = renderRuntime({ delete_legacy_runtime: after, stop_backend: () => Promise.reject("not running") });
    await act(() => view.result.current.deleteLegacyRuntimeAction("legacy-cpu"));
    expect(called("delete_legacy_runtime")).toEqual([["delete_legacy_runtime", { selection: "legacy-cpu" }]]);
    expect(view.result.current.runtimeSetupStatus).toEqual(after);
    expect(hooks.reloadWindow).toHaveBeenCalledTimes(1);
    expect([view.result.current.installBusy, view.result.current.installProgress]).toEqual([false, null]);
  });

  it("shows a refused removal and reloads nothing", async () => {
    const report = "Older runtime was not found: /d/py/c.legacy\nInstaller log: /d/logs/runtime-install.log";
    const view = renderRuntime({ delete_legacy_runtime: () => Promise.reject(report) });
    await act(() => view.result.current.deleteLegacyRuntimeAction("legacy-cpu"));
    expect(view.result.current.installError).toBe(report);
    expect(hooks.reloadWindow).not.toHaveBeenCalled();
  });
});

describe("app updates", () => {
  it.each([
    [true, []],
    [false, ["Checking for updates...", "Quenari 2.8.0 is available."]],
  ])("a check (silent %s) opens the update dialog when one is published", async (silent, expected) => {
    const view = renderRuntime({ check_app_update: update });
    await act(() => view.result.current.checkForAppUpdate(silent));
    expect(view.result.current.updateInfo).toEqual(update);
    expect(view.result.current.updateDialogOpen).toBe(true);
    expect(statuses).toEqual(expected);
  });

  it("installs: the progress is seeded, and a success says the app restarts", async () => {
    let finish!: (answer: null) => void;
    const view = renderRuntime({ install_app_update: () => new Promise((resolve) => (finish = resolve)) });
    let install!: Promise<void>;
    act(() => {
      install = view.result.current.installAppUpdateAction();
    });
    expect(view.result.current.updateProgress).toEqual({ phase: "downloading", label: "Preparing update...", progress: 0, downloadedBytes: 0, totalBytes: null });
    expect(view.result.current.updateInstalling).toBe(true);
    await act(async () => {
      finish(null);
      await install;
    });
    expect(statuses).toEqual(["Installing Quenari update...", "Update installed. Restarting Quenari..."]);
    expect(view.result.current.updateInstalling).toBe(false);
  });

  it.each([
    ["a cancel clears the progress without an error", "Update download cancelled.", null, null],
    ["a refused signature is the update error", "The update package signature does not verify.", "The update package signature does not verify.", "kept"],
  ])("%s", async (_name, message, error, progress) => {
    const view = renderRuntime({ install_app_update: () => Promise.reject(message) });
    await act(() => view.result.current.installAppUpdateAction());
    expect(view.result.current.updateError).toBe(error);
    expect(view.result.current.updateProgress === null ? null : "kept").toBe(progress);
    expect(statuses.at(-1)).toBe(message);
  });

  it("a cancel the host refuses says the installation has started", async () => {
    const view = renderRuntime({ cancel_app_update: false });
    await act(() => view.result.current.cancelAppUpdateAction());
    expect(view.result.current.updateError).toBe(UPDATE_PAST_CANCEL);
    expect(view.result.current.updateCancelling).toBe(false);
  });
});
