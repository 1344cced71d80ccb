// Runs the alignment of a long script off the window's thread.
import { findValidationIssues, type TimedSegment } from "./alignment";

interface AlignmentRequest {
  expectedText: string;
  segments: TimedSegment[];
}

self.onmessage = (event: MessageEvent<AlignmentRequest>) => {
  try {
    const report = findValidationIssues(event.data.expectedText, event.data.segments);
    self.postMessage({ ok: true, report });
  } catch (error) {
    self.postMessage({ ok: false, error: error instanceof Error ? error.message : String(error) });
  }
};
