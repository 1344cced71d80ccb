import { afterEach, describe, expect, it } from "vitest";
import { storageKeys } from "../storageKeys";
import {
  batchFinishedStatus,
  batchPlan,
  nextBatchCandidate,
  readBatchCandidates,
  renderableCandidates,
  skippedCandidates,
  tooShortToSave,
  type BatchCandidate,
} from "./designBatch";
import { voiceTemplates } from "./designCatalog";
import { designModelPopoverPlacement } from "./modelPopover";

const candidate = (change: Partial<BatchCandidate> = {}): BatchCandidate => ({
  id: "c",
  name: "Voice",
  gender: "Female",
  description: "Warm and calm.",
  text: "Hello there.",
  ...change,
});

afterEach(() => localStorage.clear());

describe("stored batch candidates", () => {
  it.each([
    ["nothing stored", null],
    ["an unreadable list", "[{"],
    ["an empty list", "[]"],
    ["something other than a list", '{"id":"x"}'],
    ["only malformed entries", '[null, 3, {"id": 1}]'],
  ])("start with the first two templates in English after %s", (_, stored) => {
    if (stored !== null) localStorage.setItem(storageKeys.voiceDesignBatchDrafts, stored);
    const candidates = readBatchCandidates();
    expect(candidates.map(({ name, gender, description, text }) => ({ name, gender, description, text }))).toEqual([
      { name: "Cinematic Storyteller 1", gender: "Male", description: voiceTemplates[0].prompt, text: voiceTemplates[0].sample },
      { name: "Premium Assistant 2", gender: "Female", description: voiceTemplates[1].prompt, text: voiceTemplates[1].sample },
    ]);
    expect(candidates[0].id).toMatch(/^voice-design-batch-\d+-0-[0-9a-z]{5}$/);
    expect(candidates[0].id).not.toBe(candidates[1].id);
  });

  it("keeps the readable entries of a stored list, with scripts cut to 320 characters", () => {
    const long = candidate({ id: "long", text: "x".repeat(400), gender: "Female" });
    localStorage.setItem(storageKeys.voiceDesignBatchDrafts, JSON.stringify([{ id: "broken" }, long]));
    const [only, ...rest] = readBatchCandidates();
    expect(rest).toEqual([]);
    expect(only).toEqual({ ...long, text: "x".repeat(320) });
  });
});

describe("batch candidates", () => {
  it("adds the templates in turn, wrapping after the last, in the current language", () => {
    const list = Array.from({ length: 20 }, (_, index) => candidate({ id: String(index) }));
    const wrapped = nextBatchCandidate(list, "English");
    expect(wrapped.name).toBe("Cinematic Storyteller 21");
    const third = nextBatchCandidate(list.slice(0, 2), "Swahili");
    expect([third.name, third.gender, third.description]).toEqual(["Energetic Presenter 3", "Male", voiceTemplates[2].prompt]);
    expect(third.text).not.toBe(voiceTemplates[2].sample);
  });

  it("renders only candidates with both a description and a script", () => {
    const list = [candidate({ id: "a" }), candidate({ id: "b", description: "  " }), candidate({ id: "c", text: "\n" }), candidate({ id: "d" })];
    expect(renderableCandidates(list).map((entry) => entry.id)).toEqual(["a", "d"]);
  });

  it.each([
    ["every text has an estimate: their sum", { 10: 3, 20: 6 }, { estimate: 9, plan: 9 }],
    ["one text without an estimate: the planned seconds", { 10: 3 }, { estimate: null, plan: 3 + Math.max(5, 20 * 0.05 + 4) }],
    ["no estimates", {}, { estimate: null, plan: 5 + Math.max(5, 20 * 0.05 + 4) }],
  ])("plans a batch when %s", (_, known: Record<number, number>, expected) => {
    expect(batchPlan(["x".repeat(10), ` ${"y".repeat(20)} `], (characters) => known[characters] ?? null)).toEqual(expected);
  });
});

describe("design model list placement", () => {
  it.each([
    ["under the hero's right edge", { right: 900, bottom: 120 }, { width: 1400, height: 900 }, { width: 430, left: 482, top: 146 }],
    ["kept inside a narrow window", { right: 200, bottom: 120 }, { width: 400, height: 900 }, { width: 328, left: 18, top: 146 }],
    ["lifted above the window's bottom", { right: 900, bottom: 800 }, { width: 1400, height: 900 }, { width: 430, left: 482, top: 650 }],
  ])("opens %s", (_, hero, view, expected) => {
    expect(designModelPopoverPlacement(hero, view)).toEqual(expected);
  });
});

describe("candidates a batch leaves out", () => {
  it("names each by its place and name and says what it lacks", () => {
    const candidates = [
      candidate({ id: "a", name: "Narrator" }),
      candidate({ id: "b", name: "Host", text: "  " }),
      candidate({ id: "c", name: " ", description: "" }),
      candidate({ id: "d", name: "Empty", description: " ", text: "" }),
    ];
    const skipped = skippedCandidates(candidates);
    expect(renderableCandidates(candidates).map((entry) => entry.id)).toEqual(["a"]);
    expect(skipped.map(({ candidate: entry, index, reason }) => [entry.id, index, reason])).toEqual([
      ["b", 1, "no script"],
      ["c", 2, "no voice description"],
      ["d", 3, "no voice description or script"],
    ]);
  });
});

describe("the status at the end of a batch", () => {
  const list = [
    candidate({ id: "a", name: "Narrator" }),
    candidate({ id: "b", name: "Host" }),
    candidate({ id: "c", name: "Guide", text: " " }),
    candidate({ id: "d", name: " ", description: "" }),
  ];
  const skippedOf = (candidates: BatchCandidate[]) => skippedCandidates(candidates);

  it.each([
    ["every candidate came out", 2, 2, list.slice(0, 2), [], "Generated 2 of 2 voice designs."],
    ["one came out of one", 1, 1, list.slice(0, 1), [], "Generated 1 of 1 voice design."],
    ["a script was missing", 2, 2, list.slice(0, 3), [], "Generated 2 of 3 voice designs. Skipped Voice 3 (Guide): no script."],
    [
      "one failed and two were left out",
      1,
      2,
      list,
      [],
      "Generated 1 of 4 voice designs. Skipped Voice 3 (Guide): no script; Voice 4: no voice description.",
    ],
    [
      "one came out too short to save",
      2,
      2,
      list.slice(0, 3),
      [{ candidate: list[1], index: 1, seconds: 2.96 }],
      "Generated 2 of 3 voice designs. Skipped Voice 3 (Guide): no script. Too short to save as a voice (a saved voice needs at least 3 seconds): Voice 2 (Host) at 2.9 s.",
    ],
    [
      "two came out too short to save",
      2,
      2,
      list.slice(0, 2),
      [
        { candidate: list[0], index: 0, seconds: 1.2 },
        { candidate: { ...list[1], name: "" }, index: 1, seconds: 0.8 },
      ],
      "Generated 2 of 2 voice designs. Too short to save as a voice (a saved voice needs at least 3 seconds): Voice 1 (Narrator) at 1.2 s; Voice 2 at 0.8 s.",
    ],
  ])("when %s", (_, succeeded, rendered, candidates, short, text) => {
    expect(batchFinishedStatus(succeeded, rendered, skippedOf(candidates), short)).toBe(text);
  });

  it.each([
    [2.999, 2.999],
    [3, null],
    [12.4, null],
    [undefined, null],
    [Number.NaN, null],
  ])("counts a design of %s s as too short to save: %s", (seconds, expected) => {
    expect(tooShortToSave({ duration_seconds: seconds as number })).toBe(expected);
  });
});
