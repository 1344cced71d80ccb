import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { localBackend } from "../../engine/localBackend";
import type { BackendJob, JobStarted, TtsRequest } from "../../engine/types";
import { defaultAppSettings } from "../../lib/appSettings";
import type { SpeechSnapshot } from "../../lib/history/historyEntries";
import { defaultGenerationParameters } from "../../lib/parameters";
import { storageKeys } from "../../lib/storageKeys";
import type { SpeechPageProps } from "../../studio/contract";
import { SpeechPage } from "./SpeechPage";

vi.mock("../../hooks/modelReadiness", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../hooks/modelReadiness")>()),
  useModelReadiness: () => ({ ready: true, pending: false, downloaded: true, reason: null }),
}));

// The result card is drawn whenever the page is: counting it counts the page's draws.
const draws = vi.hoisted(() => ({ page: 0 }));
vi.mock("../../controls/GenerationResultCard", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../controls/GenerationResultCard")>();
  return {
    ...real,
    GenerationResultCard: (props: Parameters<typeof real.GenerationResultCard>[0]) => {
      draws.page += 1;
      return <real.GenerationResultCard {...props} />;
    },
  };
});

function pageProps(): SpeechPageProps {
  const settings = defaultAppSettings();
  const voice = { id: "af_heart", engine: "kokoro", name: "Heart" };
  return {
    parameters: defaultGenerationParameters("kokoro"),
    onParameterChange: vi.fn(),
    onStatus: vi.fn(),
    selectedModel: "kokoro",
    mingControl: { mode: "expressions", emotion: "neutral", direction: "" },
    onMingControlChange: vi.fn(),
    selectedModelVariant: "",
    downloadedModels: [],
    selectedVoice: voice,
    availableVoices: [voice],
    language: "en",
    textOptions: settings,
    postProcessing: settings,
    replacementRules: "",
    status: "",
    onPlay: vi.fn(),
    onExport: vi.fn(),
    onExportAll: vi.fn(),
    onGenerateSrt: vi.fn(),
    onOpenModels: vi.fn(),
    onOpenBatchVoiceLibrary: vi.fn(),
    onGenerated: vi.fn(),
    reuseRequest: null,
    onReuseApplied: vi.fn(),
  };
}

/** The texts Generate sent to the engine (whose jobs keep running). */
function fakeEngine(): string[] {
  const texts: string[] = [];
  vi.spyOn(localBackend, "startGenerateJob").mockImplementation(async (request: TtsRequest) => {
    texts.push(request.text);
    return { job_id: `job-${texts.length}` } as JobStarted;
  });
  vi.spyOn(localBackend, "generateJob").mockImplementation(async (id) => ({ job_id: id, state: "running", progress: 0 }) as BackendJob);
  vi.spyOn(localBackend, "cancelGenerateJob").mockResolvedValue(undefined);
  return texts;
}

function renderPage(draft: string, props = pageProps()) {
  localStorage.setItem(storageKeys.speechDraft, draft);
  const view = render(<SpeechPage {...props} />);
  const area = screen.getByPlaceholderText<HTMLTextAreaElement>(/Type your text here/);
  return { view, area, props };
}

const type = (area: HTMLTextAreaElement, text: string) => fireEvent.change(area, { target: { value: text } });
const counter = () => document.querySelector(".speech-counter")?.textContent;
const generate = () => screen.getByRole<HTMLButtonElement>("button", { name: /Generate/ });

beforeEach(() => {
  localStorage.clear();
  draws.page = 0;
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("typing in the speech script", () => {
  it("draws the character count and not the page on each keystroke; Generate sends the script as it stands", async () => {
    const sent = fakeEngine();
    const { area } = renderPage("Hello");
    expect(area.value).toBe("Hello");
    expect(counter()).toBe("5/∞ Characters");

    type(area, "Hello ");
    const drawn = draws.page;
    for (const text of ["Hello w", "Hello wo", "Hello wor"]) {
      type(area, text);
      expect(counter()).toBe(`${text.length}/∞ Characters`);
    }
    expect(draws.page).toBe(drawn);

    // Before typing has paused: the script as typed, not as it stood at the last pause.
    fireEvent.click(generate());
    await waitFor(() => expect(sent).toEqual(["Hello wor"]));
  });

  it("turns Generate off and on as the script turns blank and back, without waiting for a pause", () => {
    fakeEngine();
    const { area } = renderPage("Hello");
    expect(generate().disabled).toBe(false);
    type(area, "   ");
    expect(generate().disabled).toBe(true);
    type(area, "  a");
    expect(generate().disabled).toBe(false);
  });

  it("puts a tag in at the caret of the text as typed", () => {
    const { area } = renderPage("Hello");
    type(area, "Hello world");
    area.setSelectionRange(5, 5);
    fireEvent.select(area);
    fireEvent.click(screen.getByRole("button", { name: "<1s>" }));
    expect(area.value).toBe("Hello <1s> world");
    expect(counter()).toBe("16/∞ Characters");
  });

  it("keeps the draft after a pause, and at once when the page closes", async () => {
    const { view, area } = renderPage("Hello");
    type(area, "Hello world");
    await waitFor(() => expect(localStorage.getItem(storageKeys.speechDraft)).toBe("Hello world"));
    type(area, "Hello world, again");
    view.unmount();
    expect(localStorage.getItem(storageKeys.speechDraft)).toBe("Hello world, again");
  });

  it("shows a reused script in the editor and sends it", async () => {
    const sent = fakeEngine();
    const { view, area, props } = renderPage("Hello");
    type(area, "Typed meanwhile");
    view.rerender(<SpeechPage {...props} reuseRequest={{ nonce: 1, snapshot: { text: "From history" } as SpeechSnapshot }} />);
    expect(area.value).toBe("From history");
    expect(counter()).toBe("12/∞ Characters");
    expect(props.onReuseApplied).toHaveBeenCalledOnce();
    fireEvent.click(generate());
    await waitFor(() => expect(sent).toEqual(["From history"]));
  });
});
