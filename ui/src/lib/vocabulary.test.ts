import { describe, expect, it } from "vitest";
import {
  activeModelLabel,
  engineCards,
  engineDescriptions,
  engineDisplayNames,
  inlineTagsFor,
  navPages,
  pageDescriptions,
  pageShortcutLabels,
  supportsInlineTags,
} from "./vocabulary";
import { speechEngineIds } from "./parameters";

describe("vocabulary", () => {
  it.each([
    ["kokoro:native-gguf", "Kokoro (Native GGUF)"],
    ["custom:native-gguf", "custom (Native GGUF)"],
    ["whisper_small", "Whisper Small"],
    ["vibevoice_1_5b", "VibeVoice 1.5B"],
    ["my_model", "my_model"],
    ["", "No Model Loaded"],
    [null, "No Model Loaded"],
    [undefined, "No Model Loaded"],
    ["toString", "toString"],
  ])("activeModelLabel(%j) → %j", (id, label) => {
    expect(activeModelLabel(id)).toBe(label);
  });

  it.each([
    ["chatterbox", 10, "[laugh]"],
    ["omnivoice", 13, "[laughter]"],
    ["ming3_tts", 14, "[Breathing]"],
    ["kokoro", 0, undefined],
    ["constructor", 0, undefined],
  ])("inline tags of %s", (engine, count, first) => {
    expect(inlineTagsFor(engine)).toHaveLength(count);
    expect(inlineTagsFor(engine)[0]).toBe(first);
    expect(supportsInlineTags(engine)).toBe(count > 0);
  });

  it("names, describes and pictures every speech engine and page", () => {
    expect(Object.keys(engineDisplayNames)).toEqual([...speechEngineIds]);
    expect(Object.keys(engineDescriptions)).toEqual([...speechEngineIds]);
    expect(engineCards.map((card) => card.id).sort()).toEqual([...speechEngineIds].sort());
    expect(navPages.map((page) => page.id)).toEqual(Object.keys(pageDescriptions));
    expect(navPages.map((page) => page.id)).toEqual(Object.keys(pageShortcutLabels));
  });
});
