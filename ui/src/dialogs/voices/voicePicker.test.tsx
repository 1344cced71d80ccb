import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { VoiceInfo } from "../../engine/types";
import { installFakeFetch, jsonAnswer } from "../../test-support/fakeFetch";
import type { VoicePickerDialogProps } from "../../studio/contract";
import { VoicePickerDialog } from "./VoicePickerDialog";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  localStorage.clear();
});

const voice = (n: number, fields: Partial<VoiceInfo> = {}): VoiceInfo => ({
  id: `v${n}`,
  engine: "kokoro",
  name: `Voice ${String(n).padStart(3, "0")}`,
  language: "English",
  gender: n % 2 ? "Male" : "Female",
  tags: [],
  library_key: `kokoro:v${n}`,
  ...fields,
});

function renderPicker(change: Partial<VoicePickerDialogProps> = {}) {
  const props: VoicePickerDialogProps = {
    favoriteVoiceIds: [],
    allVoices: [],
    initialManager: false,
    contextLanguage: "English",
    voices: Array.from({ length: 120 }, (_, n) => voice(n)),
    selectedModel: "kokoro",
    selectedVoiceId: "v3",
    playingPreviewKey: null,
    libraryNotice: null,
    onSelect: vi.fn(),
    onToggleFavorite: vi.fn(),
    onPreview: vi.fn(),
    onPausePreview: vi.fn(),
    onRefreshVoices: vi.fn(),
    onClose: vi.fn(),
    ...change,
  };
  render(<VoicePickerDialog {...props} />);
  return props;
}

const tiles = () => document.querySelectorAll(".vp-tile");

describe("voice picker", () => {
  it("shows 48 tiles, 48 more on request, and 48 again after a filter change", () => {
    renderPicker();
    expect(screen.getByText("120 voices available")).toBeTruthy();
    expect(tiles()).toHaveLength(48);
    fireEvent.click(screen.getByText("Show more voices"));
    expect(tiles()).toHaveLength(96);
    const gender = within(screen.getByRole("group", { name: "Gender" }));
    fireEvent.click(gender.getByRole("button", { name: "Male" }));
    expect(tiles()).toHaveLength(48);
    fireEvent.click(gender.getByRole("button", { name: "All" }));
    fireEvent.change(screen.getByLabelText("Search voices"), { target: { value: "voice 11" } });
    expect([...tiles()].map((tile) => tile.getAttribute("data-voice-id"))).toEqual(Array.from({ length: 10 }, (_, n) => `v${110 + n}`));
    fireEvent.change(screen.getByLabelText("Search voices"), { target: { value: "nobody" } });
    expect(screen.getByText("No voices match these filters.")).toBeTruthy();
  });

  it("chooses a voice by click or Enter; its favourite and preview buttons do not choose it", () => {
    const props = renderPicker({ playingPreviewKey: "kokoro:v1" });
    const [first, second] = tiles();
    expect(second.className).not.toContain("is-active");
    fireEvent.click(first.querySelector(".vp-favourite")!);
    fireEvent.click(first.querySelector(".vp-preview")!);
    fireEvent.click(second.querySelector(".vp-preview")!);
    expect(props.onSelect).not.toHaveBeenCalled();
    expect(props.onToggleFavorite).toHaveBeenCalledWith(expect.objectContaining({ id: "v0" }));
    expect(props.onPreview).toHaveBeenCalledWith(expect.objectContaining({ id: "v0" }), "kokoro");
    expect(props.onPausePreview).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(second, { key: "Enter" });
    fireEvent.click(first);
    expect(vi.mocked(props.onSelect).mock.calls.map(([v]) => v.id)).toEqual(["v1", "v0"]);
    expect(document.querySelector('[data-voice-id="v3"]')!.className).toContain("is-active");
  });
});

describe("Voice Manager", () => {
  const library = [
    voice(1, { name: "Amy", engine: "pocket_tts", library_key: "pocket_tts:v1", rating: 3 }),
    voice(2, { name: "Bob", engine: "chatterbox", tags: ["Custom"], library_key: "saved-bob", character: "Narrator" }),
  ];

  function openManager(handler: Parameters<typeof installFakeFetch>[0]) {
    const sent = installFakeFetch(handler);
    const props = renderPicker({ initialManager: true, allVoices: library });
    return { sent, props };
  }

  it("patches the selected voice: clicking its own star clears it, tags keep five, then the list reloads", async () => {
    const { sent, props } = openManager((request) =>
      request.path.endsWith("/characters") ? jsonAnswer({ data: ["Hero"] }) : jsonAnswer({}),
    );
    await screen.findByText("Hero");
    fireEvent.click(screen.getByText("Amy"));
    fireEvent.click(screen.getByRole("button", { name: "Rate 3 stars" }));
    await waitFor(() => expect(props.onRefreshVoices).toHaveBeenCalledTimes(1));
    fireEvent.change(screen.getByPlaceholderText("Hero, Calm, Narrator"), { target: { value: "a, b, , c, d, e, f, g" } });
    fireEvent.click(screen.getByText("Apply tags"));
    await waitFor(() => expect(props.onRefreshVoices).toHaveBeenCalledTimes(2));
    const patches = sent.filter((request) => request.method === "PATCH");
    expect(patches.map((request) => [request.path, request.body])).toEqual([
      ["/v1/voices/library/pocket_tts%3Av1", { rating: 0 }],
      ["/v1/voices/library/pocket_tts%3Av1", { custom_tags: ["a", "b", "c", "d", "e"] }],
    ]);
  });

  it("shows a failed update as an error notice and keeps the list", async () => {
    openManager((request) =>
      request.method === "PATCH" ? jsonAnswer({ detail: "Rating must be 0 to 5." }, 422) : jsonAnswer({ data: [] }),
    );
    fireEvent.click(await screen.findByText("Bob"));
    fireEvent.click(screen.getByRole("button", { name: "Rate 5 stars" }));
    expect(await screen.findByLabelText("Voice library action failed")).toBeTruthy();
    expect(screen.getByText("Amy")).toBeTruthy();
  });

  it("refuses a character name that exists and selects a created one", async () => {
    const { sent } = openManager((request) =>
      request.method === "POST" ? jsonAnswer({ data: ["Hero", "Villain"] }) : jsonAnswer({ data: ["Hero"] }),
    );
    await screen.findByText("Hero");
    fireEvent.click(screen.getByText("New Character"));
    const field = screen.getByPlaceholderText("e.g. Narrator");
    fireEvent.change(field, { target: { value: "hero" } });
    fireEvent.click(screen.getByText("Create Character"));
    expect(screen.getByText("A character with this name already exists.")).toBeTruthy();
    fireEvent.change(field, { target: { value: "villain" } });
    await act(async () => fireEvent.click(screen.getByText("Create Character")));
    expect(sent.filter((request) => request.method === "POST").map((request) => request.body)).toEqual([{ name: "villain" }]);
    expect(screen.queryByText("New Character", { selector: "h2" })).toBeNull();
    expect(screen.getByText("Villain").closest("button")!.className).toContain("is-active");
  });
});
