import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ModelStorageMoveStatus, StorageUsage } from "../../engine/types";
import { localBackend } from "../../engine/localBackend";
import * as bridge from "../../host/bridge";
import { defaultAppSettings, type AppSettings } from "../../lib/appSettings";
import { modelFolderButtons, moveStatusLine } from "../../lib/settings/settingsDialog";
import type { SettingsDialogProps } from "../../studio/contract";
import { postProcessing, textOptions } from "../../studio/pageWiring";
import { SettingsDialog } from "./SettingsDialog";

function props(overrides: Partial<SettingsDialogProps> = {}, settings: Partial<AppSettings> = {}): SettingsDialogProps {
  const values = { ...defaultAppSettings(), ...settings };
  return {
    runtimeSetupStatus: null,
    runtimeInstallBusy: false,
    runtimeInstallCancelling: false,
    runtimeInstallError: null,
    runtimeInstallProgress: null,
    devRuntimeSettings: null,
    onInstallRuntime: vi.fn(),
    onDeleteLegacyRuntime: vi.fn(),
    onCancelRuntimeDownload: vi.fn(),
    onRefreshRuntimeStatus: vi.fn(async () => {}),
    onDevForceCpuChange: vi.fn(),
    selectedModel: "kokoro",
    onSelectedModelChange: vi.fn(),
    startWithWindow: true,
    onStartWithWindowChange: vi.fn(),
    startAtLogin: false,
    onStartAtLoginChange: vi.fn(),
    launchSettingsError: null,
    generationDefaultsByModel: {},
    onGenerationDefaultsChange: vi.fn(),
    autoPlayGeneratedAudio: true,
    onAutoPlayGeneratedAudioChange: vi.fn(),
    defaultExportFormat: "wav",
    onDefaultExportFormatChange: vi.fn(),
    exportBitrateKbps: 192,
    onExportBitrateChange: vi.fn(),
    showResourceMonitor: true,
    onShowResourceMonitorChange: vi.fn(),
    textOptions: { ...textOptions(values), onSettingChange: vi.fn() },
    postProcessing: { ...postProcessing(values), onSettingChange: vi.fn() },
    historyCount: 0,
    clonedVoiceCount: 0,
    modelStorageRoot: "/home/me/.local/share/quenari/models",
    defaultModelStorageRoot: "/home/me/.local/share/quenari/models",
    modelStorageIsCustom: false,
    modelStorageMoveStatus: null,
    storageUsage: null,
    storageUsageLoading: false,
    storageUsageError: null,
    installedModelCount: 0,
    totalModelCount: 0,
    downloadedModels: [],
    appUpdateInfo: null,
    appUpdateChecking: false,
    appUpdateInstalling: false,
    appUpdateCancelling: false,
    appUpdateProgress: null,
    appUpdateError: null,
    onModelStorageRootChange: vi.fn(async () => null),
    onResetModelStorageRoot: vi.fn(async () => null),
    onMoveExistingModels: vi.fn(),
    onRetryStorageUsage: vi.fn(),
    onClearHistory: vi.fn(),
    onClearGeneratedAudio: vi.fn(),
    onClearModelCache: vi.fn(),
    onClearAllLocalData: vi.fn(),
    onResetWelcome: vi.fn(),
    onStartFeatureTour: vi.fn(),
    onVoicesChanged: vi.fn(async () => {}),
    onCheckAppUpdate: vi.fn(),
    onInstallAppUpdate: vi.fn(),
    onCancelAppUpdate: vi.fn(),
    onOpenShortcuts: vi.fn(),
    onClose: vi.fn(),
    ...overrides,
  };
}

