import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AudioItem } from "../../engine/types";
import { installFakeFetch } from "../../test-support/fakeFetch";
import { installFakeHost, type FakeHost } from "../../test-support/fakeHost";
import { exportAudio, exportAudioBatch, EXPORT_COMPLETE_EVENT } from "./exportAudio";
import {
  audioFileExtension,
  formatStorageSize,
  isLocalOutputPath,
  sanitizeFileStem,
  voiceFileStem,
} from "./exportNaming";

const item = (change: Partial<AudioItem> = {}): AudioItem => ({
  id: "a1",
  engine: "kokoro",
  voice: "af_heart",
  voice_name: "Heart",
  output_path: "/data/runtime/outputs/a1.wav",
  audio_url: "/v1/audio/a1.wav",
  sample_rate: 24000,
  duration_seconds: 1,
  ...change,
});

describe("export naming", () => {
  it.each([
    ["a/b:c", "a-b-c"],
    ['<>:"/\\|?*', "-"],
    ["", "audio"],
    ["  two   words and\u0001\t", "two words and-"],
    ["x".repeat(90), "x".repeat(80)],
  ])("sanitizeFileStem(%j) = %j", (text, stem) => {
    expect(sanitizeFileStem(text)).toBe(stem);
  });

  it("takes the voice name, else the voice id", () => {
    expect(voiceFileStem({ voice: "v/1", voice_name: "  " })).toBe("v-1");
    expect(voiceFileStem({ voice: "v1", voice_name: "a/b:c" })).toBe("a-b-c");
  });

  it.each([
    ["C:\\Users\\me\\take.wav", true],
    ["d:/out/take.wav", true],
    ["/home/me/.local/share/take.wav", true],
    ["outputs/.runtime/take.wav", true],
    ["outputs/take.wav", false],
    ["", false],
  ])("isLocalOutputPath(%j) = %s", (path, local) => {
    expect(isLocalOutputPath({ output_path: path })).toBe(local);
  });

  it.each([
    [{ output_path: "/x/take.MP3", audio_url: "/a.wav" }, undefined, "mp3"],
    [{ output_path: "", audio_url: "/v1/audio/x.m4a?download=1" }, undefined, "m4a"],
    [{ output_path: "", audio_url: "blob:abc" }, new Blob([], { type: "audio/mpeg" }), "mp3"],
    [{ output_path: "", audio_url: "blob:abc" }, new Blob([], { type: "audio/x-m4a" }), "m4a"],
    [{ output_path: "", audio_url: "blob:abc" }, new Blob([], { type: "audio/ogg" }), "wav"],
  ])("audioFileExtension %#", (source, blob, extension) => {
    expect(audioFileExtension(source, blob)).toBe(extension);
  });

  it.each([
    [0, "0 MB"],
    [null, "0 MB"],
    [5 * 1024 * 1024 + 600 * 1024, "6 MB"],
    [1024 ** 3, "1.0 GB"],
    [2.26 * 1024 ** 3, "2.3 GB"],
  ])("formatStorageSize(%s) = %s", (bytes, text) => {
    expect(formatStorageSize(bytes)).toBe(text);
  });
});

