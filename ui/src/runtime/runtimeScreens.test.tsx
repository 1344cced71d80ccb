import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppUpdateDialogProps, NativeRuntimeDialogProps, RuntimeSettingsPanelProps, RuntimeSetupScreenProps } from "../studio/contract";
import { AppUpdateDialog } from "./AppUpdateDialog";
import { NativeRuntimeDialog } from "./NativeRuntimeDialog";
import { RuntimeSettingsPanel } from "./RuntimeSettingsPanel";
import { RuntimeSetupScreen } from "./RuntimeSetupScreen";
import { RuntimeDialogs } from "./RuntimeDialogs";
import type { RuntimeState } from "../studio/runtime/useRuntimeState";
import type { RuntimeSetupStatus } from "./runtimeSetup";
import { installFakeHost } from "../test-support/fakeHost";

const fresh: RuntimeSetupStatus = {
  installed: false,
  recommended: "cpu",
  payloadSizes: { cpu: 3_500_000, cuda: 3_500_000, rocm: 0, rocmRdna2: 0 },
};

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__QUENARI_INTERNALS__;
});

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("RuntimeSetupScreen", () => {
  const props = (change: Partial<RuntimeSetupScreenProps> = {}): RuntimeSetupScreenProps => ({
    status: fresh,
    selection: "cpu",
    busy: false,
    cancelling: false,
    error: null,
    progress: null,
    onSelectionChange: vi.fn(),
    onInstall: vi.fn(),
    onRefresh: vi.fn(),
    onCancel: vi.fn(),
    ...change,
  });

  it("offers the published choices with their sizes and installs the chosen one", () => {
    const p = props();
    render(<RuntimeSetupScreen {...p} />);
    expect((screen.getByRole("radio", { name: /AMD ROCm \(RX 6000\)/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("radio", { name: /^CPU/ }).textContent).toContain("Recommended");
    expect(screen.getByRole("radio", { name: /^CPU/ }).textContent).toContain("3 MB download");
    fireEvent.click(screen.getByRole("radio", { name: /NVIDIA CUDA/ }));
    expect(p.onSelectionChange).toHaveBeenCalledWith("cuda");
    fireEvent.click(button("Install Runtime"));
    expect(p.onInstall).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("button", { name: "Cancel Download" })).toBeNull();
  });

  it("while downloading shows the progress and offers only the cancel", () => {
    const p = props({ busy: true, progress: { phase: "downloading", label: "Downloading CPU runtime...", progress: 41.6, payload: "cpu" } });
    render(<RuntimeSetupScreen {...p} />);
    expect(screen.getByRole("status").textContent).toBe("Downloading CPU runtime...42%");
    expect(button("Install Runtime").disabled).toBe(true);
    expect(button("Refresh").disabled).toBe(true);
    fireEvent.click(button("Cancel Download"));
    expect(p.onCancel).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a failure report", "failed to download runtime manifest after 3 attempts\nInstaller log: /d/logs/runtime-install.log", "Runtime installation failed"],
    ["a cancelled download", "Download cancelled. You can resume it later.", null],
  ])("after %s offers Retry", (_name, error, panelTitle) => {
    render(<RuntimeSetupScreen {...props({ error })} />);
    expect(button("Retry")).toBeTruthy();
    if (panelTitle) {
      expect(screen.getByLabelText(panelTitle).textContent).toContain("Installer log: /d/logs/runtime-install.log");
    } else {
      expect(screen.getByRole("status").textContent).toBe(error);
      expect(document.querySelector(".error-notice")).toBeNull();
    }
  });

  it("moves the window from its card, but not from a failure report being read", () => {
    const host = installFakeHost();
    render(<RuntimeSetupScreen {...props({ error: "failed to create runtime directory\nInstaller log: /d/logs/runtime-install.log" })} />);
    fireEvent.mouseDown(document.querySelector(".error-notice summary")!, { button: 0, detail: 1 });
    expect(host.calls).toEqual([]);
    fireEvent.mouseDown(document.querySelector(".runtime-setup-card h1")!, { button: 0, detail: 1 });
    expect(host.calls).toEqual([["plugin:window|start_dragging", {}]]);
  });
});

describe("NativeRuntimeDialog", () => {
  const props = (change: Partial<NativeRuntimeDialogProps> = {}): NativeRuntimeDialogProps => ({
    status: { installed: true, recommended: "cuda", hasNativeRuntime: true, nativeRuntimeUpdateAvailable: true, nativeRuntimeVersion: "1.0.0", latestNativeRuntimeVersion: "1.1.0" },
    selection: "native-cuda",
    showOtherRuntimes: false,
    busy: false,
    cancelling: false,
    error: null,
    progress: null,
    onSelectionChange: vi.fn(),
    onShowOtherRuntimesChange: vi.fn(),
    onInstall: vi.fn(),
    onCancel: vi.fn(),
    onDismiss: vi.fn(),
    ...change,
  });

  it("offers the chosen runtime, the other runtimes on request, and Not Now", () => {
    const p = props();
    const view = render(<NativeRuntimeDialog {...p} />);
    expect(screen.getByRole("dialog", { name: "Update Native Runtime" })).toBeTruthy();
    expect(document.querySelector(".native-runtime-choice strong")?.textContent).toBe("Native NVIDIA CUDA");
    expect(document.querySelector(".native-runtime-versions")?.textContent).toBe("Installed1.0.0Available1.1.0");
    expect(screen.queryAllByRole("radio")).toEqual([]);
    fireEvent.click(button("Show other runtimes"));
    expect(p.onShowOtherRuntimesChange).toHaveBeenCalledWith(true);
    view.rerender(<NativeRuntimeDialog {...p} showOtherRuntimes />);
    fireEvent.click(screen.getByRole("radio", { name: /Compatibility CPU/ }));
    expect(p.onSelectionChange).toHaveBeenCalledWith("legacy-cpu");
    fireEvent.click(button("Install Runtime"));
    fireEvent.click(button("Not Now"));
    expect([p.onInstall, p.onDismiss].map((fn) => vi.mocked(fn).mock.calls.length)).toEqual([1, 1]);
  });

  it("restores a compatibility runtime under its own title, and cannot be dismissed while installing", () => {
    render(<NativeRuntimeDialog {...props({ selection: "legacy-cuda", busy: true })} />);
    expect(screen.getByRole("dialog", { name: "Restore Compatibility Runtime" })).toBeTruthy();
    expect(button("Restore Runtime").disabled).toBe(true);
    expect(button("Not Now").disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
  });
});

describe("AppUpdateDialog", () => {
  const props = (change: Partial<AppUpdateDialogProps> = {}): AppUpdateDialogProps => ({
    update: { version: "2.8.0", currentVersion: "2.7.5", body: "Faster start.\nNew voices.", date: "2025-06-01 9:05:00.0 +00:00:00" },
    installing: false,
    cancelling: false,
    progress: null,
    error: null,
    onInstall: vi.fn(),
    onCancel: vi.fn(),
    onLater: vi.fn(),
    ...change,
  });

  it("shows the notes and the publication day, and installs or waits", () => {
    const p = props();
    const view = render(<AppUpdateDialog {...p} />);
    expect(screen.getByRole("dialog", { name: "Quenari 2.8.0 is available" }).textContent).toContain("You have 2.7.5 · published 2025-06-01");
    expect(document.querySelector(".app-update-notes")?.textContent).toBe("Faster start.\nNew voices.");
    expect(screen.queryByRole("button", { name: "Cancel Download" })).toBeNull();
    fireEvent.click(button("Install Update"));
    fireEvent.click(button("Later"));
    expect([p.onInstall, p.onLater].map((fn) => vi.mocked(fn).mock.calls.length)).toEqual([1, 1]);

    const verifying = { phase: "downloading", label: "Verifying Quenari 2.8.0...", progress: 95, downloadedBytes: 9, totalBytes: 9 };
    view.rerender(<AppUpdateDialog {...p} progress={verifying} error="The update package signature does not verify." />);
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByLabelText("Update could not be completed")).toBeTruthy();
  });

  it.each([
    ["downloading", true, "Downloading update...50%2 MB of 4 MB"],
    ["installing", false, "Installing update...98%"],
  ])("while %s the cancel is offered: %s", (phase, cancellable, text) => {
    const progress = phase === "downloading"
      ? { phase, label: "Downloading update...", progress: 50, downloadedBytes: 2_000_000, totalBytes: 4_000_000 }
      : { phase, label: "Installing update...", progress: 98, downloadedBytes: 0, totalBytes: null };
    render(<AppUpdateDialog {...props({ installing: true, progress, update: { ...props().update, body: null } })} />);
    expect(screen.getByRole("status").textContent).toBe(text);
    expect(screen.queryByRole("button", { name: "Cancel Download" }) !== null).toBe(cancellable);
    expect(button("Installing...").disabled).toBe(true);
    expect(document.querySelector(".app-update-notes")?.textContent).toBe("No release notes were published for this version.");
  });
});

describe("RuntimeSettingsPanel", () => {
  const props = (change: Partial<RuntimeSettingsPanelProps> = {}): RuntimeSettingsPanelProps => ({
    runtimeSetupStatus: {
      installed: true,
      recommended: "cpu",
      hasNativeRuntime: true,
      nativeBackend: "cpu",
      hasCpu: true,
      hasLegacyCpu: true,
      hasRemovableLegacyCpu: true,
      hasLegacyCuda: false,
    },
    runtimeInstallBusy: false,
    runtimeInstallCancelling: false,
    runtimeInstallError: null,
    runtimeInstallProgress: null,
    devRuntimeSettings: { available: false, forceCpu: false },
    onInstallRuntime: vi.fn(),
    onDeleteLegacyRuntime: vi.fn(),
    onCancelRuntimeDownload: vi.fn(),
    onRefreshRuntimeStatus: vi.fn(async () => undefined),
    onDevForceCpuChange: vi.fn(),
    ...change,
  });

  it("removes an installed compatibility runtime after asking, and shows a refused removal as such", () => {
    const p = props();
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    const view = render(<RuntimeSettingsPanel {...p} />);
    fireEvent.click(button("Remove"));
    expect(p.onDeleteLegacyRuntime).not.toHaveBeenCalled();
    fireEvent.click(button("Remove"));
    expect(confirm).toHaveBeenCalledTimes(2);
    expect(p.onDeleteLegacyRuntime).toHaveBeenCalledWith("legacy-cpu");
    view.rerender(<RuntimeSettingsPanel {...p} runtimeInstallError="Refusing to delete a non-directory or linked runtime profile." />);
    expect(screen.getByLabelText("Runtime could not be removed")).toBeTruthy();
    fireEvent.click(button("Restore"));
    expect(p.onInstallRuntime).toHaveBeenCalledWith("legacy-cuda");
  });

  it("installs the native runtime chosen, and shows the developer switch only where it is available", () => {
    const p = props({ devRuntimeSettings: { available: true, forceCpu: false } });
    render(<RuntimeSettingsPanel {...p} />);
    fireEvent.change(screen.getByLabelText("Native runtime"), { target: { value: "native-cuda" } });
    fireEvent.click(button("Update Runtime"));
    expect(p.onInstallRuntime).toHaveBeenCalledWith("native-cuda");
    fireEvent.click(screen.getByRole("checkbox"));
    expect(p.onDevForceCpuChange).toHaveBeenCalledWith(true);
    cleanup();
    render(<RuntimeSettingsPanel {...props()} />);
    expect(screen.queryByRole("checkbox")).toBeNull();
  });
});

describe("RuntimeDialogs", () => {
  const runtime = (change: Partial<RuntimeState>): RuntimeState =>
    ({
      runtimeSetupStatus: { ...fresh, installed: true },
      nativeDialogOpen: true,
      nativeOfferWaits: false,
      runtimeSelection: "cpu",
      showOtherRuntimes: false,
      installBusy: false,
      installCancelling: false,
      installError: null,
      installProgress: null,
      updateDialogOpen: false,
      updateInfo: null,
      updateOfferWaits: false,
      setRuntimeSelection: vi.fn(),
      setShowOtherRuntimes: vi.fn(),
      installRuntimeAction: vi.fn(),
      cancelRuntimeDownloadAction: vi.fn(),
      dismissNativeDialog: vi.fn(),
      ...change,
    }) as unknown as RuntimeState;
  const offer = () => screen.queryByRole("dialog", { name: "Update Native Runtime" });

  it("holds an offer made after start-up while the user has a dialog open, and shows one asked for at once", async () => {
    const settings = document.createElement("div");
    settings.setAttribute("role", "dialog");
    settings.setAttribute("aria-modal", "true");
    document.body.append(settings);
    try {
      const { rerender } = render(<RuntimeDialogs runtime={runtime({ nativeOfferWaits: true })} />);
      expect(offer()).toBeNull();
      await act(async () => settings.remove());
      expect(offer()).not.toBeNull();

      document.body.append(settings);
      rerender(<RuntimeDialogs runtime={runtime({ nativeOfferWaits: false })} />);
      expect(offer()).not.toBeNull();
    } finally {
      settings.remove();
    }
  });
});
