// One sentence for a failed generation: the first line of the error, without
// an exception name, matched against the failures users meet most.
import { errorMessage } from "../../engine/errors";

const EXCEPTION_PREFIX = /^(RuntimeError|ValueError|PermissionError|ModuleNotFoundError|Error):\s*/i;

const RULES: readonly [(line: string) => boolean, string][] = [
  [
    (line) => /download .* in manage models|model .* not downloaded|is not downloaded/.test(line),
    "This model is not downloaded. Open Manage Models, download it, and try again.",
  ],
  [
    (line) => /no module named/.test(line),
    "A required model component is missing. Repair or reinstall the local runtime, then try again.",
  ],
  [
    (line) => /permission denied|access is denied/.test(line),
    "Quenari could not access a required file. Check the app's storage permissions and try again.",
  ],
  [
    (line) => /out of memory|cuda.*memory|not enough memory/.test(line),
    "There is not enough available memory to run this model. Close other apps or choose a smaller model.",
  ],
  [
    (line) =>
      /local runtime connection dropped|lost contact with the local runtime|failed to fetch|networkerror|load failed|fetch.*failed/.test(
        line,
      ),
    "Quenari lost contact with its local runtime during generation. Try again; if it keeps happening, restart Quenari.",
  ],
  [
    (line) =>
      /connectionrefusederror|connectionreseterror|connectionabortederror|winerror 1005[34]|native audio server.*(stopped|timed out|could not start)/.test(
        line,
      ),
    "The local speech engine stopped or disconnected during generation. Try again; if it keeps happening, restart Quenari.",
  ],
  [
    (line) => /download|huggingface/.test(line) && /connection|network|timed? out|getaddrinfo/.test(line),
    "Quenari could not reach the model download service. Check your internet connection and try again.",
  ],
];

export const GENERATION_FAILED_SENTENCE = "Generation could not be completed. Please try again.";

export function describeGenerationError(error: unknown): string {
  const first = errorMessage(error)
    .split(/\r?\n/)
    .map((line) => line.trim())
    .find((line) => line !== "");
  const line = (first ?? "").replace(EXCEPTION_PREFIX, "").trim();
  const lower = line.toLowerCase();
  for (const [matches, sentence] of RULES) if (matches(lower)) return sentence;
  return line || GENERATION_FAILED_SENTENCE;
}
