import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as bridge from "./bridge";
import { installFakeHost, type FakeHostAnswers } from "../test-support/fakeHost";
import { installStorage, LimitedStorage } from "../test-support/limitedStorage";

/** A host that records every command and answers from a table (a function answer may throw). */
const installHost = (answers: FakeHostAnswers = {}) => installFakeHost(answers).calls;

let restoreStorage: () => void;
let store: LimitedStorage;

beforeEach(() => {
  store = new LimitedStorage();
  restoreStorage = installStorage(store);
});

afterEach(() => {
  delete window.__QUENARI_INTERNALS__;
  restoreStorage();
  vi.restoreAllMocks();
});

describe("file dialogs in the desktop host", () => {
  it.each([
    [
      "chooseAudioSavePath",
      () => bridge.chooseAudioSavePath("take.wav"),
      "save",
      { defaultPath: "take.wav", filters: [{ name: "Audio files", extensions: ["wav", "mp3", "m4a", "m4b", "flac", "ogg"] }] },
    ],
    ["chooseFolder", () => bridge.chooseFolder(), "open", { title: "Select folder", multiple: false, directory: true }],
    ["chooseFolderPath", () => bridge.chooseFolderPath(), "open", { multiple: false, directory: true }],
    [
      "chooseCoverImage",
      () => bridge.chooseCoverImage(),
      "open",
      { multiple: false, filters: [{ name: "Cover images", extensions: ["jpg", "jpeg", "png", "webp"] }] },
    ],
    [
      "chooseVoiceBackupSavePath",
      () => bridge.chooseVoiceBackupSavePath(),
      "save",
      { defaultPath: "Quenari-Voice-Backup.zip", filters: [{ name: "Quenari voice backup", extensions: ["zip"] }] },
    ],
    [
      "chooseSrtFile",
      () => bridge.chooseSrtFile(),
      "open",
      { multiple: false, filters: [{ name: "SubRip subtitles", extensions: ["srt"] }] },
    ],
  ])("%s opens the native dialog", async (_name, choose, dialog, options) => {
    const calls = installHost({ "plugin:dialog|open": ["/home/ana/a.wav", "/home/ana/b.wav"], "plugin:dialog|save": "/home/ana/out.wav" });
    const prompt = vi.spyOn(window, "prompt");
    const answer = await choose();
    expect(calls).toEqual([[`plugin:dialog|${dialog}`, { options }]]);
    expect(answer).toBe(dialog === "open" ? "/home/ana/a.wav" : "/home/ana/out.wav");
    expect(prompt).not.toHaveBeenCalled();
  });

  it("answers null when the user cancels", async () => {
    installHost({ "plugin:dialog|open": null });
    await expect(bridge.chooseMediaFile()).resolves.toBeNull();
  });

  it("passes a refused dialog through unchanged", async () => {
    installHost({
      "plugin:dialog|open": () => {
        throw "Command plugin:dialog|open not allowed by ACL";
      },
    });
    await expect(bridge.chooseMediaFile()).rejects.toBe("Command plugin:dialog|open not allowed by ACL");
  });
});

describe("file dialogs in the browser preview", () => {
  it.each([
    ["chooseAudioSavePath", () => bridge.chooseAudioSavePath("take.wav"), "Save audio as", "take.wav"],
    ["chooseFolder", () => bridge.chooseFolder("Model folder"), "Model folder", ""],
    ["chooseVoiceReferenceFile", () => bridge.chooseVoiceReferenceFile(), "Voice reference file path", "/path/to/reference.wav"],
    ["chooseMediaFile", () => bridge.chooseMediaFile(), "Media file path", undefined],
    ["chooseVideoSavePath", () => bridge.chooseVideoSavePath("dub.mp4"), "Save video as", "dub.mp4"],
    ["chooseVoiceBackupFile", () => bridge.chooseVoiceBackupFile(), "Quenari voice backup path", undefined],
  ])("%s asks with the prompt box", async (_name, choose, message, defaultValue) => {
    const prompt = vi.spyOn(window, "prompt").mockReturnValue("  /tmp/picked.wav  ");
    await expect(choose()).resolves.toBe("/tmp/picked.wav");
    expect(prompt).toHaveBeenCalledWith(message, defaultValue);
  });

  it.each([null, "", "   "])("a prompt answered with %j gives null", async (reply) => {
    vi.spyOn(window, "prompt").mockReturnValue(reply);
    await expect(bridge.chooseSrtFile()).resolves.toBeNull();
  });

  it("chooseCoverImage answers null without asking", async () => {
    const prompt = vi.spyOn(window, "prompt");
    await expect(bridge.chooseCoverImage()).resolves.toBeNull();
    expect(prompt).not.toHaveBeenCalled();
  });
});

