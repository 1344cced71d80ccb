import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { localBackend } from "../../engine/localBackend";
import type { AudioItem, BackendJob, TtsRequest, VoiceInfo } from "../../engine/types";
import { createJobStore } from "../../lib/jobs/jobStore";
import { storageKeys } from "../../lib/storageKeys";
import type { BatchCandidate } from "../../lib/voiceDesign/designBatch";
import { voiceTemplates } from "../../lib/voiceDesign/designCatalog";
import type { VoiceDesignPageProps } from "../../studio/contract";
import { installFakeFetch } from "../../test-support/fakeFetch";
import { installFakeHost } from "../../test-support/fakeHost";
import { VoiceDesignPage } from "./VoiceDesignPage";

vi.mock("../../hooks/modelReadiness", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../hooks/modelReadiness")>()),
  useModelReadiness: () => ({ ready: true, pending: false, downloaded: true, reason: null }),
}));

const candidate = (id: string, text: string, description = `${id} description`): BatchCandidate => ({ id, name: `Voice ${id}`, gender: "Female", description, text });
const item = (id: string, seconds = 6.4): AudioItem => ({ id, audio_url: `/v1/audio/${id}.wav`, message: `Generated ${id}`, duration_seconds: seconds }) as AudioItem;

function pageProps(): VoiceDesignPageProps {
  return {
    onStatus: vi.fn(),
    jobs: createJobStore(),
    downloadedModels: [],
    onOpenModels: vi.fn(),
    onDownloadModel: vi.fn(),
    onPlay: vi.fn(),
    onGenerated: vi.fn(),
    onVoiceSaved: vi.fn(),
    onUseDesignedVoice: vi.fn(async () => true),
    onVoiceDeleted: vi.fn(),
  };
}

/** An engine whose jobs answer by their text: "fail …" fails, "hang …" keeps running, "short …" completes in 1.84 s, anything else completes. */
function fakeEngine() {
  const requests: (TtsRequest & Record<string, unknown>)[] = [];
  const start = vi.spyOn(localBackend, "startGenerateJob").mockImplementation(async (request) => {
    requests.push(request as TtsRequest & Record<string, unknown>);
    return { job_id: `job-${requests.length}` } as Awaited<ReturnType<typeof localBackend.startGenerateJob>>;
  });
  vi.spyOn(localBackend, "generateJob").mockImplementation(async (id) => {
    const text = requests[Number(id.slice(4)) - 1].text ?? "";
    const base = { job_id: id, progress: 0.5, message: "Designing" };
    if (text.startsWith("fail")) return { ...base, state: "failed", error: "Out of memory" } as BackendJob;
    if (text.startsWith("hang")) return { ...base, state: "running" } as BackendJob;
    return { ...base, state: "completed", progress: 1, result: item(id, text.startsWith("short") ? 1.84 : 6.4) } as BackendJob;
  });
  const cancel = vi.spyOn(localBackend, "cancelGenerateJob").mockResolvedValue(undefined);
  return { requests, start, cancel };
}

function renderBatch(candidates: BatchCandidate[]) {
  localStorage.setItem(storageKeys.voiceDesignBatchDrafts, JSON.stringify(candidates));
  const props = pageProps();
  render(<VoiceDesignPage {...props} />);
  fireEvent.click(screen.getByRole("button", { name: "Batch" }));
  fireEvent.click(screen.getByRole("button", { name: /Generate All/ }));
  return props;
}

const statuses = (props: VoiceDesignPageProps) => vi.mocked(props.onStatus).mock.calls.map(([text]) => text);

beforeEach(() => localStorage.clear());

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  delete window.__QUENARI_INTERNALS__;
});

