import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadedModelRecord, NativeVariantRecord } from "../engine/modelDownloads";
import type { RuntimeSetupStatus } from "../runtime/runtimeSetup";
import type { ModelManagerDialogProps } from "../studio/contract";
import { ModelManagerDialog } from "./ModelManagerDialog";

const MIB = 1024 * 1024;

function record(modelKey: string, fields: Partial<DownloadedModelRecord> = {}): DownloadedModelRecord {
  return {
    modelKey,
    displayName: modelKey,
    status: "not_downloaded",
    downloadProgress: 0,
    bytesDownloaded: 0,
    totalBytes: null,
    downloadedAt: null,
    modelId: "",
    localPath: null,
    error: null,
    runtimeFormat: null,
    fallbackAvailable: false,
    quantization: null,
    ...fields,
  };
}

function item(fields: Partial<NativeVariantRecord>): NativeVariantRecord {
  return { status: "not_downloaded", downloadProgress: 0, bytesDownloaded: 0, totalBytes: null, localPath: null, error: null, runtimeFormat: null, ...fields };
}

const olderFilesOnly = (key: string) => record(key, { status: "downloaded", runtimeFormat: "legacy", totalBytes: 4000 * MIB });

function renderManager(overrides: Partial<ModelManagerDialogProps> = {}) {
  const props: ModelManagerDialogProps = {
    models: [],
    selectedModel: "kokoro",
    voices: [],
    downloadedModels: [],
    resources: null,
    storageRoot: "/data/models",
    nativeRuntimeEnabled: false,
    nativeTranscriptionEnabled: false,
    runtimeSetupStatus: null,
    onRestoreCompatibilityRuntime: vi.fn(),
    onSelect: vi.fn(),
    onDownload: vi.fn(),
    onCancelDownload: vi.fn(),
    onDelete: vi.fn(),
    onDeleteOlder: vi.fn(),
    onClose: vi.fn(),
    ...overrides,
  };
  const view = render(<ModelManagerDialog {...props} />);
  return { props, rerender: (next: Partial<ModelManagerDialogProps>) => view.rerender(<ModelManagerDialog {...props} {...next} />) };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const rowOf = (name: string) => screen.getByText(name, { selector: "strong" }).closest("button") as HTMLElement;
const storageValue = (term: string) => screen.getByText(term, { selector: "dt" }).nextElementSibling?.textContent;

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("model list", () => {
  it.each([
    ["not downloaded: estimate and a chevron", record("kokoro"), "314 MB · 82M", null],
    ["downloading: estimate and a ring at the record's percent", record("kokoro", { status: "downloading", downloadProgress: 50 }), "314 MB · 82M", 28.275],
    ["downloaded: the catalogue's size and a check", record("kokoro", { status: "downloaded", totalBytes: 300 * MIB }), "314 MB · 82M", null],
    ["failed: estimate again", record("kokoro", { status: "failed", error: "boom" }), "314 MB · 82M", null],
  ])("%s", (_name, kokoro, summaryStart, ringOffset) => {
    renderManager({ downloadedModels: [kokoro] });
    const row = rowOf("Kokoro");
    expect(row.textContent).toContain(`${summaryStart} · 8 languages · Balanced`);
    expect(within(row).queryByLabelText("Downloaded") !== null).toBe(kokoro.status === "downloaded");
    const ring = within(row).queryByRole("img", { name: "Downloading model" });
    if (ringOffset === null) expect(ring).toBeNull();
    else expect(Number(ring?.querySelector(".progress-ring-value")?.getAttribute("stroke-dashoffset"))).toBeCloseTo(ringOffset);
  });

  it("always lists Chatterbox Turbo, even with no record that would list it", () => {
    renderManager({ downloadedModels: [] });
    expect(rowOf("Chatterbox Turbo")).toBeTruthy();
    expect(screen.queryByText("Pocket TTS French", { exact: false })).toBeNull();
  });

  it("a sized entry opens its size list and a size opens the detail view on it", () => {
    const { props } = renderManager({ nativeRuntimeEnabled: true });
    const row = rowOf("VibeVoice 1.5B");
    expect(row.textContent).toContain("2 model sizes");
    fireEvent.click(row);
    fireEvent.click(screen.getByText("Medium", { selector: "strong" }));
    expect(screen.getByRole("heading", { level: 3 }).textContent).toBe("VibeVoice 1.5BMedium");
    expect(JSON.parse(localStorage.getItem("quenari.nativeModelVariants") ?? "{}")).toEqual({ vibevoice: "q8_0" });
    fireEvent.click(button("Back to models"));
    expect(screen.getByText("Model Manager")).toBeTruthy();
    fireEvent.click(button("Close model manager"));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});

describe("detail view", () => {
  it("opens on the given model and size", () => {
    renderManager({ initialModelKey: "vibevoice", initialNativeVariantId: "q8_0", nativeRuntimeEnabled: true });
    expect(screen.getByRole("heading", { level: 3 }).textContent).toBe("VibeVoice 1.5BMedium");
    expect(screen.getByText(/^3\.0 GB · /)).toBeTruthy();
  });

  it("offers the faster model over older files and passes the replace choice", () => {
    const { props } = renderManager({ initialModelKey: "qwen3_tts", nativeRuntimeEnabled: true, downloadedModels: [olderFilesOnly("qwen3_tts")] });
    expect(screen.getByText("A faster model is available")).toBeTruthy();
    const box = screen.getByRole("checkbox") as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(button("Download Faster Model"));
    expect(props.onDownload).toHaveBeenLastCalledWith("qwen3_tts", true, "bf16");
  });

  it("Kokoro over older files offers the native model without a card and keeps the older files", () => {
    const { props } = renderManager({ initialModelKey: "kokoro", nativeRuntimeEnabled: true, downloadedModels: [olderFilesOnly("kokoro")] });
    expect(screen.queryByText("A faster model is available")).toBeNull();
    fireEvent.click(button("Download Native Model"));
    expect(props.onDownload).toHaveBeenLastCalledWith("kokoro", false, undefined);
  });

  it.each([
    ["a status with no legacy runtime", { hasLegacyRuntime: false }, "Older runtime needed", true],
    ["a status with the legacy runtime", { hasLegacyRuntime: true }, "Ready", false],
    ["no status yet", null, "Ready", false],
  ])("downloaded Chatterbox Turbo with %s", (_name, status, storageText, blocked) => {
    const { props } = renderManager({
      initialModelKey: "chatterbox",
      runtimeSetupStatus: status as RuntimeSetupStatus | null,
      downloadedModels: [record("chatterbox", { status: "downloaded", totalBytes: 2867 * MIB })],
    });
    expect(storageValue("Status")).toBe(storageText);
    expect((button("Use Model") as HTMLButtonElement).disabled).toBe(blocked);
    if (blocked) {
      fireEvent.click(button("Restore Older Runtime"));
      expect(props.onRestoreCompatibilityRuntime).toHaveBeenCalledTimes(1);
    } else {
      fireEvent.click(button("Use Model"));
      expect(props.onSelect).toHaveBeenCalledWith("chatterbox");
      expect(props.onClose).toHaveBeenCalledTimes(1);
    }
  });

  it.each([
    [
      "the record without a total",
      record("kokoro", { status: "downloading", downloadProgress: 12.6 }),
      "kokoro",
      "13%",
      "Resolving files",
    ],
    [
      "the record with a total",
      record("kokoro", { status: "downloading", downloadProgress: 50, bytesDownloaded: 157 * MIB, totalBytes: 314 * MIB }),
      "kokoro",
      "50%",
      "157 MB / 314 MB",
    ],
    [
      "a size with a total",
      record("vibevoice", { nativeVariants: { bf16: item({ status: "downloading", downloadProgress: 25, bytesDownloaded: 1024 * MIB, totalBytes: 4096 * MIB }) } }),
      "vibevoice",
      "25%",
      "1.0 GB / 4.0 GB",
    ],
    [
      "a size without a total, the record idle",
      record("vibevoice", { nativeVariants: { bf16: item({ status: "downloading", downloadProgress: 0 }) } }),
      "vibevoice",
      "0%",
      "Resolving files...",
    ],
  ])("progress panel from %s", (_name, downloading, key, percent, line) => {
    const { props } = renderManager({ initialModelKey: key, nativeRuntimeEnabled: true, downloadedModels: [downloading] });
    const panel = screen.getByText("Downloading model files").closest("section") as HTMLElement;
    expect(within(panel).getByText(percent)).toBeTruthy();
    expect(within(panel).getByText(line)).toBeTruthy();
    expect(storageValue("Status")).toBe("Downloading");
    fireEvent.click(button("Cancel"));
    expect(props.onCancelDownload).toHaveBeenCalledWith(key, key === "vibevoice" ? "bf16" : undefined);
  });

  it("shows a failed download with its plain reason and download page", () => {
    renderManager({
      initialModelKey: "kokoro",
      downloadedModels: [record("kokoro", { status: "failed", error: "HTTP 404: Not Found for url" })],
    });
    const notice = screen.getByLabelText("Model download failed");
    expect(notice.textContent).toContain("Quenari could not find one of the model files on the download server.");
    expect(notice.textContent).toContain("https://huggingface.co/hexgrad/Kokoro-82M");
    expect((button("Download") as HTMLButtonElement).disabled).toBe(false);
  });

  it("holds Starting... until the request settles and 1.2 s more, unless the record reports the download", async () => {
    vi.useFakeTimers();
    let settle: () => void = () => undefined;
    const onDownload = vi.fn(() => new Promise<void>((resolve) => (settle = resolve)));
    const { rerender } = renderManager({ initialModelKey: "kokoro", onDownload });
    fireEvent.click(button("Download"));
    expect(button("Starting...")).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(button("Starting...")).toBeTruthy();
    await act(async () => settle());
    await act(async () => void vi.advanceTimersByTime(1199));
    expect(button("Starting...")).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(button("Download")).toBeTruthy();

    fireEvent.click(button("Download"));
    rerender({ downloadedModels: [record("kokoro", { status: "downloading" })] });
    expect((button("Downloading") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("confirmations", () => {
  it("deleting a size asks first and passes the size", () => {
    const ready = record("vibevoice", { nativeVariants: { q8_0: item({ status: "downloaded", runtimeFormat: "native_gguf", totalBytes: 3076 * MIB }) } });
    const { props } = renderManager({ initialModelKey: "vibevoice", initialNativeVariantId: "q8_0", nativeRuntimeEnabled: true, downloadedModels: [ready] });
    fireEvent.click(button("Delete Medium"));
    const dialog = screen.getByRole("dialog", { name: "Delete Model?" });
    expect(dialog.textContent).toContain("This will remove Medium from local model storage.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(props.onDelete).not.toHaveBeenCalled();
    expect(screen.queryByRole("dialog", { name: "Delete Model?" })).toBeNull();
    expect(props.onClose).not.toHaveBeenCalled();

    fireEvent.click(button("Delete Medium"));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Delete Model?" })).getByRole("button", { name: "Delete Model" }));
    expect(props.onDelete).toHaveBeenCalledWith("vibevoice", "q8_0");
  });

  it("Escape closes a confirmation, not the manager", () => {
    const ready = record("kokoro", { status: "downloaded", totalBytes: 314 * MIB });
    const { props } = renderManager({ initialModelKey: "kokoro", downloadedModels: [ready] });
    fireEvent.click(button("Delete Model"));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Delete Model?" })).toBeNull();
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("removing the older Pocket TTS files warns about French and passes the key", () => {
    const both = record("pocket_tts", { status: "downloaded", runtimeFormat: "native_gguf", fallbackAvailable: true, modelId: "x" });
    const { props } = renderManager({ initialModelKey: "pocket_tts", nativeRuntimeEnabled: true, downloadedModels: [both] });
    fireEvent.click(button("Delete Older Model"));
    const dialog = screen.getByRole("dialog", { name: "Delete Older Model?" });
    expect(dialog.textContent).toContain("The faster Pocket TTS model will remain installed.");
    expect(within(dialog).getByRole("alert").textContent).toContain("The faster model cannot generate French.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete Older Model" }));
    expect(props.onDeleteOlder).toHaveBeenCalledWith("pocket_tts");
  });
});
