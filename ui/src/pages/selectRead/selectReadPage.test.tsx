import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { VoiceInfo } from "../../engine/types";
import { HOTKEY_STATUS_EVENT, type HotkeyStatus } from "../../host/selectRead";
import { defaultAppSettings } from "../../lib/appSettings";
import type { SelectReadPageProps } from "../../studio/contract";
import { installFakeHost } from "../../test-support/fakeHost";
import { SelectReadPage } from "./SelectReadPage";

function renderPage(overrides: Partial<SelectReadPageProps> = {}, values: Partial<SelectReadPageProps["settings"]> = {}) {
  const onSettingChange = vi.fn();
  const settings = Object.fromEntries(Object.entries(defaultAppSettings()).filter(([key]) => key.startsWith("selectAndRead")));
  const props: SelectReadPageProps = {
    onStatus: vi.fn(),
    settings: { ...(settings as SelectReadPageProps["settings"]), ...values, onSettingChange },
    models: [],
    downloadedModels: [],
    selectedModelReady: true,
    modelCheckPending: false,
    modelUnavailableReason: null,
    voices: [],
    languageOptions: [{ value: "English", label: "English" }],
    status: "Ready",
    onRegisterShortcuts: vi.fn(),
    shortcutRegistrations: 0,
    onHotkeyStatus: vi.fn(),
    onReadTest: vi.fn(),
    onStop: vi.fn(),
    onOpenModels: vi.fn(),
    onOpenVoiceLibrary: vi.fn(),
    onPreviewVoice: vi.fn(),
    onPausePreview: vi.fn(),
    isVoicePreviewPlaying: false,
    ...overrides,
  };
  const view = render(<SelectReadPage {...props} />);
  return { props, onSettingChange, rerender: (more: Partial<SelectReadPageProps>) => view.rerender(<SelectReadPage {...props} {...more} />) };
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__QUENARI_INTERNALS__;
});

