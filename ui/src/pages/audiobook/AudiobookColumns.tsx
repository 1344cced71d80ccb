// The audiobook page's three columns: the book list, the chapters of the
// selected book, and the reader of its active chapter.
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import {
  BookOpen,
  Check,
  Download,
  FileUp,
  GripVertical,
  ImagePlus,
  Pause,
  Pencil,
  Play,
  Plus,
  Settings2,
  Sparkles,
  Trash2,
  Wand2,
} from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { useSlicedCount } from "../../hooks/useSlicedCount";
import type { AudiobookChapter, AudiobookRecord } from "../../lib/audiobook/audiobookTypes";
import { IMPORT_ACCEPT } from "../../lib/audiobook/bookImport";
import { bookProgress, chapterLengthLabel, chapterStatusLabel, resultDuration } from "../../lib/audiobook/library";
import { DEFAULT_AUDIOBOOK_COVER } from "./useCoverPictures";
import { countOf } from "../../lib/text/counts";
import { useLatest } from "../../studio/stateHelpers";

function StatusLabel({ chapter, completedText = "Completed" }: { chapter: AudiobookChapter; completedText?: string }) {
  return (
    <span className={`chapter-status ${chapter.status}`} title={chapter.error}>
      {chapter.status === "completed" ? completedText : chapterStatusLabel(chapter.status)}
    </span>
  );
}

/** A title shown as text, or as an input while it is edited (Enter or Escape ends editing). */
function EditableTitle(props: {
  value: string;
  editing: boolean;
  onEditingChange: (editing: boolean) => void;
  onChange: (value: string) => void;
  editLabel: string;
  doneLabel: string;
  as: "h2" | "h3";
}) {
  const Heading = props.as;
  const end = (event: KeyboardEvent) => {
    if (event.key === "Enter" || event.key === "Escape") props.onEditingChange(false);
  };
  return (
    <div className="book-editable-title">
      {props.editing ? (
        <input autoFocus value={props.value} aria-label={props.editLabel} onChange={(event) => props.onChange(event.target.value)} onKeyDown={end} />
      ) : (
        <Heading title={props.value}>{props.value}</Heading>
      )}
      <button
        type="button"
        className="book-icon-button"
        aria-label={props.editing ? props.doneLabel : props.editLabel}
        title={props.editing ? props.doneLabel : props.editLabel}
        onClick={() => props.onEditingChange(!props.editing)}
      >
        {props.editing ? <Check size={14} /> : <Pencil size={14} />}
      </button>
    </div>
  );
}

// ------------------------------------------------------------------ books

export interface BookListProps {
  books: readonly AudiobookRecord[];
  selectedBookId: string;
  thumbnails: Readonly<Record<string, string>>;
  importing: boolean;
  onSelect: (bookId: string) => void;
  onNewBook: () => void;
  onImport: (file: File) => void;
  onDelete: () => void;
}

export function BookList(props: BookListProps) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <div className="book-list">
      <div className="book-panel">
        <h2 className="book-column-heading">Audio Books</h2>
        <div className="book-list-items">
          {props.books.map((book) => {
            const progress = bookProgress(book);
            return (
              <button
                key={book.id}
                type="button"
                className={book.id === props.selectedBookId ? "book-list-item active" : "book-list-item"}
                onClick={() => props.onSelect(book.id)}
              >
                <img src={props.thumbnails[book.id] ?? DEFAULT_AUDIOBOOK_COVER} alt="" />
                <span className="book-list-text">
                  <strong>{book.title}</strong>
                  <small>{countOf(book.chapters.length, "chapter")}</small>
                </span>
                <span className={progress.complete ? "book-list-progress complete" : "book-list-progress"}>
                  {progress.complete ? <Check size={14} aria-label="All chapters generated" /> : progress.label}
                </span>
              </button>
            );
          })}
        </div>
        <div className="book-list-footer">
          <GlassButton variant="glassPrimary" onClick={props.onNewBook}>
            <Plus size={14} /> New book
          </GlassButton>
          <GlassButton
            variant="glassIcon"
            title="Import TXT, Markdown, or EPUB"
            aria-label="Import TXT, Markdown, or EPUB"
            disabled={props.importing}
            onClick={() => input.current?.click()}
          >
            <FileUp size={15} />
          </GlassButton>
          <GlassButton
            variant="glassIcon"
            title="Delete book or generated audio"
            aria-label="Delete book or generated audio"
            disabled={!props.selectedBookId}
            onClick={props.onDelete}
          >
            <Trash2 size={15} />
          </GlassButton>
          <input
            ref={input}
            type="file"
            hidden
            accept={IMPORT_ACCEPT}
            data-testid="audiobook-import-input"
            onChange={(event) => {
              const file = event.target.files?.[0];
              event.target.value = "";
              if (file) props.onImport(file);
            }}
          />
        </div>
      </div>
    </div>
  );
}

