// Output validation's alignment in a Web Worker, so a long script never holds
// up the window; where the web view has no workers it runs in place.
import { findValidationIssues, type TimedSegment, type ValidationReport } from "./alignment";
import AlignmentWorker from "./alignment.worker?worker";

type Answer = { ok: true; report: ValidationReport } | { ok: false; error: string };

export function alignInWorker(expectedText: string, segments: TimedSegment[], signal?: AbortSignal): Promise<ValidationReport> {
  if (typeof Worker === "undefined") return Promise.resolve(findValidationIssues(expectedText, segments));
  return new Promise((resolve, reject) => {
    const worker = new AlignmentWorker();
    const stop = () => {
      worker.terminate();
      reject(new DOMException("Validation cancelled", "AbortError"));
    };
    signal?.addEventListener("abort", stop, { once: true });
    worker.onmessage = (event: MessageEvent<Answer>) => {
      signal?.removeEventListener("abort", stop);
      worker.terminate();
      if (event.data.ok) resolve(event.data.report);
      else reject(new Error(event.data.error));
    };
    worker.onerror = (event) => {
      signal?.removeEventListener("abort", stop);
      worker.terminate();
      reject(new Error(event.message || "The validation worker failed."));
    };
    worker.postMessage({ expectedText, segments });
  });
}
