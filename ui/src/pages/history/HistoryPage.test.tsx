import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { HistoryEntry } from "../../lib/history/historyEntries";
import type { HistoryPageProps } from "../../studio/contract";
import { HistoryPage } from "./HistoryPage";

const entry = (index: number, kind = "speech"): HistoryEntry => ({
  id: `${kind}-${index}`,
  createdAt: 1_700_000_000_000 - index * 60_000,
  kind,
  item: {
    id: `item-${index}`,
    engine: "kokoro",
    voice: `voice_${index}`,
    output_path: `/out/${index}.wav`,
    audio_url: "",
    sample_rate: 24000,
    duration_seconds: 3,
  },
});

function renderPage(history: HistoryEntry[], overrides: Partial<HistoryPageProps> = {}) {
  const props: HistoryPageProps = {
    onStatus: vi.fn(),
    history,
    onClear: vi.fn(),
    loadingOlder: false,
    onDelete: vi.fn(),
    onExport: vi.fn(),
    playingItemId: null,
    onPlay: vi.fn(),
    onReuse: vi.fn(),
    ...overrides,
  };
  render(<HistoryPage {...props} />);
  return props;
}

const rows = () => document.querySelectorAll(".history-item, .history-card");

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("HistoryPage", () => {
  it("deletes entries selected on both tabs after asking about all of them", () => {
    const confirm = vi.spyOn(globalThis, "confirm").mockReturnValue(true);
    const props = renderPage([entry(1), entry(2, "voice-changer"), entry(3)]);
    fireEvent.click(screen.getByText("Voice 1"));
    fireEvent.click(screen.getByRole("tab", { name: "AI Voice Changer" }));
    fireEvent.keyDown(rows()[0], { key: "Enter" });
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(confirm).toHaveBeenCalledWith("Delete 2 selected history items?");
    expect(vi.mocked(props.onDelete).mock.calls.map(([id]) => id)).toEqual(["speech-1", "voice-changer-2"]);
    expect(screen.getByRole("button", { name: "Delete" })).toHaveProperty("disabled", true);
  });

  it("row buttons act without selecting; a conversion offers no Reuse; refusing Clear All keeps everything", () => {
    vi.spyOn(globalThis, "confirm").mockReturnValue(false);
    const props = renderPage([entry(1), entry(2, "voice-changer")], { playingItemId: "item-1" });
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    fireEvent.click(screen.getByRole("button", { name: "Reuse" }));
    expect(props.onPlay).toHaveBeenCalledWith(props.history[0]);
    expect(props.onReuse).toHaveBeenCalledWith(props.history[0]);
    expect(rows()[0].getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Clear All" }));
    expect(props.onClear).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("tab", { name: "AI Voice Changer" }));
    expect(screen.queryByRole("button", { name: "Reuse" })).toBeNull();
    expect(screen.getByText("Voice Conversion · 2.wav")).toBeTruthy();
  });

  it("shows the empty state per tab, and the note while older entries load", () => {
    renderPage([], { loadingOlder: true });
    expect(screen.getByText("Loading older history…")).toBeTruthy();
    expect(screen.queryByText("No history in this view")).toBeNull();
    expect(screen.getByRole("button", { name: "Clear All" })).toHaveProperty("disabled", true);
    cleanup();
    renderPage([entry(1)]);
    fireEvent.click(screen.getByRole("tab", { name: "AI Voice Changer" }));
    expect(screen.getByText("Converted voice outputs will appear here after local conversion completes.")).toBeTruthy();
  });

  it("renders only the rows in view of a 5,000-entry history, in both views", () => {
    const history = Array.from({ length: 5000 }, (_, index) => entry(index));
    renderPage(history);
    expect(rows().length).toBeGreaterThan(0);
    expect(rows().length).toBeLessThan(60);
    const list = document.querySelector(".history-list") as HTMLElement;
    expect(parseFloat(list.style.paddingBottom)).toBeGreaterThan(4900 * 70);
    fireEvent.click(screen.getByRole("button", { name: "Grid view" }));
    expect(document.querySelectorAll(".history-card").length).toBeLessThan(60);
    fireEvent.change(screen.getByPlaceholderText("Search history..."), { target: { value: "voice_4999" } });
    expect(rows()).toHaveLength(1);
  });

  it("asks about the audio of the rows in view, and says which entries' audio is gone", () => {
    const shown = vi.fn();
    const history = Array.from({ length: 3000 }, (_, index) => entry(index));
    const props = renderPage(history, { onEntriesShown: shown, missingAudioIds: new Set(["item-1"]) });
    const asked = shown.mock.calls.at(-1)![0] as { id: string }[];
    expect(asked.length).toBe(rows().length);
    expect(asked[0].id).toBe("item-0");

    const gone = rows()[1];
    expect(gone.textContent).toContain("Audio file missing");
    expect(gone.querySelector(".history-duration")).toBeNull();
    expect(within(gone as HTMLElement).getByRole("button", { name: "Play" })).toHaveProperty("disabled", true);
    expect(within(gone as HTMLElement).getByRole("button", { name: "Export" })).toHaveProperty("disabled", true);
    fireEvent.click(within(gone as HTMLElement).getByRole("button", { name: "Reuse" }));
    expect(props.onReuse).toHaveBeenCalledWith(history[1]);
    expect(rows()[0].textContent).toContain("0:03");
    expect(within(rows()[0] as HTMLElement).getByRole("button", { name: "Play" })).toHaveProperty("disabled", false);
  });

  it("counts the stored records it had to set aside", () => {
    renderPage([entry(1)], { setAside: 2 });
    expect(screen.getByText("2 stored history entries could not be read. They were set aside and are not shown.")).toBeTruthy();
  });
});
