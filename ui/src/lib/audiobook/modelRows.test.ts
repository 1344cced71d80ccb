import { describe, expect, it } from "vitest";
import { bookModelRows, bookPickerPlacement } from "./modelRows";

describe("bookPickerPlacement", () => {
  it.each([
    ["a narrow window: 280 wide at the left margin", { right: 900, bottom: 100 }, { width: 300, height: 800 }, { width: 280, left: 18, top: 122 }],
    ["right-aligned to the card", { right: 700, bottom: 40 }, { width: 1400, height: 900 }, { width: 430, left: 282, top: 86 }],
    ["kept above the window's bottom", { right: 700, bottom: 880 }, { width: 1400, height: 900 }, { width: 430, left: 282, top: 804 }],
  ])("%s", (_name, card, view, expected) => {
    expect(bookPickerPlacement(card, view)).toEqual(expected);
  });
});

describe("bookModelRows", () => {
  it("lists Qwen3 as its two editions, the active one by its variant", () => {
    const rows = bookModelRows({ records: [], models: [], selectedModel: "qwen3_tts", selectedVariant: "qwen3_tts_8bit", nativeOnly: false });
    const qwen = rows.filter((row) => row.card.id === "qwen3_tts");
    expect(qwen.map((row) => [row.modelKey, row.selected])).toEqual([["qwen3_tts_8bit", true], ["qwen3_tts", false]]);
  });
});
