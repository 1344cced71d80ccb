// Speaker editing shared by the transcription and dubbing pages: name drafts,
// the per-segment speaker menu, and the rename and add dialogs.
import { useCallback, useState, type ReactNode } from "react";
import {
  checkSpeakerRename,
  cleanSpeakerName,
  EMPTY_SPEAKER_MESSAGE,
  firstFreeSpeakerName,
  moveSpeakerKey,
  renameSpeakerInSegments,
} from "../../lib/transcript/speakers";
import type { TranscriptSegment } from "../../lib/transcript/srt";
import { SpeakerMenu, SpeakerNameDialog } from "./SpeakerControls";

export interface SpeakerEditorOptions {
  speakers: readonly string[];
  segments: readonly TranscriptSegment[];
  setSegments: (segments: TranscriptSegment[]) => void;
  /** After a rename went through (the segments already renamed). */
  onRenamed: (from: string, to: string) => void;
  /** After a segment got another speaker. */
  onAssigned?: (segments: TranscriptSegment[]) => void;
  onError: (message: string) => void;
  texts: { renameDescription: (speaker: string) => string; addTitle: string; addDescription: string };
}

export function useSpeakerEditor({ speakers, segments, setSegments, onRenamed, onAssigned, onError, texts }: SpeakerEditorOptions) {
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const [menuIndex, setMenuIndex] = useState<number | null>(null);
  const [renaming, setRenaming] = useState<{ speaker: string; error: string | null } | null>(null);
  const [adding, setAdding] = useState<{ index: number; error: string | null } | null>(null);

  /** Renames a speaker everywhere; answers whether anything changed or the name was refused with a message. */
  const rename = useCallback(
    (from: string, typed: string): string | null => {
      const check = checkSpeakerRename(speakers, from, typed);
      if (check.kind === "unchanged") return null;
      if (check.kind === "refused") return check.message;
      setSegments(renameSpeakerInSegments(segments, from, check.name));
      setDrafts((current) => {
        const moved = moveSpeakerKey(current, from, check.name);
        delete moved[check.name];
        return moved;
      });
      onRenamed(from, check.name);
      return null;
    },
    [speakers, segments, setSegments, onRenamed],
  );

  const commitDraft = (speaker: string) => {
    const draft = drafts[speaker];
    if (draft === undefined) return;
    const refusal = rename(speaker, draft);
    if (refusal) onError(refusal);
    setDrafts((current) => {
      const { [speaker]: _dropped, ...rest } = current;
      return rest;
    });
  };

  const assign = (index: number, typed: string): string | null => {
    const name = cleanSpeakerName(typed);
    if (!name) return EMPTY_SPEAKER_MESSAGE;
    const next = segments.map((segment, at) => (at === index ? { ...segment, speaker: name } : segment));
    setSegments(next);
    onAssigned?.(next);
    return null;
  };

  const menu = (index: number, current: string): ReactNode =>
    menuIndex === index ? (
      <SpeakerMenu
        speakers={speakers}
        current={current}
        onClose={() => setMenuIndex(null)}
        onAssign={(speaker) => {
          setMenuIndex(null);
          assign(index, speaker);
        }}
        onRename={(speaker) => {
          setMenuIndex(null);
          setRenaming({ speaker, error: null });
        }}
        onAdd={() => {
          setMenuIndex(null);
          setAdding({ index, error: null });
        }}
      />
    ) : null;

  const dialogs = (
    <>
      {renaming ? (
        <SpeakerNameDialog
          key={`rename-${renaming.speaker}`}
          title="Rename Speaker"
          description={texts.renameDescription(renaming.speaker)}
          initialName={renaming.speaker}
          confirmLabel="Rename"
          error={renaming.error}
          onCancel={() => setRenaming(null)}
          onConfirm={(name) => {
            const refusal = rename(renaming.speaker, name);
            if (refusal) setRenaming({ ...renaming, error: refusal });
            else setRenaming(null);
          }}
        />
      ) : null}
      {adding ? (
        <SpeakerNameDialog
          key={`add-${adding.index}`}
          title={texts.addTitle}
          description={texts.addDescription}
          initialName={firstFreeSpeakerName(speakers)}
          confirmLabel="Add & Assign"
          error={adding.error}
          onCancel={() => setAdding(null)}
          onConfirm={(name) => {
            const refusal = assign(adding.index, name);
            if (refusal) setAdding({ ...adding, error: refusal });
            else setAdding(null);
          }}
        />
      ) : null}
    </>
  );

  return {
    drafts,
    setDraft: (speaker: string, value: string) => setDrafts((current) => ({ ...current, [speaker]: value })),
    commitDraft,
    openRename: (speaker: string) => setRenaming({ speaker, error: null }),
    menuIndex,
    toggleMenu: (index: number) => setMenuIndex((current) => (current === index ? null : index)),
    menu,
    dialogs,
    clearDrafts: () => setDrafts({}),
  };
}