// Queries by text and label: role queries are slow over a dialog this size.
const button = (name: string) => screen.getByText(name, { selector: "button, button *" }).closest("button")!;
const tab = (name: string) => fireEvent.click(button(name));
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const usageValues = () => [...document.querySelectorAll(".settings-usage dd")].map((cell) => cell.textContent);

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("SettingsDialog general tab", () => {
  it("edits only the chosen engine's generation defaults, and resets an engine to its own defaults", () => {
    const p = props({ generationDefaultsByModel: { kokoro: { ...defaultAppSettings().generationDefaultsByModel.kokoro!, speed: 1.2 } } });
    render(<SettingsDialog {...p} />);
    const speed = field("Speed");
    expect(speed.value).toBe("1.2");
    fireEvent.change(speed, { target: { value: "1.4" } });
    expect(p.onGenerationDefaultsChange).toHaveBeenLastCalledWith("kokoro", { speed: 1.4 });

    fireEvent.change((screen.getByLabelText("Configure defaults for") as HTMLSelectElement), { target: { value: "qwen3_tts" } });
    expect(field("Top P")).toBeTruthy();
    fireEvent.click(button("Reset generation defaults"));
    expect(p.onGenerationDefaultsChange).toHaveBeenLastCalledWith(
      "qwen3_tts",
      expect.objectContaining({ topP: 1, repetitionPenalty: 1.05, temperature: 0.9 }),
    );
  });

  it("offers an engine outside the seven when it is the selected model", () => {
    render(<SettingsDialog {...props({ selectedModel: "vibevoice" })} />);
    const list = (screen.getByLabelText("Configure defaults for") as HTMLSelectElement);
    expect(list.value).toBe("vibevoice");
    expect(list.options).toHaveLength(8);
  });

  it("shows the silence rows only while silence removal is on, with the stored values", () => {
    const view = render(<SettingsDialog {...props()} />);
    expect(screen.queryByLabelText("DB Threshold")).toBeNull();
    view.rerender(<SettingsDialog {...props({}, { removeSilenceEnabled: true, silenceDbThreshold: -45, silenceLength: 0.6 })} />);
    expect((field("DB Threshold")).value).toBe("-45");
    expect(screen.getByText("-45.00")).toBeTruthy();
    expect((field("Silence Length")).value).toBe("0.6");
  });

  it("reports each text and post-processing switch and slider under its own setting", () => {
    const p = props({}, { lowerCaseEnabled: true, normalizeLoudnessEnabled: true, targetLevel: -16 });
    render(<SettingsDialog {...p} />);
    const switches = [
      ["Normalize spacing", p.textOptions, "normalizeWhitespaceEnabled"],
      ["Smart Numbers & Dates", p.textOptions, "convertNumbersToWordsEnabled"],
      ["Convert to lowercase", p.textOptions, "lowerCaseEnabled"],
      ["Fix initials", p.textOptions, "fixDotLettersEnabled"],
      ["Remove reference numbers", p.textOptions, "removeReferenceNumbersEnabled"],
      ["Remove silence", p.postProcessing, "removeSilenceEnabled"],
      ["Normalize loudness", p.postProcessing, "normalizeLoudnessEnabled"],
    ] as const;
    for (const [label, group, key] of switches) {
      const current = (group as unknown as Record<string, boolean>)[key];
      expect(screen.getByLabelText(label).getAttribute("aria-pressed"), label).toBe(String(current));
      fireEvent.click(screen.getByLabelText(label));
      expect(group.onSettingChange, label).toHaveBeenLastCalledWith(key, !current);
    }
    fireEvent.click(button("Simple"));
    expect(p.postProcessing.onSettingChange).toHaveBeenLastCalledWith("normalizationMethod", "peakNormalization");
    expect(screen.getByText("-16.00")).toBeTruthy();
    fireEvent.change(field("Target Level"), { target: { value: "-20" } });
    expect(p.postProcessing.onSettingChange).toHaveBeenLastCalledWith("targetLevel", -20);
  });

  it("reports launch choices and shows a failed save with the host's message", () => {
    const p = props({ launchSettingsError: "Autostart folder is read-only" });
    render(<SettingsDialog {...p} />);
    fireEvent.click(button("System Tray Minimized"));
    expect(p.onStartWithWindowChange).toHaveBeenCalledWith(false);
    fireEvent.click(screen.getByLabelText("Start Quenari when you sign in"));
    expect(p.onStartAtLoginChange).toHaveBeenCalledWith(true);
    expect(screen.getByText("Startup settings could not be saved")).toBeTruthy();
    expect(screen.getAllByText("Autostart folder is read-only").length).toBeGreaterThan(0);
  });
});

