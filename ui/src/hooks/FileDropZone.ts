// The drop target every page shares for files dragged onto it. In the
// desktop host, files dragged from the desktop arrive as page drops too
// (the web view hands them over as File objects), so one set of page drag
// handlers serves both.
import { useMemo, useRef, useState, type DragEvent, type RefObject } from "react";

export interface DroppedFiles {
  /** Desktop paths; empty when the files came as File objects. */
  paths: string[];
  files: File[];
}

export interface FileDropZoneOptions {
  extensions: readonly string[];
  disabled?: boolean;
  onDrop: (dropped: DroppedFiles) => void;
  /** Files were dropped, but none of a wanted kind. */
  onRejected?: (files: File[]) => void;
}

function normalisedExtensions(extensions: readonly string[]): string[] {
  return extensions.map((extension) => extension.trim().toLowerCase().replace(/^\./, ""));
}

/** True when the list is empty or the name's text after its last dot, lower-cased, is in it. */
export function acceptsFileName(name: string, extensions: readonly string[]): boolean {
  const wanted = normalisedExtensions(extensions);
  if (wanted.length === 0) return true;
  const dot = name.lastIndexOf(".");
  return dot >= 0 && wanted.includes(name.slice(dot + 1).toLowerCase());
}

export function FileDropZone<T extends HTMLElement = HTMLDivElement>({ extensions, disabled = false, onDrop, onRejected }: FileDropZoneOptions) {
  const dropRef = useRef<T>(null) as RefObject<T>;
  const [isDragging, setDragging] = useState(false);
  const latest = useRef({ extensions, disabled, onDrop, onRejected });
  latest.current = { extensions, disabled, onDrop, onRejected };

  const dropHandlers = useMemo(
    () => ({
      onDragEnter(event: DragEvent) {
        if (latest.current.disabled) return;
        event.preventDefault();
        setDragging(true);
      },
      onDragOver(event: DragEvent) {
        if (latest.current.disabled) return;
        event.preventDefault();
        event.dataTransfer.dropEffect = "copy";
      },
      onDragLeave(event: DragEvent) {
        const next = event.relatedTarget as Node | null;
        if (next && event.currentTarget.contains(next)) return;
        setDragging(false);
      },
      onDrop(event: DragEvent) {
        if (latest.current.disabled) return;
        event.preventDefault();
        setDragging(false);
        const dropped = [...(event.dataTransfer?.files ?? [])];
        const files = dropped.filter((file) => acceptsFileName(file.name, latest.current.extensions));
        if (files.length > 0) latest.current.onDrop({ paths: [], files });
        else if (dropped.length > 0) latest.current.onRejected?.(dropped);
      },
    }),
    [],
  );

  return { dropRef, isDragging, dropHandlers };
}