// ------------------------------------------------------------------ chapters

export interface ChapterListProps {
  book: AudiobookRecord;
  playingItemId: string | null;
  onChoose: (chapterId: string) => void;
  onMove: (draggedId: string, targetId: string) => void;
  onPlay: (chapter: AudiobookChapter) => void;
  onExport: (chapter: AudiobookChapter) => void;
  onDelete: (chapterId: string) => void;
}

/** What a chapter row asks of its list; the same object for the list's whole life. */
interface RowActions {
  choose: (chapterId: string) => void;
  startDrag: (event: ReactPointerEvent, chapterId: string) => void;
  play: (chapter: AudiobookChapter) => void;
  exportChapter: (chapter: AudiobookChapter) => void;
  remove: (chapterId: string) => void;
}

interface ChapterRowProps {
  chapter: AudiobookChapter;
  number: number;
  active: boolean;
  dragging: boolean;
  playing: boolean;
  single: boolean;
  actions: RowActions;
}

// A row is drawn again only when what it shows changed: a list drawn in slices
// then draws only each new slice, and a change to one chapter only its row.
const ChapterRow = memo(function ChapterRow({ chapter, number, active, dragging, playing, single, actions }: ChapterRowProps) {
  const classes = ["chapter-row", active ? "active" : "", dragging ? "dragging" : ""];
  return (
    <li className={classes.filter(Boolean).join(" ")} data-audiobook-chapter-id={chapter.id}>
      <button type="button" className="chapter-drag" title="Drag to reorder" aria-label="Drag to reorder" onPointerDown={(event) => actions.startDrag(event, chapter.id)}>
        <GripVertical size={14} />
      </button>
      <span className="chapter-number">{number}</span>
      <button type="button" className="chapter-title" onClick={() => actions.choose(chapter.id)}>
        {chapter.title}
      </button>
      <StatusLabel chapter={chapter} />
      <span className="chapter-actions">
        <button
          type="button"
          className="book-icon-button"
          title={playing ? "Pause chapter" : "Play chapter"}
          aria-label={playing ? "Pause chapter" : "Play chapter"}
          disabled={!chapter.result}
          onClick={() => actions.play(chapter)}
        >
          {playing ? <Pause size={14} /> : <Play size={14} />}
        </button>
        <button type="button" className="book-icon-button" title="Export chapter" aria-label="Export chapter" disabled={!chapter.result} onClick={() => actions.exportChapter(chapter)}>
          <Download size={14} />
        </button>
        <button type="button" className="book-icon-button" title="Delete chapter" aria-label="Delete chapter" disabled={single} onClick={() => actions.remove(chapter.id)}>
          <Trash2 size={14} />
        </button>
      </span>
    </li>
  );
});

/**
 * The chapters of a book, one row each. A long book's rows are drawn a slice
 * per frame after the first ones (see useSlicedCount); the list says it is busy
 * until every row is there.
 */
export function ChapterList(props: ChapterListProps) {
  const [dragging, setDragging] = useState<string | null>(null);
  const { onMove, book } = props;
  const latest = useLatest(props);
  const actions = useMemo<RowActions>(
    () => ({
      choose: (chapterId) => latest.current.onChoose(chapterId),
      startDrag: (event, chapterId) => {
        if (event.button !== 0) return;
        event.preventDefault();
        setDragging(chapterId);
      },
      play: (chapter) => latest.current.onPlay(chapter),
      exportChapter: (chapter) => latest.current.onExport(chapter),
      remove: (chapterId) => latest.current.onDelete(chapterId),
    }),
    [latest],
  );

  useEffect(() => {
    if (!dragging) return;
    const move = (event: PointerEvent) => {
      const row = document.elementFromPoint(event.clientX, event.clientY)?.closest<HTMLElement>("[data-audiobook-chapter-id]");
      const target = row?.dataset.audiobookChapterId;
      if (target && target !== dragging) onMove(dragging, target);
    };
    const end = () => setDragging(null);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
    };
  }, [dragging, onMove]);

  const shown = useSlicedCount(book.chapters.length, book.id);
  const single = book.chapters.length <= 1;
  return (
    <ol className="chapter-list" aria-busy={shown < book.chapters.length}>
      {book.chapters.slice(0, shown).map((chapter, index) => (
        <ChapterRow
          key={chapter.id}
          chapter={chapter}
          number={index + 1}
          active={chapter.id === book.activeChapterId}
          dragging={dragging === chapter.id}
          playing={chapter.result !== undefined && props.playingItemId === chapter.result.id}
          single={single}
          actions={actions}
        />
      ))}
    </ol>
  );
}

