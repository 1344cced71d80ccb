// The audiobook page's dialogs (create, delete, export) and the overlay shown
// while a book is imported, generated or exported.
import { useMemo, useState } from "react";
import { BookPlus, Trash2, Upload } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { ProgressBar } from "../../controls/ProgressBar";
import { Modal } from "../../frame/Modal";
import { splitTextIntoChapters } from "../../lib/audiobook/chapterText";
import { BOOK_FORMATS, type BookFormat } from "../../lib/audiobook/generation";
import { formatClock } from "../../lib/parameters";
import type { StepProgress } from "./useAudiobookGeneration";
import { countOf } from "../../lib/text/counts";

export const SAMPLE_TEMPLATE_TITLE = "The Inventor's Dream";
export const SAMPLE_TEMPLATE = `# Chapter 1: The Beginning
In a quiet workshop at the edge of town, Mara spent her evenings among copper wire and old radio parts. She dreamed of a machine that could read stories aloud to her grandfather, whose eyes had grown tired.

# Chapter 2: The Discovery
One stormy night, a stray spark jumped between two coils and the speaker hummed with a strange, gentle tone. Mara realised the machine was not broken; it was listening, and learning the shape of her words.

# Chapter 3: The First Voice
By spring the machine could speak. Its first sentence was the opening line of her grandfather's favourite book, and he laughed until tears ran down his face. The workshop was never quiet again.`;

export interface CreateBookDialogProps {
  onCreate: (title: string, content: string) => void;
  onClose: () => void;
}

export function CreateBookDialog({ onCreate, onClose }: CreateBookDialogProps) {
  const [title, setTitle] = useState("");
  const [content, setContent] = useState("");
  const [sampleLoaded, setSampleLoaded] = useState(false);
  const chapters = useMemo(() => (content.trim() ? splitTextIntoChapters(content) : []), [content]);
  const canCreate = title.trim() !== "" || content.trim() !== "";
  return (
    <Modal
      title="Create Audio Book"
      subtitle="Enter your text with chapter markers"
      icon={<BookPlus size={18} />}
      onClose={onClose}
      className="book-create-dialog"
      footer={
        <>
          <span className="book-create-sample-note">{sampleLoaded ? "Sample template loaded - edit as needed" : ""}</span>
          <GlassButton onClick={onClose}>Cancel</GlassButton>
          <GlassButton variant="glassPrimary" disabled={!canCreate} onClick={() => onCreate(title, content)}>
            Create Book
          </GlassButton>
        </>
      }
    >
      <label className="book-field">
        <span>Book Title</span>
        <input autoFocus value={title} placeholder="Enter a title for your audio book" onChange={(event) => setTitle(event.target.value)} />
      </label>
      <details className="book-create-guide" open>
        <summary>How to format chapters</summary>
        <p>
          Use <strong># Chapter Title</strong> to mark chapter breaks. Each chapter heading creates a new audio segment.
        </p>
        <span>Example format:</span>
        <pre>{"# Chapter 1: Introduction\nYour chapter text goes here...\n\n# Chapter 2: The Journey\nMore content for the next chapter..."}</pre>
      </details>
      <GlassButton
        onClick={() => {
          setTitle(SAMPLE_TEMPLATE_TITLE);
          setContent(SAMPLE_TEMPLATE);
          setSampleLoaded(true);
        }}
      >
        Load Sample Template
      </GlassButton>
      <label className="book-field">
        <span>
          Book Content
          {content.trim() ? (
            <em className="book-create-count">{`${chapters.length} ${chapters.length === 1 ? "chapter" : "chapters"} detected`}</em>
          ) : null}
        </span>
        <textarea
          value={content}
          placeholder={"Paste or type your book content here...\n\nUse # Chapter Title to create chapters."}
          onChange={(event) => {
            setContent(event.target.value);
            setSampleLoaded(false);
          }}
        />
      </label>
      {chapters.length > 0 ? (
        <div className="book-create-preview">
          <span>Chapter Preview</span>
          <ol>
            {chapters.map((chapter, index) => (
              <li key={chapter.id}>
                <b>{index + 1}</b>
                <span>{chapter.title}</span>
                <small>{countOf(chapter.text.length, "character")}</small>
              </li>
            ))}
          </ol>
        </div>
      ) : null}
    </Modal>
  );
}

export interface DeleteBookDialogProps {
  title: string;
  onDeleteAudio: () => void;
  onDeleteBook: () => void;
  onClose: () => void;
}