describe("batch voice design", () => {
  it("renders every complete candidate in turn and goes on past a failed one", async () => {
    const engine = fakeEngine();
    const props = renderBatch([candidate("a", "first text"), candidate("b", "fail here"), candidate("c", "   "), candidate("d", "last text")]);

    await waitFor(() => expect(statuses(props)).toContain("Generated 2 of 4 voice designs. Skipped Voice 3 (Voice c): no script."));
    expect(engine.requests.map((request) => [request.text, request.voice_description, request.mode, request.language])).toEqual([
      ["first text", "a description", "voice_design", "en"],
      ["fail here", "b description", "voice_design", "en"],
      ["last text", "d description", "voice_design", "en"],
    ]);
    expect(vi.mocked(props.onGenerated).mock.calls.map(([generated]) => generated.id)).toEqual(["job-1", "job-3"]);
    expect(statuses(props)).toEqual(expect.arrayContaining(["Designing voice 1 of 3...", "Designing voice 2 of 3...", "Designing voice 3 of 3..."]));

    const dialog = screen.getByRole("dialog", { name: "Batch Voice Design" });
    expect(within(dialog).getByText("Skipped Voice 3 (Voice c): no script.")).toBeTruthy();
    const entries = within(dialog).getAllByRole("listitem");
    expect(entries.map((entry) => entry.querySelector("strong")?.textContent)).toEqual(["Voice a", "Voice b", "Voice d"]);
    expect(within(entries[1]).getByText("Generation failed")).toBeTruthy();
    expect(within(entries[1]).getByText("Voice design failed")).toBeTruthy();
    expect(within(entries[0]).getByText("English · Female")).toBeTruthy();
  });

  it("refuses to start without a complete candidate", () => {
    const engine = fakeEngine();
    localStorage.setItem(storageKeys.voiceDesignBatchDrafts, JSON.stringify([candidate("a", "text", " ")]));
    render(<VoiceDesignPage {...pageProps()} />);
    fireEvent.click(screen.getByRole("button", { name: "Batch" }));
    expect(screen.getByRole("button", { name: /Generate All/ }).hasAttribute("disabled")).toBe(true);
    expect(engine.start).not.toHaveBeenCalled();
  });

  it("cancels the running job, ends the batch and closes the dialog while nothing was rendered", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const engine = fakeEngine();
    const props = renderBatch([candidate("a", "hang on"), candidate("b", "never rendered")]);

    await waitFor(() => expect(engine.requests).toHaveLength(1));
    const dialog = await screen.findByRole("dialog", { name: "Batch Voice Design" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));

    expect(engine.cancel).toHaveBeenCalledWith("job-1");
    expect(screen.queryByRole("dialog", { name: "Batch Voice Design" })).toBeNull();
    expect(statuses(props).at(-1)).toBe("Voice design cancelled.");
    // Every poll and pause the batch could still take, taken: the next candidate is never started.
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(engine.requests).toHaveLength(1);
    expect(screen.getByRole("button", { name: /Generate All/ }).hasAttribute("disabled")).toBe(false);
  });

  it("goes on while the user is on another page, and the page shows the batch on return", async () => {
    const engine = fakeEngine();
    let held = true;
    vi.spyOn(localBackend, "generateJob").mockImplementation(async (id) =>
      id === "job-2" && held
        ? ({ job_id: id, state: "running", progress: 0.5, message: "Designing" } as BackendJob)
        : ({ job_id: id, state: "completed", progress: 1, result: item(id) } as BackendJob),
    );
    localStorage.setItem(storageKeys.voiceDesignBatchDrafts, JSON.stringify([candidate("a", "first text"), candidate("b", "second text")]));
    const props = pageProps();
    const first = render(<VoiceDesignPage {...props} />);
    fireEvent.click(screen.getByRole("button", { name: "Batch" }));
    fireEvent.click(screen.getByRole("button", { name: /Generate All/ }));
    await waitFor(() => expect(engine.requests).toHaveLength(2));

    first.unmount();
    render(<VoiceDesignPage {...props} />);
    const dialog = screen.getByRole("dialog", { name: "Batch Voice Design" });
    expect(within(dialog).getByText("Designing voice 2 of 2...")).toBeTruthy();

    held = false;
    await waitFor(() => expect(statuses(props)).toContain("Generated 2 of 2 voice designs."));
    expect(engine.cancel).not.toHaveBeenCalled();
    const entries = within(screen.getByRole("dialog", { name: "Batch Voice Design" })).getAllByRole("listitem");
    expect(entries.map((entry) => entry.querySelector("strong")?.textContent)).toEqual(["Voice a", "Voice b"]);
  });

  it("saves one rendered voice to the library as a tagged clone and locks its entry", async () => {
    fakeEngine();
    installFakeHost({ save_temp_audio_file: "/tmp/design.wav" });
    installFakeFetch(() => new Response(new Uint8Array([82, 73, 70, 70])));
    const voice = { id: "voice-7", name: "Narrator", engine: "voxcpm2", tags: ["custom"] } as VoiceInfo;
    const clone = vi.spyOn(localBackend, "clone").mockResolvedValue(voice);
    const props = renderBatch([candidate("a", "first text"), candidate("b", "second text")]);

    await waitFor(() => expect(statuses(props)).toContain("Generated 2 of 2 voice designs."));
    const first = within(screen.getByRole("dialog", { name: "Batch Voice Design" })).getAllByRole("listitem")[0];
    fireEvent.change(within(first).getByRole("textbox", { name: "Voice Name" }), { target: { value: "  Narrator " } });
    fireEvent.click(within(first).getByRole("button", { name: "Male" }));
    fireEvent.click(within(first).getByRole("button", { name: "Save Voice" }));

    await waitFor(() => expect(within(first).getByText("Saved to Voice Library")).toBeTruthy());
    expect(clone).toHaveBeenCalledWith("/tmp/design.wav", "Narrator", "en", "male", "first text", ["Voice Design"]);
    expect(props.onVoiceSaved).toHaveBeenCalledWith({ ...voice, tags: ["custom", "Voice Design"] });
    expect(within(first).getByRole("button", { name: "Saved" }).hasAttribute("disabled")).toBe(true);
    expect(within(first).getByRole("textbox", { name: "Voice Name" }).hasAttribute("disabled")).toBe(true);
    const library = JSON.parse(localStorage.getItem(storageKeys.voiceDesignLibrary) ?? "[]");
    expect(library.map((design: { voiceId: string; name: string; gender: string }) => [design.voiceId, design.name, design.gender])).toEqual([
      ["voice-7", "Narrator", "Male"],
    ]);
  });
});

