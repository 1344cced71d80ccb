import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { VoiceInfo } from "../../engine/types";
import { installFakeHost } from "../../test-support/fakeHost";
import { DubbingPage } from "./DubbingPage";

afterEach(() => {
  cleanup();
  delete window.__QUENARI_INTERNALS__;
});

const noop = () => undefined;
const voice = { id: "sage", engine: "supertonic", name: "Sage", language: "en", gender: "female" } as VoiceInfo;
const SRT = "1\n00:00:00,000 --> 00:00:02,000\nHello there.\n\n2\n00:00:02,500 --> 00:00:04,000\nGood to see you.\n";

// The first render loads the page's whole module graph, which is slow on a busy machine.
describe("DubbingPage with an imported SRT script", () => {
  it("offers no original voice sample, as there is no source audio to take it from", async () => {
    installFakeHost({ save_temp_audio_file: "/run/quenari/recordings/talk.srt" });
    const onStatus = vi.fn();
    const { container } = render(
      <DubbingPage
        onStatus={onStatus}
        voices={[voice]}
        downloadedModels={[]}
        onDownloadModel={noop}
        onOpenModels={noop}
        onOpenVoiceLibrary={noop}
        onPreviewVoice={noop}
        onPausePreview={noop}
        playingVoicePreviewKey={null}
        onPlay={noop}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Import SRT" }));
    // jsdom's files have no text(); the web view's do.
    const file = Object.assign(new File([SRT], "talk.srt"), { text: async () => SRT });
    fireEvent.drop(container.querySelector(".media-drop-zone")!, { dataTransfer: { files: [file], dropEffect: "none" } });
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith("Imported 2 subtitle segments."));

    fireEvent.click(screen.getByRole("button", { name: "Next: Edit Script" }));
    fireEvent.click(await screen.findByRole("button", { name: "Next: Choose Voice" }));
    await screen.findByRole("button", { name: "Browse All" });
    expect(screen.queryByRole("button", { name: /Original Voice/ })).toBeNull();
  });
});