export function DeleteBookDialog({ title, onDeleteAudio, onDeleteBook, onClose }: DeleteBookDialogProps) {
  return (
    <Modal
      title="Delete Audiobook"
      subtitle={title}
      icon={<Trash2 size={18} />}
      onClose={onClose}
      className="book-delete-dialog"
      footer={<GlassButton onClick={onClose}>Cancel</GlassButton>}
    >
      <p className="book-dialog-text">
        Choose what you want to remove. Keeping the book preserves the title, chapters, text, and cover artwork.
      </p>
      <button type="button" className="book-delete-choice" onClick={onDeleteAudio}>
        <strong>Delete Generated Audio</strong>
        <span>Keep the book and reset chapters so they can be generated again.</span>
      </button>
      <button type="button" className="book-delete-choice danger" onClick={onDeleteBook}>
        <strong>Delete Complete Book</strong>
        <span>Remove the book, generated audio, and cover artwork.</span>
      </button>
    </Modal>
  );
}

export interface ExportBookDialogProps {
  format: BookFormat;
  coverUrl: string;
  hasCover: boolean;
  onFormatChange: (format: BookFormat) => void;
  onChangeCover: () => void;
  onExport: () => void;
  onClose: () => void;
}

export function ExportBookDialog(props: ExportBookDialogProps) {
  const upper = props.format.toUpperCase();
  return (
    <Modal
      title="Export Audiobook"
      subtitle="Choose the output format for the merged book."
      icon={<Upload size={18} />}
      onClose={props.onClose}
      className="book-export-dialog"
      footer={
        <>
          <GlassButton onClick={props.onClose}>Cancel</GlassButton>
          <GlassButton variant="glassPrimary" onClick={props.onExport}>{`Export ${upper}`}</GlassButton>
        </>
      }
    >
      <div className="book-export-formats" role="radiogroup" aria-label="Format">
        {BOOK_FORMATS.map((format) => (
          <button key={format} type="button" role="radio" aria-checked={format === props.format} onClick={() => props.onFormatChange(format)}>
            {format.toUpperCase()}
          </button>
        ))}
      </div>
      <div className="book-export-cover">
        <img src={props.coverUrl} alt="" />
        <div>
          <strong>Cover artwork included</strong>
          <span>{props.hasCover ? "Using your imported cover." : "Using the Quenari audiobook cover."}</span>
        </div>
        <GlassButton onClick={props.onChangeCover}>Change</GlassButton>
      </div>
      <p className="book-dialog-text">
        M4B and M4A include chapter titles, chapter timing, book title, and cover artwork. M4B is recommended for audiobook players.
      </p>
    </Modal>
  );
}

export interface BookOverlayProps {
  coverUrl: string;
  bookTitle: string;
  importMessage: string | null;
  generation: StepProgress;
  exporting: StepProgress;
  jobPercent: number;
  elapsed: number;
  estimate: number | null;
  onCancel: () => void;
}

/**
 * The overlay's spinning mark: an open ring whose gap runs round it. The dash
 * moves instead of the ring turning: a turning layer needs a shader of its own
 * in a web view drawn without a GPU, and building it held the first import's
 * frames for a fifth of a second; moving the dash only repaints the mark.
 */
function SpinningMark() {
  return (
    <svg className="book-overlay-spinner" width={22} height={22} viewBox="0 0 24 24" aria-hidden="true">
      <circle cx={12} cy={12} r={9} />
    </svg>
  );
}

/** Covers the page while a book is imported, generated or exported. */
export function BookOverlay(props: BookOverlayProps) {
  const { generation, exporting, importMessage } = props;
  const heading = exporting.active ? "Exporting Audiobook" : importMessage !== null ? "Importing Audiobook" : "Generating Audiobook";
  const step = generation.active ? generation : exporting.active ? exporting : null;
  const percent = step && step.total > 0 ? Math.round((step.current / step.total) * 100) : 0;
  const message = importMessage ?? (generation.active ? generation.message : exporting.message);
  const indeterminate = importMessage !== null || (generation.active && generation.total <= 1 && generation.current === 0);
  const barValue = generation.active ? props.jobPercent : percent;
  return (
    <div className="book-overlay" role="dialog" aria-modal="true" aria-label={heading}>
      <div className="book-overlay-card">
        <div className="book-overlay-cover">
          <img src={props.coverUrl} alt="" />
          <SpinningMark />
        </div>
        <h2>{heading}</h2>
        <p className="book-overlay-title">{props.bookTitle || "Audiobook"}</p>
        <div className="book-overlay-ring" style={{ ["--ring" as string]: `${percent * 3.6}deg` }} aria-label={`${percent} percent complete`} role="img">
          <span>{`${percent}%`}</span>
        </div>
        <p className="book-overlay-message">{message}</p>
        <ProgressBar value={barValue} indeterminate={indeterminate} showLabel={false} />
        {step ? <p className="book-overlay-step">{`${step.current}/${step.total}`}</p> : null}
        {generation.active ? (
          <>
            <div className="book-overlay-times">
              <span>
                Elapsed <b>{formatClock(props.elapsed)}</b>
              </span>
              <span>
                ETA <b>{props.estimate === null ? "Calculating" : formatClock(props.estimate)}</b>
              </span>
            </div>
            <GlassButton onClick={props.onCancel}>Cancel</GlassButton>
          </>
        ) : null}
      </div>
    </div>
  );
}
