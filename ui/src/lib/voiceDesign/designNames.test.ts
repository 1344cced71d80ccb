import { describe, expect, it } from "vitest";
import { freeDesignName } from "./designNames";

describe("names of saved voice designs", () => {
  it.each([
    ["a name nobody has", "Warm Narrator", ["Cinematic Storyteller 1"], "Warm Narrator"],
    ["a taken numbered name", "Cinematic Storyteller 1", ["Cinematic Storyteller 1"], "Cinematic Storyteller 2"],
    ["a taken name whose next numbers are taken too", "Cinematic Storyteller 1", ["cinematic storyteller 1", "Cinematic Storyteller 2 ", "Cinematic Storyteller 4"], "Cinematic Storyteller 3"],
    ["a taken name without a number", " Narrator ", ["narrator"], "Narrator 2"],
    ["a taken name whose number is too long to count on", "Take 12345678901", ["Take 12345678901"], "Take 12345678901 2"],
    ["an empty library", "Voice 1", [], "Voice 1"],
  ])("%s", (_case, name, taken, expected) => {
    expect(freeDesignName(name, taken)).toBe(expected);
  });
});
