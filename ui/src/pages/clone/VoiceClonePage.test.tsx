import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { VoiceInfo } from "../../engine/types";
import { installFakeHost } from "../../test-support/fakeHost";
import type { VoiceClonePageProps } from "../../studio/contract";
import { VoiceClonePage } from "./VoiceClonePage";

const noop = () => undefined;
const clone = { id: "clone-ada", engine: "chatterbox", name: "Ada", language: "en", gender: "female", tags: ["custom"] } as VoiceInfo;

function pageProps(overrides: Partial<VoiceClonePageProps>): VoiceClonePageProps {
  return {
    onStatus: noop,
    clonedVoices: [clone],
    downloadedModels: [],
    onDownloadModel: noop,
    onPreviewVoice: noop,
    onDeleteVoice: async () => undefined,
    onVoiceUpdated: noop,
    onCloned: noop,
    onUseClonedVoice: async () => true,
    onOpenModels: noop,
    ...overrides,
  };
}

afterEach(() => {
  cleanup();
  delete window.__QUENARI_INTERNALS__;
});

// The first render loads the page's whole module graph, which is slow on a busy machine.
describe("VoiceClonePage", () => {
  it.each([
    ["the engine deleted the voice", () => Promise.resolve(), "Deleted Ada."],
    ["the engine refused", () => Promise.reject(new Error("Voice not found: clone-ada")), "Voice not found: clone-ada"],
  ])("reports a deletion once it has finished: %s", async (_case, onDeleteVoice, last) => {
    const onStatus = vi.fn();
    render(<VoiceClonePage {...pageProps({ onStatus, onDeleteVoice: vi.fn(onDeleteVoice) })} />);
    fireEvent.click(screen.getByRole("button", { name: "Delete voice" }));
    expect(screen.getByText("Delete Ada from your saved voice clones?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith(last));
    expect(onStatus.mock.calls.map(([text]) => text)).toEqual(["Deleting Ada...", last]);
  });

  it("names the supported models dialog's close button", () => {
    render(<VoiceClonePage {...pageProps({})} />);
    fireEvent.click(screen.getByRole("button", { name: "Supported Models" }));
    fireEvent.click(screen.getByRole("button", { name: "Close supported models" }));
    expect(screen.queryByText("Supported Cloning Models")).toBeNull();
  });

  it("checks a file dropped from the desktop, which arrives as file contents, from its saved copy", async () => {
    const host = installFakeHost({ save_temp_audio_file: "/run/quenari/recordings/sample.wav" });
    const onStatus = vi.fn();
    render(<VoiceClonePage {...pageProps({ onStatus })} />);
    const transfer = { files: [new File([new Uint8Array([82, 73, 70, 70])], "sample.wav")], dropEffect: "none" };
    const audioCard = screen.getByText("Click to Upload Audio File").closest("section")!;
    fireEvent.drop(audioCard, { dataTransfer: transfer });
    // The saved copy reaches the length check (which needs the web view's audio decoding, missing here).
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith("Audio analysis is not supported in this webview."));
    expect(host.calls).toEqual([["save_temp_audio_file", { filename: "sample.wav", bytes: [82, 73, 70, 70] }]]);
  });
});
