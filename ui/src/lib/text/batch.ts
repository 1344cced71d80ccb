// A script split into batch items: one item per paragraph (blank-line separated).

export interface BatchItem {
  id: string;
  text: string;
  voiceId: string;
}

export function splitBatchItems(text: string, voiceId: string, now: number = Date.now()): BatchItem[] {
  return text
    .split(/\n\s*\n+/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "")
    .map((piece, index) => ({ id: `batch-${now}-${index}`, text: piece, voiceId }));
}