describe("designs too short to save", () => {
  const tooShort = (name: string) =>
    `${name} is 1.8 seconds long, too short to save as a voice: a saved voice needs at least 3 seconds of speech. Give it a longer script and generate it again.`;

  it("names a short batch design when the batch ends and offers no Save Voice for it", async () => {
    fakeEngine();
    const clone = vi.spyOn(localBackend, "clone");
    const props = renderBatch([candidate("a", "short line"), candidate("b", "a longer line")]);

    await waitFor(() =>
      expect(statuses(props)).toContain(
        "Generated 2 of 2 voice designs. Too short to save as a voice (a saved voice needs at least 3 seconds): Voice 1 (Voice a) at 1.8 s.",
      ),
    );
    const [short, long] = within(screen.getByRole("dialog", { name: "Batch Voice Design" })).getAllByRole("listitem");
    expect(within(short).getByRole("note").textContent).toBe(tooShort("Voice a"));
    expect(within(short).queryByRole("button", { name: "Save Voice" })).toBeNull();
    expect(within(short).queryByRole("textbox", { name: "Voice Name" })).toBeNull();
    expect(within(short).getByRole("button", { name: "Preview" })).toBeTruthy();
    expect(within(long).getByRole("button", { name: "Save Voice" })).toBeTruthy();
    expect(within(long).queryByRole("note")).toBeNull();
    expect(clone).not.toHaveBeenCalled();
  });

  it("says so in place of the save area of a short single design", async () => {
    fakeEngine();
    render(<VoiceDesignPage {...pageProps()} />);
    fireEvent.change(document.querySelector("textarea.design-script")!, { target: { value: "short line" } });
    fireEvent.click(screen.getByRole("button", { name: /Generate Voice/ }));

    expect((await screen.findByRole("note")).textContent).toBe(tooShort("This design"));
    expect(screen.queryByRole("button", { name: "Save Voice" })).toBeNull();
    expect(screen.queryByPlaceholderText("Voice name")).toBeNull();
  });
});

