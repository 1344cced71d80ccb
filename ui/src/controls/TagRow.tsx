import type { ReactNode } from "react";

export interface TagRowProps {
  label: string;
  tags: readonly string[];
  onInsert: (tag: string) => void;
  /** Shown after the tags, e.g. a note. */
  children?: ReactNode;
}

/** A row of tags a click puts into the script at the caret. */
export function TagRow({ label, tags, onInsert, children }: TagRowProps) {
  return (
    <div className="speech-tag-row">
      <span>{label}</span>
      {tags.map((tag) => (
        <button key={tag} type="button" onClick={() => onInsert(tag)}>
          {tag}
        </button>
      ))}
      {children}
    </div>
  );
}