export interface ChapterHeaderProps {
  book: AudiobookRecord;
  coverUrl: string;
  editingTitle: boolean;
  settingsOpen: boolean;
  generateDisabled: boolean;
  onEditingTitleChange: (editing: boolean) => void;
  onTitleChange: (title: string) => void;
  onChangeCover: () => void;
  onToggleSettings: () => void;
  onCreateChapter: () => void;
  onGenerateAll: () => void;
}

export function ChapterHeader(props: ChapterHeaderProps) {
  return (
    <header className="chapter-header">
      <div className="chapter-header-top">
        <button type="button" className="chapter-cover" title="Change audiobook cover" aria-label="Change audiobook cover" onClick={props.onChangeCover}>
          <img src={props.coverUrl} alt="" />
          <span>
            <ImagePlus size={14} />
          </span>
        </button>
        <div className="chapter-header-text">
          <EditableTitle
            as="h2"
            value={props.book.title}
            editing={props.editingTitle}
            onEditingChange={props.onEditingTitleChange}
            onChange={props.onTitleChange}
            editLabel="Edit book title"
            doneLabel="Done editing book title"
          />
          <small>{countOf(props.book.chapters.length, "chapter")}</small>
        </div>
      </div>
      <div className="chapter-header-actions">
        <GlassButton onClick={props.onToggleSettings} aria-pressed={props.settingsOpen}>
          <Settings2 size={14} /> {props.settingsOpen ? "Hide Settings" : "View Settings"}
        </GlassButton>
        <GlassButton onClick={props.onCreateChapter}>
          <Plus size={14} /> Create Chapter
        </GlassButton>
        <GlassButton variant="glassPrimary" disabled={props.generateDisabled} onClick={props.onGenerateAll}>
          <Sparkles size={14} /> Generate All
        </GlassButton>
      </div>
    </header>
  );
}

export function EmptyColumn({ icon, lines }: { icon: "book" | "chapter"; lines: [string, string, string] }) {
  return (
    <div className="book-empty">
      {icon === "book" ? <BookOpen size={30} /> : <Wand2 size={30} />}
      <strong>{lines[0]}</strong>
      <span>{lines[1]}</span>
      <span>{lines[2]}</span>
    </div>
  );
}

// ------------------------------------------------------------------ reader

export interface ChapterReaderProps {
  chapter: AudiobookChapter;
  voiceName: string;
  canDelete: boolean;
  editingText: boolean;
  editingTitle: boolean;
  generateDisabled: boolean;
  onEditingTitleChange: (editing: boolean) => void;
  onTitleChange: (title: string) => void;
  onTextChange: (text: string) => void;
  onEditingTextChange: (editing: boolean) => void;
  onDelete: () => void;
  onGenerate: () => void;
}

export function ChapterReader(props: ChapterReaderProps) {
  const { chapter } = props;
  return (
    <div className="chapter-reader">
      <header className="chapter-reader-header">
        <div>
          <EditableTitle
            as="h3"
            value={chapter.title}
            editing={props.editingTitle}
            onEditingChange={props.onEditingTitleChange}
            onChange={props.onTitleChange}
            editLabel="Edit chapter title"
            doneLabel="Done editing chapter title"
          />
          <small>{`${props.voiceName} · ${countOf(chapter.text.length, "char")} · ${chapterLengthLabel(chapter)}`}</small>
        </div>
        <div className="chapter-reader-actions">
          <GlassButton disabled={!props.canDelete} onClick={props.onDelete}>
            <Trash2 size={14} /> Delete
          </GlassButton>
          <GlassButton onClick={() => props.onEditingTextChange(!props.editingText)}>
            <Pencil size={14} /> {props.editingText ? "Done" : "Edit"}
          </GlassButton>
          <GlassButton variant="glassPrimary" disabled={props.generateDisabled} onClick={props.onGenerate}>
            <Sparkles size={14} /> Generate
          </GlassButton>
        </div>
      </header>
      <textarea
        className="chapter-reader-text"
        aria-label="Chapter text"
        value={chapter.text}
        readOnly={!props.editingText}
        onChange={(event) => props.onTextChange(event.target.value)}
      />
      <footer className="chapter-reader-footer">
        <StatusLabel chapter={chapter} completedText="Generated" />
        <span>{chapter.result ? resultDuration(chapter.result) : "No audio yet"}</span>
      </footer>
    </div>
  );
}
