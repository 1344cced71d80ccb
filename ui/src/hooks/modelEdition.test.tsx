import { cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { catalogEntries, selectedNativeVariant } from "../engine/modelCatalog";
import { summaryLine } from "../engine/modelManager";
import { ModelEditionContext, modelEditionOf, modelSizeText, type ModelEdition } from "./modelEdition";
import { useModelSizeLabel } from "./modelReadiness";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const editions: [string, ModelEdition][] = [
  ["native runtime", modelEditionOf({ hasNativeRuntime: true, hasNativeTranscription: true })],
  ["native runtime without native transcription", modelEditionOf({ hasNativeRuntime: true, hasNativeTranscription: false, hasLegacyRuntime: true })],
  ["compatibility runtime", modelEditionOf({ hasNativeRuntime: false, hasLegacyRuntime: true })],
  ["no runtime status yet", modelEditionOf(null)],
];

function sizeLabel(entry: (typeof catalogEntries)[number], edition: ModelEdition): string {
  const wrapper = ({ children }: { children: ReactNode }) => <ModelEditionContext.Provider value={edition}>{children}</ModelEditionContext.Provider>;
  return renderHook(() => useModelSizeLabel(entry), { wrapper }).result.current;
}

describe("one size per model and size", () => {
  it.each(editions)("the pages, the pickers and the Model Manager agree on every model under a %s", (_name, edition) => {
    const flags = { nativeRuntimeEnabled: edition.nativeRuntime, nativeTranscriptionEnabled: edition.nativeTranscription };
    for (const entry of catalogEntries) {
      const variant = selectedNativeVariant(entry);
      const picker = modelSizeText(entry, edition, variant);
      expect({ model: entry.modelKey, size: sizeLabel(entry, edition) }).toEqual({ model: entry.modelKey, size: picker });
      expect({ model: entry.modelKey, size: summaryLine(entry, undefined, variant, flags).split(" · ")[0] }).toEqual({ model: entry.modelKey, size: picker });
    }
  });

  it.each([
    ["pocket_tts", "1.0 GB", "1.7 GB"],
    ["kokoro", "203 MB", "314 MB"],
    ["vibevoice", "5.0 GB", "5.4 GB"],
    ["whisper_base", "78 MB", "281 MB"],
  ])("%s reads %s from the native files and %s from its own", (key, native, own) => {
    const entry = catalogEntries.find((candidate) => candidate.modelKey === key)!;
    expect(modelSizeText(entry, editions[0][1], selectedNativeVariant(entry))).toBe(native);
    expect(modelSizeText(entry, editions[2][1], selectedNativeVariant(entry))).toBe(own);
  });
});
