// The audiobook page: a library of books in three resizable columns (books,
// chapters, reader), import by file or drop, chapter rendering through the
// engine and the export of the whole book.
import { startTransition, useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { GlassButton } from "../../controls/GlassButton";
import { ModelAvailabilityAnimation } from "../../controls/ModelAvailability";
import { ErrorNotice } from "../../frame/ErrorNotice";
import { FileDropZone } from "../../hooks/FileDropZone";
import { useModelReadiness } from "../../hooks/modelReadiness";
import { deleteAudioFiles, readLocalFileAsFile, saveAudiobookCover } from "../../host/bridge";
import { DROP_EXTENSIONS, failureText, importBookFile, importExtension, setBookWorkerFactory } from "../../lib/audiobook/bookImport";
import BookImportWorker from "../../lib/audiobook/bookImport.worker?worker";
import type { AudiobookChapter } from "../../lib/audiobook/audiobookTypes";
import type { BookFormat } from "../../lib/audiobook/generation";
import {
  bookFromText,
  createdMessage,
  moveChapter,
  bookTexts,
  resultPaths,
  withChapterText,
  withNewChapter,
  withoutChapter,
  withoutGeneratedAudio,
} from "../../lib/audiobook/library";
import { errorMessage } from "../../engine/errors";
import { entryForEngine } from "../../lib/speechModels";
import { engineDisplayNames } from "../../lib/vocabulary";
import type { AudioBookPageProps } from "../../studio/contract";
import { AudiobookSettingsPanel } from "./AudiobookSettingsPanel";
import { BookList, ChapterHeader, ChapterList, ChapterReader, EmptyColumn } from "./AudiobookColumns";
import { BookOverlay, CreateBookDialog, DeleteBookDialog, ExportBookDialog } from "./AudiobookDialogs";
import { useAudiobookGeneration } from "./useAudiobookGeneration";
import { useAudiobookLibrary } from "./useAudiobookLibrary";
import { useCoverThumbnails, useSelectedCover } from "./useCoverPictures";
import { countOf } from "../../lib/text/counts";
import "./audiobookPage.css";

if (typeof Worker !== "undefined") setBookWorkerFactory(() => new BookImportWorker());

const BOOK_WIDTH = { initial: 250, min: 240, max: 520 };
const CHAPTER_WIDTH = { initial: 430, min: 360, max: 760 };
/**
 * The least width of each column in a narrow window (980 wide at the smallest):
 * the book list and the chapters give way, down to these, before the reader goes
 * below its own. A column dragged wider takes the room only when the window has it.
 */
const NARROW_WIDTH = { book: 200, chapters: 330, reader: 190 };
const COVER_ACCEPT = "image/jpeg,image/png,image/webp,.jpg,.jpeg,.png,.webp";

type Limits = typeof BOOK_WIDTH;

/** A column width that follows the pointer from where a drag on its separator began. */
function useColumnWidth(limits: Limits) {
  const [width, setWidth] = useState(limits.initial);
  const start = (event: ReactPointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const originX = event.clientX;
    const originWidth = width;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    const move = (moved: PointerEvent) =>
      setWidth(Math.min(limits.max, Math.max(limits.min, originWidth + moved.clientX - originX)));
    const end = () => {
      Object.assign(body, saved);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };
  return { width, start };
}

export function AudioBookPage(props: AudioBookPageProps) {
  const { onStatus, selectedModel: engine, selectedModelVariant: variant, language } = props;
  const library = useAudiobookLibrary(onStatus, props.jobs);
  const { books, selectedBook, changeBook, changeChapter } = library;
  const [editingText, setEditingText] = useState(false);
  const [editingBookTitle, setEditingBookTitle] = useState(false);
  const [editingChapterTitle, setEditingChapterTitle] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [createOpen, setCreateOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const [exportFormat, setExportFormat] = useState<BookFormat>("m4b");
  const [importMessage, setImportMessage] = useState<string | null>(null);
  const bookColumn = useColumnWidth(BOOK_WIDTH);
  const chapterColumn = useColumnWidth(CHAPTER_WIDTH);
  const coverInput = useRef<HTMLInputElement>(null);
  const thumbnails = useCoverThumbnails(books);
  const coverUrl = useSelectedCover(selectedBook?.coverPath);
  const activeChapter = selectedBook?.chapters.find((chapter) => chapter.id === selectedBook.activeChapterId) ?? null;

  // Model readiness of the selected model.
  const entry = entryForEngine(engine, variant);
  const record = props.downloadedModels.find((candidate) => candidate.modelKey === entry?.modelKey);
  const available = props.models.some((model) => model.id === engine && model.available);
  const readiness = useModelReadiness(entry, record, engine, engine === "qwen3_tts" ? variant : undefined, language, {
    fallbackDownloaded: available,
  });
  const modelName = entry?.displayName ?? engineDisplayNames[engine] ?? engine;

  const { postProcessing: post, preprocessing: pre } = props;
  const generation = useAudiobookGeneration({
    library,
    settings: {
      engine,
      modelVariant: variant,
      ming: { mode: "", emotion: "", direction: "" },
      language,
      parameters: props.parameters,
      text: pre,
      replacementRules: pre.replacementRules,
      post,
    },
    textOptions: pre,
    voiceId: props.selectedVoice?.id ?? null,
    ready: readiness.ready,
    modelName,
    onStatus,
    onPlay: props.onPlay,
  }, props.jobs);
  const generateDisabled = !readiness.ready || !props.selectedVoice || generation.generating || library.textsPending;

  // A change of book ends book-title editing; a change of chapter ends chapter-title editing.
  useEffect(() => setEditingBookTitle(false), [library.selectedBookId]);
  useEffect(() => setEditingChapterTitle(false), [selectedBook?.activeChapterId]);

  const selectBook = (bookId: string) => {
    library.setSelectedBookId(bookId);
    setEditingText(false);
    setSettingsOpen(false);
    changeBook(bookId, (book) => ({ ...book, activeChapterId: "" }));
  };

  const showNewBook = (bookId: string) => {
    library.setSelectedBookId(bookId);
    setEditingText(false);
    setSettingsOpen(false);
  };

  const createBook = (title: string, content: string) => {
    const book = bookFromText(title, content);
    library.change((all) => [book, ...all]);
    showNewBook(book.id);
    setCreateOpen(false);
    onStatus(createdMessage(book));
  };

  const importFile = useCallback(
    async (file: File) => {
      try {
        const book = await importBookFile(file, {
          saveCover: saveAudiobookCover,
          readPdfText: async (pdf, onMessage) => {
            const { importPdfText } = await import("../../lib/import/scriptImport");
            return importPdfText(pdf, (progress) => onMessage(progress.status));
          },
          onMessage: setImportMessage,
        });
        // A long book's chapter list is drawn in slices, so the window keeps answering meanwhile.
        startTransition(() => {
          library.change((all) => [book, ...all]);
          library.setSelectedBookId(book.id);
          setEditingText(false);
          setSettingsOpen(false);
          onStatus(`Imported ${book.title} with ${countOf(book.chapters.length, "chapter")}.`);
          setImportMessage(null);
        });
      } catch (error) {
        onStatus(failureText(error));
        setImportMessage(null);
      }
    },
    [library, onStatus],
  );

  const { dropRef, isDragging, dropHandlers } = FileDropZone({
    extensions: DROP_EXTENSIONS,
    disabled: importMessage !== null,
    onDrop: ({ paths, files }) => {
      if (files[0]) void importFile(files[0]);
      else if (paths[0]) void readLocalFileAsFile(paths[0]).then(importFile, () => undefined);
    },
  });

  const removeFiles = async (paths: string[], fallback: string) => {
    try {
      await deleteAudioFiles(paths);
    } catch (error) {
      onStatus(errorMessage(error) || fallback);
    }
  };

  const deleteGeneratedAudio = async () => {
    if (!selectedBook) return;
    setDeleteOpen(false);
    await removeFiles(resultPaths(selectedBook), "Could not delete audiobook audio files.");
    changeBook(selectedBook.id, withoutGeneratedAudio);
    onStatus(`Deleted generated audio for ${selectedBook.title}.`);
  };

  const deleteCompleteBook = async () => {
    if (!selectedBook) return;
    setDeleteOpen(false);
    const textPath = bookTexts.textPath(selectedBook.id);
    const paths = [...resultPaths(selectedBook), ...[selectedBook.coverPath, textPath].filter((path): path is string => !!path)];
    await removeFiles(paths, "Could not delete audiobook audio files.");
    bookTexts.forget(selectedBook.id);
    const remaining = library.current().filter((book) => book.id !== selectedBook.id);
    library.change(() => remaining);
    library.setSelectedBookId(remaining[0]?.id ?? "");
    setEditingText(false);
    setSettingsOpen(false);
    onStatus(`Deleted ${selectedBook.title}.`);
  };

  const deleteChapter = async (chapterId: string) => {
    if (!selectedBook || selectedBook.chapters.length <= 1) return;
    const chapter = selectedBook.chapters.find((candidate) => candidate.id === chapterId);
    if (chapter?.result?.output_path) await removeFiles([chapter.result.output_path], "Could not delete chapter audio.");
    changeBook(selectedBook.id, (book) => withoutChapter(book, chapterId));
  };

  const importCover = async (file: File) => {
    if (!selectedBook) return;
    try {
      const path = await saveAudiobookCover(selectedBook.id, file, importExtension(file.name));
      if (!path) throw new Error("Cover import is only available in the desktop app.");
      changeBook(selectedBook.id, (book) => ({ ...book, coverPath: path }));
      onStatus(`Updated the cover for ${selectedBook.title}.`);
    } catch (error) {
      onStatus(errorMessage(error) || "Could not import the selected cover image.");
    }
  };

  const moveChapterTo = useCallback(
    (draggedId: string, targetId: string) => {
      const bookId = library.selectedBookId;
      changeBook(bookId, (book) => ({ ...book, chapters: moveChapter(book.chapters, draggedId, targetId) }));
    },
    [changeBook, library.selectedBookId],
  );

  const playChapter = (chapter: AudiobookChapter) => {
    if (!chapter.result) return;
    if (props.playingItemId === chapter.result.id) props.onPausePlayback();
    else props.onPlay(chapter.result);
  };

  const overlayShown = importMessage !== null || generation.progress.active || generation.exportProgress.active;
  const hasCompleted = useMemo(() => selectedBook?.chapters.some((chapter) => chapter.result) ?? false, [selectedBook]);
  const voiceName = props.selectedVoice ? String(props.selectedVoice.name ?? props.selectedVoice.id) : "No voice";

  return (
    <section className="audiobook-page" data-tour="audiobook">
      <div
        ref={dropRef}
        className={`audiobook-grid${isDragging ? " file-drop-active" : ""}`}
        style={{
          gridTemplateColumns:
            `minmax(${NARROW_WIDTH.book}px, ${bookColumn.width}px) 12px ` +
            `minmax(${NARROW_WIDTH.chapters}px, ${chapterColumn.width}px) 12px minmax(${NARROW_WIDTH.reader}px, 1fr)`,
        }}
        {...dropHandlers}
      >
        <BookList
          books={books}
          selectedBookId={library.selectedBookId}
          thumbnails={thumbnails}
          importing={importMessage !== null}
          onSelect={selectBook}
          onNewBook={() => setCreateOpen(true)}
          onImport={(file) => void importFile(file)}
          onDelete={() => selectedBook && setDeleteOpen(true)}
        />
        <div className="book-separator" role="separator" aria-orientation="vertical" aria-label="Resize book list" onPointerDown={bookColumn.start} />
        <div className="chapter-column">
          <div className="book-panel">
            {selectedBook ? (
              <>
                <ChapterHeader
                  book={selectedBook}
                  coverUrl={coverUrl}
                  editingTitle={editingBookTitle}
                  settingsOpen={settingsOpen}
                  generateDisabled={generateDisabled}
                  onEditingTitleChange={setEditingBookTitle}
                  onTitleChange={(title) => changeBook(selectedBook.id, (book) => ({ ...book, title }))}
                  onChangeCover={() => coverInput.current?.click()}
                  onToggleSettings={() => setSettingsOpen((open) => !open)}
                  onCreateChapter={() => changeBook(selectedBook.id, withNewChapter)}
                  onGenerateAll={() => void generation.generateAllChapters()}
                />
                {!readiness.ready && !readiness.pending ? (
                  <div className="book-model-notice" role="status">
                    <span>{readiness.reason ?? `Download ${modelName} to generate chapters.`}</span>
                    <GlassButton onClick={() => props.onOpenModels(entry?.modelKey)}>Manage Models</GlassButton>
                  </div>
                ) : null}
                {readiness.pending && !settingsOpen ? <ModelAvailabilityAnimation /> : null}
                {generation.banner ? (
                  <ErrorNotice title="Chapter generation failed" error={generation.banner} onDismiss={generation.dismissBanner} />
                ) : null}
                {settingsOpen ? (
                  <AudiobookSettingsPanel props={props} entry={entry} readiness={readiness} />
                ) : (
                  <>
                    <ChapterList
                      book={selectedBook}
                      playingItemId={props.playingItemId}
                      onChoose={(chapterId) => {
                        setEditingText(false);
                        changeBook(selectedBook.id, (book) => ({ ...book, activeChapterId: chapterId }));
                      }}
                      onMove={moveChapterTo}
                      onPlay={playChapter}
                      onExport={(chapter) => chapter.result && props.onExport(chapter.result)}
                      onDelete={(chapterId) => void deleteChapter(chapterId)}
                    />
                    <GlassButton variant="glassPrimary" className="book-merge" disabled={!hasCompleted} onClick={() => setExportOpen(true)}>
                      Merge &amp; Export Book
                    </GlassButton>
                  </>
                )}
              </>
            ) : (
              <EmptyColumn icon="book" lines={["Select a Book", "Choose a book from the list", "or create a new one"]} />
            )}
          </div>
        </div>
        <div className="book-separator" role="separator" aria-orientation="vertical" aria-label="Resize chapters" onPointerDown={chapterColumn.start} />
        <div className="reader-column">
          <div className="book-panel">
            {selectedBook && activeChapter ? (
              <ChapterReader
                chapter={activeChapter}
                voiceName={voiceName}
                canDelete={selectedBook.chapters.length > 1}
                editingText={editingText}
                editingTitle={editingChapterTitle}
                generateDisabled={generateDisabled}
                onEditingTitleChange={setEditingChapterTitle}
                onTitleChange={(title) => changeChapter(selectedBook.id, activeChapter.id, (chapter) => ({ ...chapter, title }))}
                onTextChange={(text) => changeChapter(selectedBook.id, activeChapter.id, (chapter) => withChapterText(chapter, text))}
                onEditingTextChange={setEditingText}
                onDelete={() => void deleteChapter(activeChapter.id)}
                onGenerate={() => void generation.generateActiveChapter()}
              />
            ) : (
              <EmptyColumn icon="chapter" lines={["Chapter Preview", "Select a chapter to preview", "and generate audio"]} />
            )}
          </div>
        </div>
      </div>
      <input
        ref={coverInput}
        type="file"
        hidden
        accept={COVER_ACCEPT}
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = "";
          if (file) void importCover(file);
        }}
      />
      {createOpen ? <CreateBookDialog onCreate={createBook} onClose={() => setCreateOpen(false)} /> : null}
      {deleteOpen && selectedBook ? (
        <DeleteBookDialog
          title={selectedBook.title}
          onDeleteAudio={() => void deleteGeneratedAudio()}
          onDeleteBook={() => void deleteCompleteBook()}
          onClose={() => setDeleteOpen(false)}
        />
      ) : null}
      {exportOpen && selectedBook ? (
        <ExportBookDialog
          format={exportFormat}
          coverUrl={coverUrl}
          hasCover={Boolean(selectedBook.coverPath)}
          onFormatChange={setExportFormat}
          onChangeCover={() => coverInput.current?.click()}
          onExport={() => {
            setExportOpen(false);
            void generation.exportAudiobook(exportFormat);
          }}
          onClose={() => setExportOpen(false)}
        />
      ) : null}
      {overlayShown ? (
        <BookOverlay
          coverUrl={coverUrl}
          bookTitle={selectedBook?.title ?? ""}
          importMessage={importMessage}
          generation={generation.progress}
          exporting={generation.exportProgress}
          jobPercent={generation.jobPercent}
          elapsed={generation.elapsed}
          estimate={generation.estimate}
          onCancel={generation.cancelAudiobookGeneration}
        />
      ) : null}
    </section>
  );
}

