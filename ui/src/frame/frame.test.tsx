import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadedModelRecord } from "../engine/modelDownloads";
import type { TextContextMenuState } from "../studio/navigation/useNavigation";
import { downloadChipTexts, runningDownloads } from "./downloadChip";
import { ErrorNotice } from "./ErrorNotice";
import { PASTE_BLOCKED, TextContextMenu } from "./TextContextMenu";
import { useFrameInput } from "./useFrameInput";

const targets = { setActivePage: vi.fn(), openModelManager: vi.fn(), openShortcuts: vi.fn(), playerCommand: vi.fn() };
const statuses: string[] = [];

function Frame() {
  const [menu, setMenu] = useState<TextContextMenuState | null>(null);
  useFrameInput({ ...targets, setContextMenu: setMenu });
  return (
    <div>
      <textarea data-testid="script" defaultValue="hello world" />
      <input data-testid="box" type="checkbox" />
      <input data-testid="locked" readOnly defaultValue="fixed" />
      <label data-testid="labelled">
        <input data-testid="search" type="search" defaultValue="abc" />
      </label>
      <button data-testid="button">Go</button>
      {menu ? <TextContextMenu menu={menu} onClose={() => setMenu(null)} onStatus={(text) => statuses.push(text)} /> : null}
    </div>
  );
}

const menuShown = () => document.querySelector(".app-text-context-menu") !== null;

let clipboard: { writeText: ReturnType<typeof vi.fn>; readText: ReturnType<typeof vi.fn> };
beforeEach(() => {
  clipboard = { writeText: vi.fn(async () => undefined), readText: vi.fn(async () => "PASTED") };
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: clipboard });
  statuses.length = 0;
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => setTimeout(() => callback(0), 0));
});
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  vi.unstubAllGlobals();
});

describe("text context menu", () => {
  it.each([
    ["a text area", "script", true],
    ["an input inside a label", "search", true],
    ["a checkbox", "box", false],
    ["a read-only input", "locked", false],
    ["a button", "button", false],
  ])("on %s: menu %s, and never the web view's own", (_name, testId, shown) => {
    render(<Frame />);
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 20, clientY: 30 });
    act(() => void screen.getByTestId(testId).dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    expect(menuShown()).toBe(shown);
  });

  it("Cut with nothing selected copies the whole field and changes nothing", async () => {
    render(<Frame />);
    const script = screen.getByTestId("script") as HTMLTextAreaElement;
    script.setSelectionRange(3, 3);
    fireEvent.contextMenu(script);
    await act(async () => fireEvent.click(screen.getByText("Cut")));
    expect(clipboard.writeText).toHaveBeenCalledWith("hello world");
    expect(script.value).toBe("hello world");
    expect(menuShown()).toBe(false);
  });

  it("Cut and Paste replace the selection and tell the page", async () => {
    render(<Frame />);
    const script = screen.getByTestId("script") as HTMLTextAreaElement;
    const inputs: string[] = [];
    script.addEventListener("input", () => inputs.push(script.value));
    script.setSelectionRange(0, 6);
    fireEvent.contextMenu(script);
    await act(async () => fireEvent.click(screen.getByText("Cut")));
    expect(clipboard.writeText).toHaveBeenCalledWith("hello ");
    script.setSelectionRange(0, 0);
    fireEvent.contextMenu(script);
    await act(async () => fireEvent.click(screen.getByText("Paste")));
    expect(inputs).toEqual(["world", "PASTEDworld"]);
  });

  it("reports a refused paste on the status line", async () => {
    clipboard.readText.mockRejectedValue(new DOMException("denied", "NotAllowedError"));
    render(<Frame />);
    fireEvent.contextMenu(screen.getByTestId("script"));
    await act(async () => fireEvent.click(screen.getByText("Paste")));
    expect(statuses).toEqual([PASTE_BLOCKED]);
    expect(menuShown()).toBe(false);
  });

  it("closes on Escape and on a press outside", () => {
    render(<Frame />);
    fireEvent.contextMenu(screen.getByTestId("script"));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(menuShown()).toBe(false);
    fireEvent.contextMenu(screen.getByTestId("script"));
    fireEvent.pointerDown(screen.getByTestId("button"));
    expect(menuShown()).toBe(false);
  });
});

describe("keyboard shortcuts", () => {
  it("switches pages from inside a text field but leaves Space to it", () => {
    render(<Frame />);
    const script = screen.getByTestId("script");
    const page = new KeyboardEvent("keydown", { key: "5", ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void script.dispatchEvent(page));
    expect(targets.setActivePage).toHaveBeenCalledWith("audio-book");
    expect(page.defaultPrevented).toBe(true);
    const space = new KeyboardEvent("keydown", { key: " ", bubbles: true, cancelable: true });
    act(() => void script.dispatchEvent(space));
    expect(space.defaultPrevented).toBe(false);
    expect(targets.playerCommand).not.toHaveBeenCalled();
    act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true })));
    expect(targets.playerCommand).toHaveBeenCalledWith("toggle");
  });
});

describe("download chip", () => {
  const record = (modelKey: string, change: Partial<DownloadedModelRecord>) =>
    ({ modelKey, displayName: modelKey, status: "not_downloaded", downloadProgress: 0, ...change }) as DownloadedModelRecord;

  it("counts running downloads, native sizes included", () => {
    const one = runningDownloads([record("kokoro", { status: "downloading", downloadProgress: 41.6 })]);
    expect(downloadChipTexts(one)).toEqual({
      text: "Downloading 42%",
      tooltip: "kokoro downloading. Open Model Manager.",
      ariaLabel: "1 model download in progress. Open Model Manager.",
    });
    const two = runningDownloads([
      record("kokoro", { status: "downloading", downloadProgress: 10 }),
      record("omnivoice", {
        nativeVariants: { q8_0: { status: "downloading", downloadProgress: 5 } as never, bf16: { status: "downloaded" } as never },
      }),
      record("supertonic", { status: "downloaded" }),
    ]);
    expect(downloadChipTexts(two).text).toBe("2 downloads");
    expect(downloadChipTexts(two).ariaLabel).toBe("2 model downloads in progress. Open Model Manager.");
  });
});

describe("ErrorNotice", () => {
  it("shows the short sentence, keeps the raw text under the details and copies it", async () => {
    const raw = `RuntimeError: Error: ${"x".repeat(300)}`;
    const dismiss = vi.fn();
    render(<ErrorNotice error={raw} onDismiss={dismiss} />);
    expect(screen.getByRole("alert").textContent).toContain(`${"x".repeat(277)}…`);
    expect(document.querySelector("pre")?.textContent).toBe(raw);
    await act(async () => fireEvent.click(screen.getByText("Copy details")));
    expect(clipboard.writeText).toHaveBeenCalledWith(raw);
    expect(screen.getByText("Copied")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Dismiss error"));
    expect(dismiss).toHaveBeenCalledTimes(1);
  });
});
