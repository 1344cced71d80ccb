import { describe, expect, it } from "vitest";
import type { VoiceInfo } from "../../engine/types";
import { defaultGenerationParameters } from "../parameters";
import {
  batchRequests,
  batchTemplateCsv,
  buildSpeechSnapshot,
  buildTtsRequest,
  csvImportStatus,
  describeJobStatus,
  importBatchCsv,
  insertAtCaret,
  splitImportedText,
  type SpeechSettings,
} from "./speechRequest";

const settings = (engine: string): SpeechSettings => ({
  engine,
  modelVariant: "qwen3_tts_8bit",
  ming: { mode: "direction", emotion: "happy", direction: "calm" },
  language: "en",
  parameters: { ...defaultGenerationParameters(engine), diffusionSteps: 12.6, seed: 7 },
  text: {
    normalizeWhitespaceEnabled: true,
    convertNumbersToWordsEnabled: true,
    lowerCaseEnabled: false,
    fixDotLettersEnabled: true,
    removeReferenceNumbersEnabled: true,
    sentencePauseEnabled: false,
    sentencePauseSeconds: 0.7,
  },
  replacementRules: "AI => A I",
  post: {
    removeSilenceEnabled: false,
    silenceDbThreshold: -50,
    silenceLength: 0.5,
    normalizeLoudnessEnabled: true,
    normalizationMethod: "ebuR128",
    targetLevel: -24,
  },
});

describe("speech requests and snapshots", () => {
  it("sends the variant only for Qwen3, the Ming control only for Ming, whole diffusion steps and the given seed", () => {
    const kokoro = buildTtsRequest(settings("kokoro"), "Hi.", "af_heart", 9);
    expect(kokoro).toMatchObject({ engine: "kokoro", voice: "af_heart", seed: 9, diffusion_steps: 13, smart_numbers: true, top_p: 0.9 });
    expect(kokoro.model_variant).toBeUndefined();
    expect(kokoro.ming_control_mode).toBeUndefined();
    expect(buildTtsRequest(settings("qwen3_tts"), "Hi.", "v", 0).model_variant).toBe("qwen3_tts_8bit");
    expect(buildTtsRequest(settings("ming3_tts"), "Hi.", "v", 0)).toMatchObject({
      ming_control_mode: "direction",
      ming_emotion: "happy",
      ming_direction: "calm",
    });
  });

  it("the snapshot keeps the raw text, the voice used and the item's seed", () => {
    const snapshot = buildSpeechSnapshot(settings("kokoro"), "  Raw  text ", "af_bella", 8);
    expect(snapshot.text).toBe("  Raw  text ");
    expect(snapshot.voiceId).toBe("af_bella");
    expect(snapshot.parameters.seed).toBe(8);
    expect(snapshot.preprocessing.replacementRules).toBe("AI => A I");
  });

  it("a batch asks for seed, seed + 1, seed + 2 in item order, each with its own text and voice", () => {
    const items = [
      { item: { text: "First  raw" }, processed: "First", voice: "af_bella" },
      { item: { text: "Second raw" }, processed: "Second", voice: "am_adam" },
      { item: { text: "Third raw" }, processed: "Third", voice: "af_bella" },
    ];
    const tasks = batchRequests(settings("kokoro"), items, 41);
    expect(tasks.map(({ request }) => [request.text, request.voice, request.seed])).toEqual([
      ["First", "af_bella", 41],
      ["Second", "am_adam", 42],
      ["Third", "af_bella", 43],
    ]);
    expect(tasks.map(({ snapshot }) => [snapshot.text, snapshot.voiceId, snapshot.parameters.seed])).toEqual([
      ["First  raw", "af_bella", 41],
      ["Second raw", "am_adam", 42],
      ["Third raw", "af_bella", 43],
    ]);
  });

  it.each([
    ["", ""],
    ["Loading Model", "Loading Model"],
    ["Finalizing audio", "Finalizing audio"],
    ["Preparing text", "Preparing audio..."],
    ["QUEUED", "Preparing audio..."],
    ["Generated with Kokoro", "Generated with Kokoro"],
    ["Generation cancelled", "Generation cancelled"],
    ["Error: boom", "Error: boom"],
    ["Speaking sentence 3 of 9", "Generating audio..."],
  ])("status for %j is %j", (message, status) => {
    expect(describeJobStatus(message)).toBe(status);
  });
});

describe("script editing and imports", () => {
  it.each([
    ["Hello.", 5, "<1s>", "Hello <1s>.", 10],
    ["", 0, "<1s>", "<1s>", 4],
    ["(x", 1, "[laugh]", "([laugh] x", 9],
    ["ab", 2, "<2s>", "ab <2s>", 7],
  ])("inserting into %j at %j", (script, at, tag, text, caret) => {
    expect(insertAtCaret(script, { start: at, end: at }, tag)).toEqual({ text, caret });
  });

  it("replaces a selection", () => {
    expect(insertAtCaret("say WORD now", { start: 4, end: 8 }, "<500ms>")).toEqual({ text: "say <500ms> now", caret: 11 });
  });

  it.each([
    ["one\ntwo\nthree", ["one", "two", "three"]],
    ["a\nb\n\n c \r\n", ["a\nb", "c"]],
    ["  single  ", ["single"]],
    ["\n \n", []],
  ])("pieces of %j", (text, pieces) => {
    expect(splitImportedText(text)).toEqual(pieces);
  });

  const voices: VoiceInfo[] = [
    { id: "af_bella", engine: "kokoro", name: "Bella" },
    { id: "am_adam", engine: "kokoro", name: "Adam" },
  ];

  it("reads a CSV with friendly headers, resolving voices by name, id or part", () => {
    const csv = 'Sentence,Voice Name\nHello there,bella\n,Adam\n"Quoted, text",AM_ADAM\nMore,Ada\nLast,Zed\n';
    const { items, unmatched } = importBatchCsv(csv, voices, "af_bella", 5);
    expect(items).toEqual([
      { id: "batch-csv-5-0", text: "Hello there", voiceId: "af_bella" },
      { id: "batch-csv-5-2", text: "Quoted, text", voiceId: "am_adam" },
      { id: "batch-csv-5-3", text: "More", voiceId: "am_adam" },
      { id: "batch-csv-5-4", text: "Last", voiceId: "af_bella" },
    ]);
    expect(unmatched).toEqual(["Zed"]);
    expect(csvImportStatus(4, "rows.csv", unmatched)).toBe("Imported 4 CSV rows. Unmatched voices used the default voice: Zed");
    expect(csvImportStatus(4, "rows.csv", [])).toBe("Imported 4 CSV rows from rows.csv.");
    expect(csvImportStatus(7, "x", ["a", "b", "c", "d", "e", "f"])).toMatch(/: a, b, c, d, e\.\.\.$/);
  });

  it.each([
    ["", "The CSV file could not be read."],
    ["text,speaker\nhi,bob", "The CSV must include sentence/text and voice_name/voice columns."],
    ["text,voice\n ,bob", "No batch items were created from that CSV."],
  ])("refuses %j", (csv, message) => {
    expect(() => importBatchCsv(csv, voices, "")).toThrow(message);
  });

  it("writes the template with the voice name quoted", () => {
    expect(batchTemplateCsv('Ann "A"')).toBe(
      'sentence,voice_name\n"Welcome to Quenari batch mode.","Ann ""A"""\n"This row shows how to pair text with a specific voice.","Ann ""A"""',
    );
    expect(batchTemplateCsv("")).toContain('"Bella"');
  });
});
