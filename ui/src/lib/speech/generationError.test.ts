import { describe, expect, it } from "vitest";
import { EngineUnreachableError } from "../../engine/errors";
import { describeGenerationError, GENERATION_FAILED_SENTENCE } from "./generationError";

describe("describeGenerationError", () => {
  it.each([
    ["Kokoro is not downloaded. Open Manage Models to download it.", "This model is not downloaded. Open Manage Models, download it, and try again."],
    ["RuntimeError: Please download Kokoro in Manage Models", "This model is not downloaded. Open Manage Models, download it, and try again."],
    ["ModuleNotFoundError: No module named 'torch'", "A required model component is missing. Repair or reinstall the local runtime, then try again."],
    ["PermissionError: [Errno 13] Permission denied: 'x.wav'", "Quenari could not access a required file. Check the app's storage permissions and try again."],
    ["CUDA error: out of memory", "There is not enough available memory to run this model. Close other apps or choose a smaller model."],
    ["torch.cuda.OutOfMemoryError: CUDA ran out of memory", "There is not enough available memory to run this model. Close other apps or choose a smaller model."],
    ["Failed to fetch", "Quenari lost contact with its local runtime during generation. Try again; if it keeps happening, restart Quenari."],
    ["ConnectionResetError: peer reset", "The local speech engine stopped or disconnected during generation. Try again; if it keeps happening, restart Quenari."],
    ["Native audio server stopped unexpectedly", "The local speech engine stopped or disconnected during generation. Try again; if it keeps happening, restart Quenari."],
    ["Could not download weights from huggingface: getaddrinfo failed", "Quenari could not reach the model download service. Check your internet connection and try again."],
    ["\n  ValueError: Text is too long  \nTraceback (most recent call last):", "Text is too long"],
    ["error:   voice 'x' is unknown", "voice 'x' is unknown"],
    ["", GENERATION_FAILED_SENTENCE],
    ["Error:", GENERATION_FAILED_SENTENCE],
  ])("%j", (raw, sentence) => {
    expect(describeGenerationError(new Error(raw))).toBe(sentence);
  });

  it("reads typed engine errors and plain values alike", () => {
    expect(describeGenerationError(new EngineUnreachableError())).toBe(
      "Quenari lost contact with its local runtime during generation. Try again; if it keeps happening, restart Quenari.",
    );
    expect(describeGenerationError("Generation job completed without audio")).toBe("Generation job completed without audio");
  });
});