describe("SettingsDialog models and storage", () => {
  const running: ModelStorageMoveStatus = { id: "move-1", state: "running", progress: 40, current: 2, total: 5, moved: 0, skipped: 0, message: "Moving kokoro", error: null };

  it.each([
    ["default folder", "/data/models", false, null, { chooseDisabled: false, resetDisabled: false, moveDisabled: true }],
    ["custom folder", "/mnt/big/models", true, null, { chooseDisabled: false, resetDisabled: false, moveDisabled: false }],
    ["custom folder while moving", "/mnt/big/models", true, running, { chooseDisabled: true, resetDisabled: true, moveDisabled: true }],
    [
      "packaged app folder",
      "C:\\Users\\me\\AppData\\Local\\Packages\\Zazud.Quenari_x\\LocalCache\\Local\\Quenari\\models",
      true,
      null,
      { chooseDisabled: true, resetDisabled: false, moveDisabled: true },
    ],
  ] as const)("enables the folder buttons for a %s", (_name, root, custom, move, expected) => {
    expect(modelFolderButtons(root, custom, move)).toMatchObject(expected);
  });

  it.each([
    [running, "Moving kokoro 2/5 items."],
    [{ ...running, state: "completed", progress: 100, current: 5, moved: 4, skipped: 1, message: "Done" }, "Done 5/5 items. 4 moved, 1 skipped."],
    [{ ...running, state: "failed", error: "Disk full", total: 0 }, "Disk full"],
  ] as const)("describes a move as %#", (move, line) => {
    expect(moveStatusLine(move as ModelStorageMoveStatus)).toBe(line);
  });

  it("passes a chosen folder on, and ignores a cancelled chooser", async () => {
    const choose = vi.spyOn(bridge, "chooseFolderPath").mockResolvedValueOnce(null).mockResolvedValueOnce("/mnt/big/models");
    const p = props();
    render(<SettingsDialog {...p} />);
    tab("Models & Storage");
    fireEvent.click(button("Choose Folder"));
    await waitFor(() => expect(choose).toHaveBeenCalledTimes(1));
    fireEvent.click(button("Choose Folder"));
    await waitFor(() => expect(p.onModelStorageRootChange).toHaveBeenCalledWith("/mnt/big/models"));
    expect(p.onModelStorageRootChange).toHaveBeenCalledTimes(1);
  });

  it("keeps showing the engine's folder when it refuses a chosen one, and shows why until the next change", async () => {
    const refusal = "Choose a model folder inside your home folder, the Quenari data folder or a mounted drive (/media, /mnt).";
    vi.spyOn(bridge, "chooseFolderPath").mockResolvedValueOnce("/etc/models").mockResolvedValueOnce("/home/me/models");
    const p = props({ onModelStorageRootChange: vi.fn().mockResolvedValueOnce(refusal).mockResolvedValueOnce(null) });
    render(<SettingsDialog {...p} />);
    tab("Models & Storage");
    fireEvent.click(button("Choose Folder"));
    await waitFor(() => expect(screen.getByText("Model folder not changed")).toBeTruthy());
    expect(document.querySelector(".error-notice-text p")?.textContent).toBe(refusal);
    expect(field("Model storage location").value).toBe("/home/me/.local/share/quenari/models");

    fireEvent.click(button("Choose Folder"));
    await waitFor(() => expect(p.onModelStorageRootChange).toHaveBeenLastCalledWith("/home/me/models"));
    await waitFor(() => expect(screen.queryByText("Model folder not changed")).toBeNull());
  });

  it("shows the storage figures' loading, failure with retry, and keeps earlier figures over a later failure", () => {
    const usage: StorageUsage = { models_bytes: 2 * 1024 ** 3, generated_audio_bytes: 0, saved_voices_bytes: 0, total_bytes: 2 * 1024 ** 3 };
    const p = props({ storageUsageLoading: true });
    const view = render(<SettingsDialog {...p} />);
    tab("Models & Storage");
    expect(usageValues()).toEqual(Array(4).fill("Calculating..."));

    view.rerender(<SettingsDialog {...p} storageUsageLoading={false} storageUsageError="Permission denied" />);
    expect(usageValues()).toEqual(Array(4).fill("Unavailable"));
    expect(screen.getByText("Storage scan failed")).toBeTruthy();
    fireEvent.click(button("Retry Storage Scan"));
    expect(p.onRetryStorageUsage).toHaveBeenCalled();

    view.rerender(<SettingsDialog {...p} storageUsageLoading={false} storageUsage={usage} storageUsageError="Permission denied" />);
    expect(usageValues()[0]).toMatch(/^2(\.0)? GB$/);
    expect(screen.queryByText("Storage scan failed")).toBeNull();
  });
});

describe("SettingsDialog runtime and privacy", () => {
  it("refreshes the runtime status when the Runtime tab is chosen, and shows the runtime panel", async () => {
    let finish = () => {};
    const p = props({ onRefreshRuntimeStatus: vi.fn(() => new Promise<void>((resolve) => (finish = resolve))) });
    render(<SettingsDialog {...p} />);
    tab("Runtime");
    expect(p.onRefreshRuntimeStatus).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Refreshing runtime status...")).toBeTruthy();
    expect(screen.getByText("Reading the runtime status...")).toBeTruthy();
    await act(async () => finish());
    expect(screen.queryByText("Refreshing runtime status...")).toBeNull();
  });

  it("reports a one-voice backup in the singular, a restore after reloading voices, and a failure's message", async () => {
    vi.spyOn(bridge, "chooseVoiceBackupSavePath").mockResolvedValue("/home/me/voices.zip");
    vi.spyOn(bridge, "chooseVoiceBackupFile").mockResolvedValue("/home/me/voices.zip");
    vi.spyOn(localBackend, "exportVoiceBackup")
      .mockResolvedValueOnce({ voice_count: 1, path: "/home/me/voices.zip" })
      .mockRejectedValueOnce(new Error("No space left on device"));
    vi.spyOn(localBackend, "importVoiceBackup").mockResolvedValue(3);
    const p = props();
    render(<SettingsDialog {...p} />);
    tab("Data & Privacy");
    const exportButton = button("Export Backup");
    fireEvent.click(exportButton);
    await screen.findByText("Backed up 1 saved voice and Voice Manager metadata to /home/me/voices.zip.");
    fireEvent.click(button("Import Backup"));
    await screen.findByText("Restored 3 saved voices and available Voice Manager metadata.");
    expect(p.onVoicesChanged).toHaveBeenCalled();
    fireEvent.click(exportButton);
    await screen.findByText("No space left on device");
  });
});
