// Reads an imported book away from the window's thread: the unzipping, the
// page-to-text conversion and the cutting into chapters of a long book.
import { answerFor, type WorkerRequest } from "./bookImport";

self.onmessage = (event: MessageEvent<WorkerRequest>) => {
  const answer = answerFor(event.data);
  self.postMessage(answer, { transfer: answer.ok && answer.book.chapterJson ? [answer.book.chapterJson.bytes.buffer] : [] });
};