describe("host operations", () => {
  it.each([
    ["notes", "Text files", "notes"],
    ["subtitles.SRT", "SubRip subtitles", "srt"],
    ["table.csv", "CSV files", "csv"],
    ["draft.", "Text files", "txt"],
    ["transcript.txt", "Text files", "txt"],
  ])("saveTextFile(%j) offers the filter %s (%s) and writes UTF-8 bytes", async (fileName, filterName, extension) => {
    const calls = installHost({ "plugin:dialog|save": "/home/ana/out" });
    await expect(bridge.saveTextFile(fileName, "é✓")).resolves.toBe("/home/ana/out");
    expect(calls).toEqual([
      ["plugin:dialog|save", { options: { defaultPath: fileName, filters: [{ name: filterName, extensions: [extension] }] } }],
      ["save_audio_file", { path: "/home/ana/out", bytes: [0xc3, 0xa9, 0xe2, 0x9c, 0x93] }],
    ]);
  });

  it("saveTextFile writes nothing when the dialog is cancelled", async () => {
    const calls = installHost({ "plugin:dialog|save": null });
    await expect(bridge.saveTextFile("a.srt", "1")).resolves.toBeNull();
    expect(calls.map(([cmd]) => cmd)).toEqual(["plugin:dialog|save"]);
  });

  it("sends the stored bitrate with every media command, read afresh", async () => {
    const calls = installHost({ transcode_audio_file: "/out.mp3", export_video_with_audio: "/out.mp4", merge_audio_files: "/book.m4b" });
    store.setItem("quenari.appSettings", JSON.stringify({ exportBitrateKbps: 256 }));
    await bridge.transcodeAudioFile("/a.wav", "/out.mp3", "mp3");
    store.setItem("quenari.appSettings", JSON.stringify({ exportBitrateKbps: 999 }));
    await bridge.exportVideoWithAudio("/v.mp4", "/a.wav", "/out.mp4");
    await bridge.mergeAudioFiles(["/1.wav", "/2.wav"], "/book.m4b", "m4b", { title: "Book" });
    expect(calls).toEqual([
      ["transcode_audio_file", { sourcePath: "/a.wav", destinationPath: "/out.mp3", format: "mp3", deleteSource: false, bitrateKbps: 256 }],
      ["export_video_with_audio", { sourceVideoPath: "/v.mp4", audioPath: "/a.wav", destinationPath: "/out.mp4", bitrateKbps: 192 }],
      [
        "merge_audio_files",
        { sourcePaths: ["/1.wav", "/2.wav"], destinationPath: "/book.m4b", format: "m4b", bitrateKbps: 192, title: "Book", chapters: null, coverPath: null },
      ],
    ]);
  });

  it("sends blobs as byte lists and reads bytes back", async () => {
    const calls = installHost({
      save_temp_audio_file: "/tmp/Quenari/recordings/take.wav",
      save_audiobook_cover: "/data/audiobook-covers/b1.png",
      read_audio_file: [0x68, 0xc3, 0xa9],
    });
    const blob = new Blob([new Uint8Array([1, 2, 255])]);
    await expect(bridge.saveTempAudioFile("take.wav", blob)).resolves.toBe("/tmp/Quenari/recordings/take.wav");
    await expect(bridge.saveAudiobookCover("b1", blob, "png")).resolves.toBe("/data/audiobook-covers/b1.png");
    await expect(bridge.readTextFile("/notes.txt")).resolves.toBe("hé");
    const file = await bridge.readLocalFileAsFile("C:\\Users\\ana\\My Take.wav");
    expect([file.name, file.size]).toEqual(["My Take.wav", 3]);
    expect(calls.slice(0, 2)).toEqual([
      ["save_temp_audio_file", { filename: "take.wav", bytes: [1, 2, 255] }],
      ["save_audiobook_cover", { bookId: "b1", extension: "png", bytes: [1, 2, 255] }],
    ]);
  });

  it("saveBlobToPath writes the blob's bytes and passes a refusal through", async () => {
    const calls = installHost({
      save_audio_file: (args: { path: string }) => {
        if (args.path === "/full/disk.wav") throw "No space left on device (os error 28)";
        return null;
      },
    });
    await expect(bridge.saveBlobToPath("/home/ana/take.wav", new Blob([new Uint8Array([0, 128, 255])]))).resolves.toBeUndefined();
    expect(calls).toEqual([["save_audio_file", { path: "/home/ana/take.wav", bytes: [0, 128, 255] }]]);
    await expect(bridge.saveBlobToPath("/full/disk.wav", new Blob([]))).rejects.toBe("No space left on device (os error 28)");
  });

  it("passes host failures through unchanged", async () => {
    installHost({
      read_audio_file: () => {
        throw "Reference audio file could not be found.";
      },
    });
    await expect(bridge.readAudioFile("/missing.wav")).rejects.toBe("Reference audio file could not be found.");
  });

  it("invokes nothing for an empty deletion or reveal", async () => {
    const calls = installHost();
    await bridge.deleteAudioFiles([]);
    await bridge.revealInExplorer("");
    await bridge.deleteAudioFiles(["/a.wav"]);
    expect(calls).toEqual([["delete_audio_files", { paths: ["/a.wav"] }]]);
  });

  it.each([
    ["/home/ana/clip.wav", "clip.wav"],
    ["C:\\Voices\\My Voice\\", "My Voice"],
    ["relative/dir//", "dir"],
    ["\\\\//", "imported-file"],
    ["", "imported-file"],
  ])("fileNameFromPath(%j) → %j", (path, name) => {
    expect(bridge.fileNameFromPath(path)).toBe(name);
  });
});