describe("SelectReadPage", () => {
  it("records a shortcut from the keyboard, keeps recording on an invalid one, and other shortcuts do not fire meanwhile", () => {
    const { onSettingChange } = renderPage();
    const elsewhere = vi.fn();
    window.addEventListener("keydown", elsewhere);
    fireEvent.click(screen.getAllByRole("button", { name: "Change" })[0]);
    expect(screen.getByRole("button", { name: "Press keys…" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "q", code: "KeyQ" });
    expect(screen.getByRole("alert").textContent).toBe("Use at least one modifier with a letter, number, F-key, or Space.");
    fireEvent.keyDown(window, { key: "Control", code: "ControlLeft", ctrlKey: true });
    fireEvent.keyDown(window, { key: "w", code: "KeyW", ctrlKey: true, altKey: true });
    expect(screen.getByRole("alert").textContent).toBe("Read and stop shortcuts must be different.");
    fireEvent.keyDown(window, { key: "F5", code: "F5", ctrlKey: true, shiftKey: true });
    expect(onSettingChange).toHaveBeenCalledWith("selectAndReadReadShortcut", "Ctrl+Shift+F5");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(elsewhere).not.toHaveBeenCalled();
    window.removeEventListener("keydown", elsewhere);
  });

  it("shows the host's conflict after asking once, then follows the status the host sends after each registration", async () => {
    vi.useFakeTimers();
    const conflict: HotkeyStatus = { read_registered: false, stop_registered: true, error: "Ctrl+Alt+S is already registered by another application." };
    const ready: HotkeyStatus = { read_registered: true, stop_registered: true, error: null };
    const answers: ((status: HotkeyStatus) => void)[] = [];
    const host = installFakeHost({ select_and_read_hotkey_status: () => new Promise<HotkeyStatus>((resolve) => answers.push(resolve)) });
    const { props, rerender } = renderPage();
    const asked = () => host.calls.filter(([command]) => command === "select_and_read_hotkey_status").length;
    const title = () => document.querySelector(".select-read-status strong")?.textContent;
    expect(title()).toBe("Checking shortcut…");
    await act(() => vi.advanceTimersByTimeAsync(200));
    await act(async () => answers.shift()!(conflict));
    expect(document.querySelector(".select-read-status")?.textContent).toBe(
      "Shortcut unavailableCtrl+Alt+S is already registered by another application. Choose another shortcut above.",
    );
    // Nothing is asked again while nothing changes.
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(asked()).toBe(1);

    // A new attempt: the host's event after its registration pass wins over an answer asked for before it.
    rerender({ shortcutRegistrations: 1 });
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(asked()).toBe(2);
    act(() => host.emit(HOTKEY_STATUS_EVENT, ready));
    expect(title()).toBe("Ready");
    await act(async () => answers.shift()!(conflict));
    expect(title()).toBe("Ready");
    expect(props.onHotkeyStatus).toHaveBeenLastCalledWith(ready);

    act(() => host.emit(HOTKEY_STATUS_EVENT, conflict));
    expect(title()).toBe("Shortcut unavailable");
  });

  it("registers unchanged shortcuts again on Reset or a re-recorded shortcut, and checks the outcome of each attempt", async () => {
    vi.useFakeTimers();
    const conflict: HotkeyStatus = { read_registered: false, stop_registered: true, error: "Ctrl+Alt+S is already registered by another application." };
    let answer = conflict;
    installFakeHost({ select_and_read_hotkey_status: () => answer });
    const { props, onSettingChange, rerender } = renderPage();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(document.querySelector(".select-read-status strong")?.textContent).toBe("Shortcut unavailable");
    expect(props.onHotkeyStatus).toHaveBeenLastCalledWith(conflict);

    // The other application let go: the defaults are already stored, yet Reset asks the host again.
    answer = { read_registered: true, stop_registered: true, error: null };
    fireEvent.click(screen.getByRole("button", { name: "Reset Shortcuts to Defaults" }));
    expect(onSettingChange).toHaveBeenCalledWith("selectAndReadReadShortcut", "Ctrl+Alt+S");
    expect(props.onRegisterShortcuts).toHaveBeenCalledTimes(1);
    rerender({ shortcutRegistrations: 1 });
    expect(document.querySelector(".select-read-status strong")?.textContent).toBe("Checking shortcut…");
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(document.querySelector(".select-read-status strong")?.textContent).toBe("Ready");
    expect(props.onHotkeyStatus).toHaveBeenLastCalledWith(answer);

    // Recording the shortcut that is already stored is an attempt too.
    fireEvent.click(screen.getAllByRole("button", { name: "Change" })[0]);
    fireEvent.keyDown(window, { key: "s", code: "KeyS", ctrlKey: true, altKey: true });
    expect(onSettingChange).toHaveBeenLastCalledWith("selectAndReadReadShortcut", "Ctrl+Alt+S");
    expect(props.onRegisterShortcuts).toHaveBeenCalledTimes(2);
  });

  it("tries a sample text: Read Test Text needs text and the feature on; Stop stops", () => {
    const { props } = renderPage();
    fireEvent.click(screen.getByRole("button", { name: /Try Select & Read/ }));
    const read = screen.getByRole("button", { name: /Read Test Text/ }) as HTMLButtonElement;
    fireEvent.click(read);
    expect(props.onReadTest).toHaveBeenCalledWith(expect.stringMatching(/^Select any part of this paragraph/));
    fireEvent.change(screen.getByLabelText("Test text"), { target: { value: "   " } });
    expect(read.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /^Stop$/ }));
    expect(props.onStop).toHaveBeenCalled();
  });

  it("tells apart voices of one name by their language in the voice chips (language Auto), other names as they are", () => {
    const voice = (id: string, name: string, language: string): VoiceInfo => ({ id, name, language, engine: "supertonic", gender: "Female" });
    renderPage({
      voices: [
        voice("my_clone", "Narrator", "English"),
        voice("supertonic_f1", "Nova", "English"),
        voice("supertonic_f1_de", "Nova", "German"),
        voice("supertonic_f1_zh", "Nova", "zh"),
        voice("supertonic_m1", "Orion", "English"),
        voice("supertonic_m1_de", "Orion", "German"),
      ],
    }, { selectAndReadLanguage: "na", selectAndReadVoiceId: "supertonic_f1_de" });
    // A chip reads its avatar's initial, then the name.
    const chips = [...document.querySelectorAll(".select-read-page .voice-chip")].map((chip) => (chip.lastElementChild ?? chip).textContent);
    expect(chips).toEqual(["Narrator", "Nova · English", "Nova · German", "Nova · Mandarin Chinese", "Orion · English", "+ 1 more"]);
    // The chosen voice's card names it as the engine does, its language shown beside.
    expect(document.querySelector(".voice-card-text strong")?.textContent).toBe("Nova");
  });

  it("offers the model manager in place of the settings while the model is not ready", () => {
    const { props } = renderPage({ selectedModelReady: false, modelUnavailableReason: "Could not verify this model with the local runtime: boom" });
    expect(screen.getByRole("status").textContent).toContain("Model Unavailable");
    expect((screen.getByRole("button", { name: /Try Select & Read/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByText("Queue Readings")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Manage Model" }));
    expect(props.onOpenModels).toHaveBeenCalledWith("supertonic");
  });
});
