// Cover pictures of the books: the stored file's bytes read through the host
// and shown as object URLs (the built-in cover when there is none or it cannot
// be read). Every URL made here is released when replaced and when the page goes.
import { useEffect, useState } from "react";
import { readAudioFile } from "../../host/bridge";
import type { AudiobookRecord } from "../../lib/audiobook/audiobookTypes";
import { coverMimeType } from "../../lib/audiobook/library";
import { shallowEqual } from "../../studio/stableProps";

export const DEFAULT_AUDIOBOOK_COVER = "/assets/audiobook-cover-DSCog6kT.jpg";

async function coverUrl(path: string): Promise<string> {
  const bytes = await readAudioFile(path);
  return URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: coverMimeType(path) }));
}

const release = (urls: Iterable<string>) => {
  for (const url of urls) if (url.startsWith("blob:")) URL.revokeObjectURL(url);
};

/** The selected book's picture, loaded when its cover path changes. */
export function useSelectedCover(coverPath: string | undefined): string {
  const [url, setUrl] = useState(DEFAULT_AUDIOBOOK_COVER);
  useEffect(() => {
    let cancelled = false;
    let made: string | null = null;
    if (!coverPath) setUrl(DEFAULT_AUDIOBOOK_COVER);
    else
      void coverUrl(coverPath)
        .then((next) => {
          if (cancelled) return release([next]);
          made = next;
          setUrl(next);
        })
        .catch(() => !cancelled && setUrl(DEFAULT_AUDIOBOOK_COVER));
    return () => {
      cancelled = true;
      if (made) release([made]);
    };
  }, [coverPath]);
  return url;
}

/** A thumbnail per book id, read one book after another and shown together. */
export function useCoverThumbnails(books: readonly AudiobookRecord[]): Readonly<Record<string, string>> {
  const [thumbnails, setThumbnails] = useState<Record<string, string>>({});
  const key = JSON.stringify(books.map((book) => [book.id, book.coverPath ?? ""]));
  useEffect(() => {
    let cancelled = false;
    let made: string[] = [];
    void (async () => {
      const next: Record<string, string> = {};
      for (const [id, path] of JSON.parse(key) as [string, string][]) {
        if (!path) continue;
        try {
          next[id] = await coverUrl(path);
          made.push(next[id]);
        } catch {
          // the built-in picture stands in
        }
        if (cancelled) break;
      }
      if (cancelled) release(made);
      // Books without covers: nothing new to show, so the page is not drawn again.
      else setThumbnails((shown) => (shallowEqual(shown, next) ? shown : next));
    })();
    return () => {
      cancelled = true;
      release(made);
      made = [];
    };
  }, [key]);
  return thumbnails;
}