describe("host operations in the browser preview", () => {
  it.each([
    ["readAudioFile", () => bridge.readAudioFile("/a.wav"), "Audio preview is only available in the desktop app."],
    ["readLocalFileAsFile", () => bridge.readLocalFileAsFile("/a.wav"), "Audio preview is only available in the desktop app."],
    ["readTextFile", () => bridge.readTextFile("/a.txt"), "File import is only available in the desktop app."],
    ["transcodeAudioFile", () => bridge.transcodeAudioFile("/a", "/b", "wav"), "Audio transcoding is only available in the desktop app."],
    ["extractMediaAudio", () => bridge.extractMediaAudio("/a.mp4"), "Media conversion is only available in the desktop app."],
    ["exportVideoWithAudio", () => bridge.exportVideoWithAudio("/v", "/a", "/o"), "Video export is only available in the desktop app."],
    [
      "persistAudiobookChapterAudio",
      () => bridge.persistAudiobookChapterAudio("/a", "b", "c"),
      "Audiobook chapter persistence is only available in the desktop app.",
    ],
    ["mergeAudioFiles", () => bridge.mergeAudioFiles([], "/o", "m4b"), "Audio merging is only available in the desktop app."],
    ["startNativeRecording", () => bridge.startNativeRecording(), "Native microphone recording is only available in the desktop app."],
    ["stopNativeRecording", () => bridge.stopNativeRecording(), "Native microphone recording is only available in the desktop app."],
  ])("%s fails with its sentence", async (_name, call, sentence) => {
    await expect(call()).rejects.toThrow(new Error(sentence));
  });

  it.each([
    ["saveAudiobookCover", () => bridge.saveAudiobookCover("b1", new Blob(["x"]))],
    ["deleteAudioFiles", () => bridge.deleteAudioFiles(["/a.wav"])],
    ["revealInExplorer", () => bridge.revealInExplorer("/a.wav")],
  ])("%s quietly does nothing", async (_name, call) => {
    await expect(call()).resolves.toBeFalsy();
  });

  it("offers text and audio as downloads, revoking their addresses", async () => {
    vi.useFakeTimers();
    const created: Blob[] = [];
    const revoked: string[] = [];
    const downloads: string[] = [];
    vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
      created.push(blob as Blob);
      return `blob:quenari/${created.length}`;
    });
    vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      downloads.push(`${this.download} ${this.href}`);
    });
    try {
      await expect(bridge.saveTextFile("notes.txt", "hello")).resolves.toBeNull();
      expect(revoked).toEqual([]); // the text's address lives until the next tick
      await expect(bridge.saveTempAudioFile("take.wav", new Blob(["RIFF"], { type: "audio/wav" }))).resolves.toBeNull();
      expect(revoked).toEqual(["blob:quenari/2"]);
      vi.runAllTimers();
      expect(revoked).toEqual(["blob:quenari/2", "blob:quenari/1"]);
      expect(downloads).toEqual(["notes.txt blob:quenari/1", "take.wav blob:quenari/2"]);
      expect(created[0].type).toBe("text/csv;charset=utf-8");
      expect(document.querySelectorAll("a[download]")).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
