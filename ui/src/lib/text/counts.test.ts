import { describe, expect, it } from "vitest";
import { catalogByKey } from "../../engine/modelCatalog";
import { summaryLine } from "../../engine/modelManager";
import type { ModelStorageMoveStatus } from "../../engine/types";
import { moveStatusLine } from "../settings/settingsDialog";
import { csvImportStatus } from "../speech/speechRequest";
import { mergeTranslatedSrt, type TranscriptSegment } from "../transcript/srt";
import { batchFinishedStatus } from "../voiceDesign/designBatch";

const segment = (id: number): TranscriptSegment =>
  ({ id, start: id, end: id + 1, text: "Hello", sourceText: "Hello", included: true }) as TranscriptSegment;
const refusal = (run: () => unknown) => {
  try {
    run();
  } catch (error) {
    return (error as Error).message;
  }
  return null;
};

describe("counts of one read in the singular", () => {
  it.each([
    ["a model with one language", summaryLine(catalogByKey.chatterbox, undefined, undefined, { nativeRuntimeEnabled: false, nativeTranscriptionEnabled: false }), /· 1 language ·/],
    ["a model with several", summaryLine(catalogByKey.sopro_tts, undefined, undefined, { nativeRuntimeEnabled: false, nativeTranscriptionEnabled: false }), /· 4 languages ·/],
    ["one imported CSV row", csvImportStatus(1, "lines.csv", []), /^Imported 1 CSV row from lines\.csv\.$/],
    ["a move of one item", moveStatusLine({ state: "running", current: 1, total: 1, message: "Moving" } as ModelStorageMoveStatus), /1\/1 item\.$/],
    ["a batch of one design", batchFinishedStatus(1, 1, []), /^Generated 1 of 1 voice design\.$/],
    ["a translation of one block for two segments", refusal(() => mergeTranslatedSrt([segment(1), segment(2)], "1\n00:00:01,000 --> 00:00:02,000\nHola\n")), /has 1 block; 2 were expected\./],
    ["a translation of two blocks for one segment", refusal(() => mergeTranslatedSrt([segment(1)], "1\n00:00:01,000 --> 00:00:02,000\nHola\n\n2\n00:00:02,000 --> 00:00:03,000\nAdiós\n")), /has 2 blocks; 1 was expected\./],
  ])("%s", (_case, text, expected) => {
    expect(text).toMatch(expected);
  });
});
