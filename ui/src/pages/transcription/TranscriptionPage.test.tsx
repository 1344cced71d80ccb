import { cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../../test-support/fakeHost";
import { TranscriptionPage } from "./TranscriptionPage";

afterEach(() => {
  cleanup();
  delete window.__QUENARI_INTERNALS__;
});

function dropOn(zone: Element, name: string) {
  fireEvent.drop(zone, { dataTransfer: { files: [new File([new Uint8Array([1, 2, 3])], name)], dropEffect: "none" } });
}

// The first render loads the page's whole module graph, which is slow on a busy machine.
describe("TranscriptionPage source drops", () => {
  it("says which files it takes when a dropped file is of another kind, and takes media", async () => {
    const host = installFakeHost({ save_temp_audio_file: "/run/quenari/recordings/talk.wav" });
    const onStatus = vi.fn();
    const { container } = render(
      <TranscriptionPage
        onStatus={onStatus}
        downloadedModels={[]}
        transcriptionRequest={null}
        onTranscriptionRequestConsumed={() => undefined}
        onDownloadModel={() => undefined}
        onUseInSpeech={() => undefined}
      />,
    );
    const zone = container.querySelector(".media-drop-zone")!;

    dropOn(zone, "notes.txt");
    const refusal =
      "Cannot import notes.txt: drop an audio file (WAV, MP3, M4A, FLAC or OGG) or a video (MP4, MOV, MKV, WebM or AVI).";
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith(refusal));
    expect(container.textContent).toContain(refusal);
    expect(host.calls).toEqual([]);

    dropOn(zone, "talk.wav");
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith("Selected talk.wav."));
    expect(zone.textContent).toContain("talk.wav");
  });
});