describe("names in the voice design library", () => {
  it("numbers on a batch voice whose name the library holds, for every save", async () => {
    fakeEngine();
    installFakeHost({ save_temp_audio_file: "/tmp/design.wav" });
    installFakeFetch(() => new Response(new Uint8Array([82, 73, 70, 70])));
    const held = { id: "design-1", voiceId: "voice-1", name: "Cinematic Storyteller 1", gender: "Male", language: "English", item: item("old") };
    localStorage.setItem(storageKeys.voiceDesignLibrary, JSON.stringify([held]));
    const clone = vi.spyOn(localBackend, "clone").mockImplementation(async (_path, name) => ({ id: `voice-${name}`, name, engine: "voxcpm2", tags: [] }) as VoiceInfo);
    const named = (id: string, text: string) => ({ ...candidate(id, text), name: "Cinematic Storyteller 1" });
    const props = renderBatch([named("a", "first text"), named("b", "second text")]);

    await waitFor(() => expect(statuses(props)).toContain("Generated 2 of 2 voice designs."));
    const entries = within(screen.getByRole("dialog", { name: "Batch Voice Design" })).getAllByRole("listitem");
    for (const [index, entry] of entries.entries()) {
      fireEvent.click(within(entry).getByRole("button", { name: "Save Voice" }));
      await waitFor(() => expect(within(entry).getByText("Saved to Voice Library")).toBeTruthy());
      expect((within(entry).getByRole("textbox", { name: "Voice Name" }) as HTMLInputElement).value).toBe(`Cinematic Storyteller ${index + 2}`);
    }
    expect(clone.mock.calls.map((call) => call[1])).toEqual(["Cinematic Storyteller 2", "Cinematic Storyteller 3"]);
    expect(statuses(props).at(-1)).toBe("Saved Cinematic Storyteller 3 to the local Voice Design library.");
    const library = JSON.parse(localStorage.getItem(storageKeys.voiceDesignLibrary) ?? "[]");
    expect(library.map((design: { name: string }) => design.name)).toEqual(["Cinematic Storyteller 3", "Cinematic Storyteller 2", "Cinematic Storyteller 1"]);
  });
});

describe("single voice design", () => {
  it("shows the rendered voice with a save area named after the template", async () => {
    const engine = fakeEngine();
    const props = pageProps();
    render(<VoiceDesignPage {...props} />);
    fireEvent.click(screen.getByRole("button", { name: /Generate Voice/ }));

    await waitFor(() => expect(screen.getByText("Save to Voice Library")).toBeTruthy());
    expect(engine.requests).toHaveLength(1);
    expect((screen.getByPlaceholderText("Voice name") as HTMLInputElement).value).toBe("Cinematic Storyteller 1");
    expect(props.onGenerated).toHaveBeenCalledTimes(1);
    expect(statuses(props).at(-1)).toBe("Generated job-1");
  });
});

describe("design model choice", () => {
  it("moves an untouched script back to English when the new model lacks the language", () => {
    render(<VoiceDesignPage {...pageProps()} />);
    fireEvent.click(screen.getByRole("button", { name: /English/ }));
    fireEvent.click(screen.getByRole("option", { name: /Swahili/ }));
    const script = () => (document.querySelector("textarea.design-script") as HTMLTextAreaElement).value;
    expect(script()).not.toBe(voiceTemplates[0].sample);

    fireEvent.click(screen.getByRole("button", { name: "Change" }));
    const list = screen.getByRole("listbox", { name: "Voice design models" });
    fireEvent.click(within(list).getAllByRole("option")[0]);

    expect(screen.queryByRole("listbox", { name: "Voice design models" })).toBeNull();
    expect(localStorage.getItem(storageKeys.voiceDesignModel)).toBe("qwen3_tts_voice_design_4bit");
    expect(script()).toBe(voiceTemplates[0].sample);
    expect(screen.getByRole("button", { name: /English/ })).toBeTruthy();
  });
});

describe("script draft", () => {
  it("keeps what was typed just before the page closes", () => {
    const page = render(<VoiceDesignPage {...pageProps()} />);
    fireEvent.change(document.querySelector("textarea.design-script")!, { target: { value: "A line typed at the last moment." } });
    page.unmount();
    expect(localStorage.getItem(storageKeys.voiceDesignDraft)).toBe("A line typed at the last moment.");

    render(<VoiceDesignPage {...pageProps()} />);
    expect((document.querySelector("textarea.design-script") as HTMLTextAreaElement).value).toBe("A line typed at the last moment.");
  });
});
