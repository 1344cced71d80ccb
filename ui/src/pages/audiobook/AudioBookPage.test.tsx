import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultAppSettings } from "../../lib/appSettings";
import { defaultGenerationParameters } from "../../lib/parameters";
import { createJobStore, type JobStore } from "../../lib/jobs/jobStore";
import { storageKeys } from "../../lib/storageKeys";
import type { AudioBookPageProps } from "../../studio/contract";
import { containerXml, packageDocument, paragraphOf, PNG_PIXEL, xhtmlPage, zipBook } from "../../test-support/epubFixture";
import { installFakeFetch } from "../../test-support/fakeFetch";
import { installFakeHost } from "../../test-support/fakeHost";
import { AudioBookPage } from "./AudioBookPage";

// Every chapter row draws one drag handle: its renders count the rows drawn.
const drawn = vi.hoisted(() => ({ rows: 0 }));
vi.mock("lucide-react", async (importOriginal) => {
  const icons = await importOriginal<typeof import("lucide-react")>();
  const { createElement, forwardRef } = await import("react");
  const GripVertical = forwardRef<SVGSVGElement, Parameters<typeof icons.GripVertical>[0]>((props, ref) => {
    drawn.rows += 1;
    return createElement(icons.GripVertical, { ...props, ref });
  });
  return { ...icons, GripVertical };
});

const noop = () => undefined;

function pageProps(onStatus: (text: string) => void, jobs: JobStore = createJobStore()): AudioBookPageProps {
  const settings = { onSettingChange: noop };
  const defaults = defaultAppSettings();
  return {
    onStatus,
    jobs,
    models: [],
    downloadedModels: [],
    selectedModel: "kokoro",
    selectedModelVariant: "",
    nativeOnly: false,
    voices: [],
    selectedVoice: null,
    language: "English",
    languageOptions: [],
    parameters: defaultGenerationParameters("kokoro"),
    onParameterChange: noop,
    postProcessing: { ...settings, ...defaults },
    preprocessing: { ...settings, ...defaults },
    onPlay: noop,
    onPausePlayback: noop,
    onExport: noop,
    playingItemId: null,
    onLanguageChange: noop,
    onModelChange: noop,
    onModelVariantChange: noop,
    onVoiceChange: noop,
    onOpenVoiceLibrary: noop,
    onOpenModels: noop,
    onPreviewVoice: noop,
    onPausePreview: noop,
    isVoicePreviewPlaying: false,
  };
}

const stored = () => JSON.parse(window.localStorage.getItem(storageKeys.audiobooks) ?? "null");
const titles = () => [...document.querySelectorAll(".book-list-item strong")].map((node) => node.textContent);

function chooseFile(name: string, bytes: Uint8Array) {
  const input = document.querySelector("[data-testid=audiobook-import-input]") as HTMLInputElement;
  const file = new File([bytes as Uint8Array<ArrayBuffer>], name);
  fireEvent.change(input, { target: { files: [file] } });
}

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  delete window.__QUENARI_INTERNALS__;
});

