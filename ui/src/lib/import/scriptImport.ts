// Importing a script file: plain text as it is, a PDF as the text of its
// pages. pdf.js and its worker are loaded on first use only.
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import { ensureReadableStreamIteration } from "./readableStreamIteration";

export interface ImportProgress {
  status: string;
  progress: number;
  completedPages: number;
  totalPages: number;
}

export const NO_SELECTABLE_TEXT =
  "This PDF does not contain selectable text. Image-only or scanned PDFs require OCR before import.";

type PdfLibrary = typeof import("pdfjs-dist");
let library: Promise<PdfLibrary> | null = null;

function loadPdfLibrary(): Promise<PdfLibrary> {
  library ??= import("pdfjs-dist").then((pdfjs) => {
    pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
    return pdfjs;
  });
  library.catch(() => {
    library = null; // try again next time
  });
  return library;
}

interface TextPiece {
  str?: string;
  hasEOL?: boolean;
}

/** One page's text: items joined by a space, or a line break where an item ends a line; blanks tidied. */
export function pageText(items: readonly TextPiece[]): string {
  return items
    .map((item) => `${item.str ?? ""}${item.hasEOL ? "\n" : " "}`)
    .join("")
    .replace(/[ \t]+\n/g, "\n")
    .replace(/[ \t]{2,}/g, " ")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

function readWith<T>(read: (reader: FileReader) => void): Promise<T> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as T);
    reader.onerror = () => reject(reader.error);
    read(reader);
  });
}

function readAsText(file: Blob): Promise<string> {
  return typeof file.text === "function" ? file.text() : readWith<string>((reader) => reader.readAsText(file));
}

function readAsBytes(file: Blob): Promise<ArrayBuffer> {
  return typeof file.arrayBuffer === "function"
    ? file.arrayBuffer()
    : readWith<ArrayBuffer>((reader) => reader.readAsArrayBuffer(file));
}

export async function importPdfText(
  file: File,
  onProgress: (progress: ImportProgress) => void = () => undefined,
): Promise<string> {
  if (!file.name.toLowerCase().endsWith(".pdf")) return readAsText(file);

  onProgress({ status: `Opening ${file.name}...`, progress: 0, completedPages: 0, totalPages: 0 });
  ensureReadableStreamIteration();
  const pdfjs = await loadPdfLibrary();
  const document = await pdfjs.getDocument({ data: new Uint8Array(await readAsBytes(file)) }).promise;
  try {
    const total = document.numPages;
    onProgress({ status: `Extracting page 1 of ${total}...`, progress: 0, completedPages: 0, totalPages: total });
    const pages: string[] = [];
    for (let number = 1; number <= total; number += 1) {
      const page = await document.getPage(number);
      const content = await page.getTextContent();
      const text = pageText(content.items as TextPiece[]);
      if (text) pages.push(text);
      onProgress({
        status: number === total ? "Finalizing imported text..." : `Extracting page ${number + 1} of ${total}...`,
        progress: number / total,
        completedPages: number,
        totalPages: total,
      });
    }
    const text = pages.join("\n\n").trim();
    if (!text) throw new Error(NO_SELECTABLE_TEXT);
    return text;
  } finally {
    void document.destroy();
  }
}
