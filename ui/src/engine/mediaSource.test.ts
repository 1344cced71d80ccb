import { describe, expect, it } from "vitest";
import { engineCrossOrigin, setMediaSource } from "./mediaSource";

describe("engine media sources", () => {
  it("asks for CORS only for addresses on the engine's loopback host", () => {
    const cases: [string, "anonymous" | undefined][] = [
      ["http://127.0.0.1:18766/v1/audio/tts_1", "anonymous"],
      ["http://localhost:18766/v1/source-audio-preview?path=%2Fhome%2Fa.wav", "anonymous"],
      ["http://127.0.0.1.evil.example/v1/audio/tts_1", undefined],
      ["https://example.com/sample.mp3", undefined],
      ["blob:quenari://localhost/1b2c", undefined],
      ["data:audio/wav;base64,UklGRg==", undefined],
      ["/v1/audio/tts_1", undefined],
    ];
    for (const [url, mode] of cases) expect(engineCrossOrigin(url), url).toBe(mode);
  });

  it("an element moved from engine audio to a web address loads that without CORS", () => {
    const element = document.createElement("audio");
    setMediaSource(element, "http://127.0.0.1:18766/v1/audio/tts_1");
    expect(element.getAttribute("crossorigin")).toBe("anonymous");
    setMediaSource(element, "https://example.com/sample.mp3");
    expect(element.hasAttribute("crossorigin")).toBe(false);
    expect(element.src).toBe("https://example.com/sample.mp3");
  });
});