describe("AudioBookPage", () => {
  it("starts with the stored sample book and no selection, and a created book shows its first chapter", async () => {
    const onStatus = vi.fn();
    render(<AudioBookPage {...pageProps(onStatus)} />);
    expect(titles()).toEqual(["Welcome Book"]);
    expect(document.querySelector(".book-list-item small")?.textContent).toBe("1 chapter");
    await waitFor(() => expect(stored()?.[0].title).toBe("Welcome Book"));
    expect(screen.getByText("Select a Book")).toBeTruthy();

    fireEvent.click(screen.getByText("New book"));
    fireEvent.click(screen.getByText("Load Sample Template"));
    expect(screen.getByText("3 chapters detected")).toBeTruthy();
    fireEvent.click(screen.getByText("Create Book"));
    expect(onStatus).toHaveBeenLastCalledWith("Created The Inventor's Dream with 3 chapters.");
    expect(titles()).toEqual(["The Inventor's Dream", "Welcome Book"]);
    expect((screen.getByLabelText("Chapter text") as HTMLTextAreaElement).value).toMatch(/^In a quiet workshop/);

    // Choosing another book shows no chapter until one is chosen.
    fireEvent.click(screen.getByText("Welcome Book"));
    expect(screen.getByText("Select a chapter to preview")).toBeTruthy();
    await waitFor(() => expect(stored()[1].activeChapterId).toBe(""));
  });

  it("draws a change before writing the library, and leaving the page writes what is still waiting", async () => {
    const { unmount } = render(<AudioBookPage {...pageProps(noop)} />);
    await waitFor(() => expect(stored()).not.toBeNull());
    fireEvent.click(screen.getByText("New book"));
    fireEvent.click(screen.getByText("Load Sample Template"));
    fireEvent.click(screen.getByText("Create Book"));
    expect(titles()).toEqual(["The Inventor's Dream", "Welcome Book"]);
    expect(stored().map((book: { title: string }) => book.title)).toEqual(["Welcome Book"]);
    window.dispatchEvent(new Event("pagehide"));
    expect(stored().map((book: { title: string }) => book.title)).toEqual(["The Inventor's Dream", "Welcome Book"]);

    fireEvent.click(screen.getByText("Welcome Book"));
    unmount();
    expect(stored()[1]).toMatchObject({ title: "Welcome Book", activeChapterId: "" });
  });

  it("Generate All goes on while the user is on another page; coming back shows its progress, then every chapter", async () => {
    // Chapter jobs answer "running" until the test lets them end.
    const finished = new Set<string>();
    let jobs = 0;
    const sent = installFakeFetch((request) => {
      if (request.path.startsWith("/v1/tts/readiness")) return { json: { ready: true, reason: null } };
      if (request.path === "/v1/tts/jobs" && request.method === "POST") return { json: { job_id: `job-${++jobs}` } };
      const id = request.path.split("/").pop() ?? "";
      if (!finished.has(id)) return { json: { job_id: id, state: "running", progress: 0.5, message: "Generating audio..." } };
      const result = { id, engine: "kokoro", voice: "af_heart", output_path: `/out/${id}.wav`, audio_url: `/v1/audio/${id}.wav`, sample_rate: 24000, duration_seconds: 3 };
      return { json: { job_id: id, state: "completed", progress: 1, result } };
    });
    const store = createJobStore();
    const onStatus = vi.fn();
    const voice = { id: "af_heart", name: "Heart", engine: "kokoro", language: "en-us" };
    const props = {
      ...pageProps(onStatus, store),
      models: [{ id: "kokoro", available: true } as AudioBookPageProps["models"][number]],
      downloadedModels: [{ modelKey: "kokoro", status: "downloaded" } as AudioBookPageProps["downloadedModels"][number]],
      voices: [voice],
      selectedVoice: voice,
    };
    const first = render(<AudioBookPage {...props} />);
    fireEvent.click(screen.getByText("New book"));
    fireEvent.click(screen.getByText("Load Sample Template"));
    fireEvent.click(screen.getByText("Create Book"));
    await waitFor(() => expect((screen.getByText("Generate All").closest("button") as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByText("Generate All"));
    await waitFor(() => expect(jobs).toBe(1));
    finished.add("job-1");
    await waitFor(() => expect(jobs).toBe(2));

    // The user opens another page while the second chapter renders; it ends meanwhile and is stored.
    first.unmount();
    finished.add("job-2");
    await waitFor(() => expect(jobs).toBe(3));
    expect(stored()[0].chapters.map((chapter: { status: string }) => chapter.status)).toEqual(["completed", "completed", "generating"]);

    // Back on the page: the book is still chosen and the overlay shows the running chapter.
    render(<AudioBookPage {...props} />);
    expect(screen.getByRole("dialog", { name: "Generating Audiobook" })).toBeTruthy();
    expect(document.querySelector(".book-overlay-step")?.textContent).toBe("3/3");
    expect(document.querySelector(".book-overlay-title")?.textContent).toBe("The Inventor's Dream");
    // The chapter under way is still shown as rendering: only a render that no longer runs is put back.
    expect([...document.querySelectorAll("[data-audiobook-chapter-id] .chapter-status")].map((node) => node.textContent)).toEqual(["Completed", "Completed", "Generating"]);

    finished.add("job-3");
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith("Audiobook render finished for The Inventor's Dream."));
    expect(onStatus).not.toHaveBeenCalledWith("Audiobook batch cancelled.");
    expect(sent.filter((request) => request.method === "DELETE")).toEqual([]);
    await waitFor(() => expect(document.querySelector(".book-overlay")).toBeNull());
    expect([...document.querySelectorAll("[data-audiobook-chapter-id] .chapter-status")].map((node) => node.textContent)).toEqual(["Completed", "Completed", "Completed"]);
    await waitFor(() =>
      expect(stored()[0].chapters.map((chapter: { status: string; result?: { id: string } }) => [chapter.status, chapter.result?.id])).toEqual([
        ["completed", "job-1"],
        ["completed", "job-2"],
        ["completed", "job-3"],
      ]),
    );
  });

  it("after the app ended during a render, the page shows no chapter as generating and stores it so", async () => {
    const result = { id: "r", engine: "kokoro", voice: "af_heart", output_path: "/data/a.m4a", audio_url: "/a", sample_rate: 24000, duration_seconds: 3 };
    const chapters = [
      { id: "chapter-a", title: "A", text: "a", status: "generating" },
      { id: "chapter-b", title: "B", text: "b", status: "generating", result },
      { id: "chapter-c", title: "C", text: "c", status: "failed", error: "boom" },
    ];
    const book = { id: "book-x", title: "Left Behind", sourceName: "Manual", importedAt: 1, activeChapterId: "", chapters };
    window.localStorage.setItem(storageKeys.audiobooks, JSON.stringify([book]));
    render(<AudioBookPage {...pageProps(noop)} />);
    fireEvent.click(screen.getByText("Left Behind"));
    expect([...document.querySelectorAll("[data-audiobook-chapter-id] .chapter-status")].map((node) => node.textContent)).toEqual(["Pending", "Completed", "Failed"]);
    await waitFor(() => expect(stored()[0].chapters.map((chapter: { status: string }) => chapter.status)).toEqual(["pending", "completed", "failed"]));
  });

  it("Cancel while the host stores a chapter's audio ends at once; the late file is removed, or taken where it replaced the chapter's audio", async () => {
    let jobs = 0;
    installFakeFetch((request) => {
      if (request.path.startsWith("/v1/tts/readiness")) return { json: { ready: true, reason: null } };
      if (request.path === "/v1/tts/jobs" && request.method === "POST") return { json: { job_id: `job-${++jobs}` } };
      const id = request.path.split("/").pop() ?? "";
      const result = { id, engine: "kokoro", voice: "af_heart", output_path: `/out/${id}.wav`, audio_url: `/v1/audio/${id}.wav`, sample_rate: 24000, duration_seconds: Number(id.slice(4)) };
      return { json: { job_id: id, state: "completed", progress: 1, result } };
    });
    // Each store waits until the test ends it with the stored path.
    const stores: Array<(path: string) => void> = [];
    const host = installFakeHost({
      start_backend: { running: true, port: 18766, base_url: "http://127.0.0.1:18766" },
      persist_audiobook_chapter_audio: (args: { chapterId: string }) =>
        new Promise((resolve) => stores.push(() => resolve(`/data/audiobooks/b/chapters/${args.chapterId}.m4a`))),
    });
    const deleted = () => host.calls.filter(([command]) => command === "delete_audio_files").map(([, args]) => args?.paths);
    const onStatus = vi.fn();
    const voice = { id: "af_heart", name: "Heart", engine: "kokoro", language: "en-us" };
    render(
      <AudioBookPage
        {...pageProps(onStatus)}
        models={[{ id: "kokoro", available: true } as AudioBookPageProps["models"][number]]}
        downloadedModels={[{ modelKey: "kokoro", status: "downloaded" } as AudioBookPageProps["downloadedModels"][number]]}
        voices={[voice]}
        selectedVoice={voice}
      />,
    );
    fireEvent.click(screen.getByText("New book"));
    fireEvent.click(screen.getByText("Load Sample Template"));
    fireEvent.click(screen.getByText("Create Book"));
    const generate = () => screen.getAllByText("Generate").find((node) => node.closest(".chapter-reader"))?.closest("button") as HTMLButtonElement;
    await waitFor(() => expect(generate().disabled).toBe(false));
    const statuses = () => [...document.querySelectorAll("[data-audiobook-chapter-id] .chapter-status")].map((node) => node.textContent);
    const book = () => stored()[0].chapters as { status: string; result?: { output_path: string; duration_seconds: number } }[];
    const cancelDuringStore = async (count: number) => {
      await waitFor(() => expect(stores).toHaveLength(count));
      fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
      await waitFor(() => expect(document.querySelector(".book-overlay")).toBeNull());
    };

    // The first chapter rendered and stored.
    fireEvent.click(generate());
    await waitFor(() => expect(stores).toHaveLength(1));
    stores[0]("");
    await waitFor(() => expect(statuses()).toEqual(["Completed", "Pending", "Pending"]));
    const first = "/data/audiobooks/b/chapters/" + stored()[0].chapters[0].id + ".m4a";

    // Rendered again and cancelled while stored: the store replaces its file, so the chapter takes the new audio.
    fireEvent.click(generate());
    await cancelDuringStore(2);
    expect(onStatus).toHaveBeenLastCalledWith("Audiobook generation cancelled.");
    expect(statuses()).toEqual(["Pending", "Pending", "Pending"]);
    stores[1]("");
    await waitFor(() => expect(book()[0].result).toMatchObject({ output_path: first, duration_seconds: 2 }));
    expect(deleted()).toEqual([]);

    // A batch cancelled while its first chapter is stored stops there; the late file belongs to no chapter and goes.
    fireEvent.click(screen.getByText("Generate All"));
    await cancelDuringStore(3);
    expect(onStatus).toHaveBeenLastCalledWith("Audiobook batch cancelled.");
    expect(statuses()).toEqual(["Pending", "Pending", "Pending"]);
    stores[2]("");
    const second = "/data/audiobooks/b/chapters/" + stored()[0].chapters[1].id + ".m4a";
    await waitFor(() => expect(deleted()).toEqual([[second]]));
    expect(jobs).toBe(3);
    expect(book().map((chapter) => [chapter.status, chapter.result?.output_path])).toEqual([
      ["pending", first],
      ["pending", undefined],
      ["pending", undefined],
    ]);
  });

  it("a long book's chapter texts come from its file, stay out of web storage, and go with the book", async () => {
    const textPath = "/data/audiobooks/book-long/text.json";
    window.localStorage.setItem(
      storageKeys.audiobooks,
      JSON.stringify([
        { id: "book-long", title: "Long Novel", sourceName: "novel.md", importedAt: 1, activeChapterId: "", textPath, chapters: [{ id: "c1", title: "One", status: "pending" }] },
      ]),
    );
    const host = installFakeHost({
      load_audiobook_text: JSON.stringify({ bookId: "book-long", chapters: { c1: "The first words of a long book." } }),
    });
    render(<AudioBookPage {...pageProps(noop)} />);
    fireEvent.click(screen.getByText("Long Novel"));
    fireEvent.click(screen.getByText("One"));
    await waitFor(() => expect((screen.getByLabelText("Chapter text") as HTMLTextAreaElement).value).toBe("The first words of a long book."));
    expect(host.calls).toContainEqual(["load_audiobook_text", { bookId: "book-long" }]);
    await waitFor(() => expect(stored()[0].activeChapterId).toBe("c1"));
    expect(stored()[0].chapters[0]).toEqual({ id: "c1", title: "One", status: "pending" });
    expect(host.calls.some(([command]) => command === "save_audiobook_text")).toBe(false);

    fireEvent.click(screen.getByLabelText("Delete book or generated audio"));
    await act(async () => fireEvent.click(screen.getByText("Delete Complete Book")));
    expect(host.calls).toContainEqual(["delete_audio_files", { paths: [textPath] }]);
  });

  it("draws a long book's chapters a slice per frame, and a change to one chapter redraws only its row", async () => {
    const chapters = Array.from({ length: 60 }, (_, index) => ({ id: `c${index + 1}`, title: `Part ${index + 1}`, text: "Words.", status: "pending" }));
    window.localStorage.setItem(
      storageKeys.audiobooks,
      JSON.stringify([{ id: "book-long", title: "Long Novel", sourceName: "novel.epub", importedAt: 1, activeChapterId: "", chapters }]),
    );
    render(<AudioBookPage {...pageProps(noop)} />);
    const rows = () => [...document.querySelectorAll(".chapter-row")];
    const list = () => document.querySelector(".chapter-list") as HTMLElement;

    fireEvent.click(screen.getByText("Long Novel"));
    expect(rows().map((row) => row.querySelector(".chapter-title")?.textContent)).toEqual(chapters.slice(0, 24).map((chapter) => chapter.title));
    expect(list().getAttribute("aria-busy")).toBe("true");
    expect(document.querySelector(".chapter-header small")?.textContent).toBe("60 chapters");

    await waitFor(() => expect(rows()).toHaveLength(60));
    expect(list().getAttribute("aria-busy")).toBe("false");
    expect(rows().map((row) => [row.querySelector(".chapter-number")?.textContent, row.querySelector(".chapter-title")?.textContent])).toEqual(
      chapters.map((chapter, index) => [String(index + 1), chapter.title]),
    );
    expect(rows().every((row) => !(row.querySelector("[aria-label='Delete chapter']") as HTMLButtonElement).disabled)).toBe(true);

    const before = drawn.rows;
    fireEvent.click(screen.getByText("Part 30"));
    expect((screen.getByLabelText("Chapter text") as HTMLTextAreaElement).value).toBe("Words.");
    expect(rows().filter((row) => row.classList.contains("active")).map((row) => row.getAttribute("data-audiobook-chapter-id"))).toEqual(["c30"]);
    expect(drawn.rows - before).toBe(1);
  });

  it("imports an EPUB with its cover as the first, selected book", async () => {
    const host = installFakeHost({ save_audiobook_cover: "/data/audiobook-covers/book.png", read_audio_file: Array.from(PNG_PIXEL) });
    const onStatus = vi.fn();
    render(<AudioBookPage {...pageProps(onStatus)} />);
    const epub = zipBook({
      "META-INF/container.xml": containerXml("content.opf"),
      "content.opf": packageDocument({
        title: "Tides",
        items: [
          { id: "a", href: "a.xhtml", mediaType: "application/xhtml+xml" },
          { id: "b", href: "b.xhtml", mediaType: "application/xhtml+xml" },
          { id: "pic", href: "pic.png", mediaType: "image/png", properties: "cover-image" },
        ],
      }),
      "a.xhtml": xhtmlPage(`<h1>Low Water</h1>${paragraphOf(2000)}`),
      "b.xhtml": xhtmlPage(`<h1>High Water</h1>${paragraphOf(2000)}`),
      "pic.png": PNG_PIXEL,
    });
    await act(async () => chooseFile("tides.epub", epub));
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith("Imported Tides with 2 chapters."));
    // The imported book is drawn as a transition, after the status text is set.
    await waitFor(() => expect(titles()).toEqual(["Tides", "Welcome Book"]));
    expect([...document.querySelectorAll(".chapter-title")].map((node) => node.textContent)).toEqual(["Low Water", "High Water"]);
    const saved = host.calls.find(([command]) => command === "save_audiobook_cover")?.[1];
    expect(saved).toMatchObject({ extension: "png", bytes: Array.from(PNG_PIXEL) });
    await waitFor(() =>
      expect(stored()[0]).toMatchObject({ title: "Tides", sourceName: "tides.epub", coverPath: "/data/audiobook-covers/book.png" }),
    );
  });

  it.each([
    ["a file that is not a zip archive", new TextEncoder().encode("plain words"), /could not be opened/],
    [
      "a book whose pages are encrypted",
      zipBook({
        "META-INF/container.xml": containerXml("c.opf"),
        "META-INF/encryption.xml":
          '<encryption><EncryptedData><EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes256-cbc"/><CipherData><CipherReference URI="a.xhtml"/></CipherData></EncryptedData></encryption>',
        "c.opf": packageDocument({ items: [{ id: "a", href: "a.xhtml", mediaType: "application/xhtml+xml" }] }),
        "a.xhtml": "\u0000\u0013binary",
      }),
      /protected with DRM/,
    ],
  ])("refuses %s with a clear message and leaves the library as it was", async (_name, bytes, message) => {
    const onStatus = vi.fn();
    render(<AudioBookPage {...pageProps(onStatus)} />);
    await waitFor(() => expect(stored()).not.toBeNull());
    const before = window.localStorage.getItem(storageKeys.audiobooks);
    await act(async () => chooseFile("broken.epub", bytes));
    await waitFor(() => expect(onStatus).toHaveBeenLastCalledWith(expect.stringMatching(message)));
    expect(titles()).toEqual(["Welcome Book"]);
    expect(window.localStorage.getItem(storageKeys.audiobooks)).toBe(before);
    expect(document.querySelector(".book-overlay")).toBeNull();
  });

  it("settings panel: five voice chips and the rest behind one, the chosen voice's card, and resets that keep to their section", async () => {
    installFakeFetch(() => ({ json: { ready: true, reason: null } }));
    const onVoiceChange = vi.fn();
    const onPreviewVoice = vi.fn();
    const onParameterChange = vi.fn();
    const onPostChange = vi.fn();
    const onTextChange = vi.fn();
    const voices = ["af_heart", "af_bella", "am_adam", "bf_emma", "bm_george", "am_echo"].map((id) => ({ id, name: id, engine: "kokoro", gender: "Female", language: "en-us" }));
    const base = pageProps(noop);
    render(
      <AudioBookPage
        {...base}
        models={[{ id: "kokoro", available: true } as AudioBookPageProps["models"][number]]}
        downloadedModels={[{ modelKey: "kokoro", status: "downloaded" } as AudioBookPageProps["downloadedModels"][number]]}
        voices={voices}
        selectedVoice={voices[1]}
        onVoiceChange={onVoiceChange}
        onPreviewVoice={onPreviewVoice}
        onParameterChange={onParameterChange}
        postProcessing={{ ...base.postProcessing, onSettingChange: onPostChange }}
        preprocessing={{ ...base.preprocessing, onSettingChange: onTextChange }}
      />,
    );
    fireEvent.click(screen.getByText("Welcome Book"));
    fireEvent.click(screen.getByText("View Settings"));
    await screen.findByText("Parameters");

    const chips = [...document.querySelectorAll(".voice-chip")].map((chip) => chip.lastChild?.textContent);
    expect(chips).toEqual(["af_heart", "af_bella", "am_adam", "bf_emma", "bm_george", "+ 1 more"]);
    fireEvent.click(screen.getByText("am_adam"));
    expect(onVoiceChange).toHaveBeenCalledWith("am_adam");
    expect(document.querySelector(".voice-card strong")?.textContent).toBe("af_bella");
    fireEvent.click(screen.getByText("Preview"));
    expect(onPreviewVoice).toHaveBeenCalledWith(voices[1], "kokoro");

    const resets = screen.getAllByText("Reset");
    fireEvent.click(resets[1]);
    expect(onPostChange).toHaveBeenCalledWith("targetLevel", -24);
    expect(onParameterChange).not.toHaveBeenCalled();
    expect(onTextChange).not.toHaveBeenCalled();
    fireEvent.click(resets[0]);
    expect(onParameterChange).toHaveBeenCalledWith("speed", defaultGenerationParameters("kokoro").speed);
  });
});