describe("exporting through the desktop host", () => {
  let host: FakeHost;
  let completed: string[];
  const onComplete = (event: Event) => completed.push((event as CustomEvent<{ path: string }>).detail.path);

  function setUp(answers: Record<string, unknown>, format = "mp3") {
    localStorage.setItem("quenari.appSettings", JSON.stringify({ defaultExportFormat: format }));
    host = installFakeHost(answers);
    installFakeFetch(() => new Response(new Uint8Array([82, 73, 70, 70]), { headers: { "content-type": "audio/wav" } }));
  }

  beforeEach(() => {
    completed = [];
    window.addEventListener(EXPORT_COMPLETE_EVENT, onComplete);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    window.removeEventListener(EXPORT_COMPLETE_EVENT, onComplete);
    delete window.__QUENARI_INTERNALS__;
    localStorage.clear();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const commands = () => host.calls.map(([name]) => name);
  const refuse = (name: string) => () => {
    throw `Command ${name} not found`;
  };

  it("converts a local file into the chosen format and reports the path", async () => {
    setUp({ "plugin:dialog|save": "/home/me/take.mp3", transcode_audio_file: "/home/me/take.mp3" });
    expect(await exportAudio(item())).toBe(true);
    expect(host.calls[0][1]).toMatchObject({ options: { defaultPath: "kokoro-Heart-a1.mp3" } });
    expect(host.calls[1]).toEqual([
      "transcode_audio_file",
      { sourcePath: "/data/runtime/outputs/a1.wav", destinationPath: "/home/me/take.mp3", format: "mp3", deleteSource: false, bitrateKbps: 192 },
    ]);
    expect(completed).toEqual(["/home/me/take.mp3"]);
  });

  it("never writes WAV bytes under a compressed name when the conversion fails", async () => {
    setUp({ "plugin:dialog|save": "/home/me/take.m4a", transcode_audio_file: refuse("transcode_audio_file") });
    await expect(exportAudio(item())).rejects.toBe("Command transcode_audio_file not found");
    expect(commands()).not.toContain("save_audio_file");
    expect(completed).toEqual([]);
  });

  it("falls back to the engine's bytes when they already are in the destination's format", async () => {
    setUp({ "plugin:dialog|save": "/home/me/take.wav", transcode_audio_file: refuse("transcode_audio_file") }, "wav");
    await exportAudio(item());
    expect(commands()).toEqual(["plugin:dialog|save", "transcode_audio_file", "save_audio_file"]);
    expect(host.calls[2][1]).toEqual({ path: "/home/me/take.wav", bytes: [82, 73, 70, 70] });
    expect(completed).toEqual(["/home/me/take.wav"]);
  });

  it("converts a file the host cannot read through a scratch copy", async () => {
    setUp({ "plugin:dialog|save": "/home/me/take.mp3", save_temp_audio_file: "/tmp/q/a1.wav", transcode_audio_file: "ok" });
    await exportAudio(item({ output_path: "outputs/a1.wav" }));
    expect(host.calls.slice(1)).toEqual([
      ["save_temp_audio_file", { filename: "a1.wav", bytes: [82, 73, 70, 70] }],
      ["transcode_audio_file", expect.objectContaining({ sourcePath: "/tmp/q/a1.wav", format: "mp3", deleteSource: true })],
    ]);
  });

  it("ends quietly when the save dialog is cancelled", async () => {
    setUp({ "plugin:dialog|save": null });
    expect(await exportAudio(item())).toBe(false);
    expect(commands()).toEqual(["plugin:dialog|save"]);
    expect(completed).toEqual([]);
  });

  it("numbers a batch into the chosen folder without doubling its separator", async () => {
    setUp({ "plugin:dialog|open": "/home/me/Exports/", transcode_audio_file: "ok" });
    const progress: string[] = [];
    const folder = await exportAudioBatch([item(), item({ id: "b2" })], (done, total) => progress.push(`${done}/${total}`));
    expect(folder).toBe("/home/me/Exports");
    expect(host.calls.slice(1).map(([, args]) => args?.destinationPath)).toEqual([
      "/home/me/Exports/01-kokoro-Heart-a1.mp3",
      "/home/me/Exports/02-kokoro-Heart-b2.mp3",
    ]);
    expect(progress).toEqual(["1/2", "2/2"]);
    expect(completed).toEqual(["/home/me/Exports"]);
  });

  it("uses a backslash for a Windows folder", async () => {
    setUp({ "plugin:dialog|open": "D:\\Exports\\", transcode_audio_file: "ok" });
    await exportAudioBatch([item()]);
    expect(host.calls[1][1]).toMatchObject({ destinationPath: "D:\\Exports\\01-kokoro-Heart-a1.mp3" });
  });
});
