import { useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { FileUp, Plus, Scissors, Sparkles, Trash2, Wand2 } from "lucide-react";
import { GenerationResultCard } from "../../controls/GenerationResultCard";
import { GlassButton } from "../../controls/GlassButton";
import { MingControlPanel } from "../../controls/MingControlPanel";
import { OperationProgressCard } from "../../controls/OperationProgressCard";
import { ScriptEditor, useScriptCaret } from "../../controls/ScriptEditor";
import { TagRow } from "../../controls/TagRow";
import { selectedNativeVariant } from "../../engine/modelCatalog";
import { errorMessage } from "../../engine/errors";
import { saveTextFile } from "../../host/bridge";
import { FileDropZone } from "../../hooks/FileDropZone";
import { useModelReadiness } from "../../hooks/modelReadiness";
import { useDebouncedStoreWrite } from "../../hooks/useDebouncedStorageWrite";
import { useSettledText, useTextStore, useTextStoreValue } from "../../hooks/useTextStore";
import { useLearnedTimings } from "../../hooks/useLearnedTimings";
import { safeStorage } from "../../lib/safeStorage";
import { formatEta, modelDescriptor, timingKey } from "../../lib/speech/generationTiming";
import {
  batchTemplateCsv,
  batchRequests,
  buildSpeechSnapshot,
  buildTtsRequest,
  csvImportStatus,
  importBatchCsv,
  splitImportedText,
  type SpeechSettings,
} from "../../lib/speech/speechRequest";
import { entryForEngine } from "../../lib/speechModels";
import { storageKeys } from "../../lib/storageKeys";
import { splitBatchItems, type BatchItem } from "../../lib/text/batch";
import { preprocessText, type TextOptions } from "../../lib/text/preprocess";
import type { TextStore } from "../../lib/text/textStore";
import { engineDisplayNames, inlineTagsFor, supportsInlineTags } from "../../lib/vocabulary";
import { voiceListNames } from "../../lib/voices";
import type { SpeechPageProps } from "../../studio/contract";
import { useSpeechGeneration, type GenerationTask } from "./useSpeechGeneration";
import { ValidateOutputDialog } from "./ValidateOutputDialog";
import "./speechPage.css";

const IMPORT_EXTENSIONS = ["txt", "text", "csv", "pdf"];
const DRAFT_DELAY_MS = 300;
const PROCESS_DELAY_MS = 200;
const PAUSE_TAGS = ["<500ms>", "<1s>", "<2s>"];

interface ImportState {
  status: string;
  progress: number;
  started: number;
}

const loadScriptImport = () => import("../../lib/import/scriptImport");

/** The main column of text to speech: a script or a batch of paragraphs, Generate, and the result. */
export function SpeechPage(props: SpeechPageProps) {
  const { selectedModel: engine, selectedVoice, availableVoices, language, mingControl } = props;
  const [mode, setMode] = useState<"single" | "batch">("single");
  // The script is kept out of the page's state: a keystroke redraws the
  // character count, not the page (whose parts read the script when they need it).
  const script = useTextStore(() => safeStorage.getItem(storageKeys.speechDraft) ?? "");
  const { insert, replace: replaceScript, editorProps } = useScriptCaret(script, script.set, { startAtEnd: false });
  const [items, setItems] = useState<BatchItem[]>([]);
  const [validateOpen, setValidateOpen] = useState(false);
  const [importing, setImporting] = useState<ImportState | null>(null);
  const [importElapsed, setImportElapsed] = useState(0);
  const fileInput = useRef<HTMLInputElement>(null);

  const entry = entryForEngine(engine, props.selectedModelVariant);
  const record = props.downloadedModels.find((candidate) => candidate.modelKey === entry?.modelKey);
  const readiness = useModelReadiness(entry, record, engine, engine === "qwen3_tts" ? props.selectedModelVariant : undefined, language);
  const notReadyMessage = readiness.reason ?? `${engineDisplayNames[engine] ?? engine} is not downloaded. Open Manage Models to download it.`;
  const variantId = entry ? (selectedNativeVariant(entry)?.id ?? record?.quantization) : undefined;
  const key = timingKey(engine, modelDescriptor(entry?.modelKey ?? engine, record?.runtimeFormat, variantId), "speech", language);

  // The studio hands the options down as one object that changes only when one of them does.
  const textOptions = useMemo<TextOptions>(
    () => ({ ...props.textOptions, replacementRules: props.replacementRules }),
    [props.textOptions, props.replacementRules],
  );
  // The processed script (for the estimate and the Generate button) follows
  // the script when typing pauses, so a keystroke costs no more in a long
  // script than in a short one. Generate itself uses the script as it stands.
  const settledScript = useSettledText(script, PROCESS_DELAY_MS);
  const processed = useMemo(() => preprocessText(settledScript, textOptions), [settledScript, textOptions]);
  // Between pauses the page follows only whether the script has text.
  const scriptState = useTextStoreValue(script, (text) => (text === settledScript ? "settled" : /\S/.test(text) ? "text" : "blank"));
  const processedFor = (text: string) => (text === settledScript ? processed : preprocessText(text, textOptions));
  const hasText = scriptState === "settled" ? processed.trim() !== "" : scriptState === "text";
  const scriptBlank = scriptState === "settled" ? !/\S/.test(settledScript) : scriptState === "blank";
  const directionMode = engine === "ming3_tts" && mingControl.mode === "direction";
  const voiceId = selectedVoice?.id ?? "";

  const settings: SpeechSettings = {
    engine,
    modelVariant: props.selectedModelVariant,
    ming: mingControl,
    language,
    parameters: props.parameters,
    text: props.textOptions,
    replacementRules: props.replacementRules,
    post: props.postProcessing,
  };

  const generation = useSpeechGeneration({ engine, timingKey: key, onStatus: props.onStatus, onGenerated: props.onGenerated });
  const { generating } = generation;

  const readyItems = useMemo(
    () =>
      items
        .map((item) => ({ item, processed: preprocessText(item.text, textOptions), voice: item.voiceId || voiceId }))
        .filter(({ processed: text, voice }) => text.trim() !== "" && (voice !== "" || directionMode)),
    [items, textOptions, voiceId, directionMode],
  );

  // Recomputed after every recorded sample: the table changes when a generation ends.
  const timings = useLearnedTimings();
  const learned = useMemo(() => {
    if (mode === "single") return processed.trim() ? timings.estimate(key, processed.trim().length) : null;
    let total = 0;
    for (const ready of readyItems) {
      const seconds = timings.estimate(key, ready.processed.trim().length);
      if (seconds === null) return null;
      total += seconds;
    }
    return readyItems.length ? total : null;
  }, [mode, processed, readyItems, key, timings]);

  // The draft is kept 300 ms after the last change, and at once when the page closes.
  useDebouncedStoreWrite(storageKeys.speechDraft, script, DRAFT_DELAY_MS);

  // Items whose voice is gone take the selected voice.
  useEffect(() => {
    const ids = new Set(availableVoices.map((voice) => voice.id));
    const fallback = voiceId || availableVoices[0]?.id || "";
    setItems((current) =>
      current.some((item) => item.voiceId && !ids.has(item.voiceId))
        ? current.map((item) => (item.voiceId && !ids.has(item.voiceId) ? { ...item, voiceId: fallback } : item))
        : current,
    );
  }, [availableVoices, voiceId]);

  const { reuseRequest, onReuseApplied } = props;
  const { clearOutcome } = generation;
  useEffect(() => {
    if (!reuseRequest) return;
    setMode("single");
    replaceScript(reuseRequest.snapshot.text);
    setItems([]);
    clearOutcome();
    onReuseApplied();
  }, [reuseRequest, onReuseApplied, clearOutcome, replaceScript]);

  useEffect(() => {
    if (!importing) return;
    const timer = setInterval(() => setImportElapsed((Date.now() - importing.started) / 1000), 250);
    return () => clearInterval(timer);
  }, [importing]);

  const generateSingle = () => {
    const text = script.get();
    const processed = processedFor(text);
    if (!processed.trim() || (!voiceId && !directionMode)) return;
    if (!readiness.ready) {
      generation.setError(notReadyMessage);
      props.onStatus(notReadyMessage);
      return;
    }
    const seed = props.parameters.seed;
    const task: GenerationTask = {
      request: buildTtsRequest(settings, processed, voiceId, seed),
      snapshot: buildSpeechSnapshot(settings, text, voiceId, seed),
    };
    void generation.generateSingle(task, learned);
  };

  const generateBatch = () => {
    if (readyItems.length === 0) return;
    if (!readiness.ready) {
      generation.setError(notReadyMessage);
      props.onStatus(notReadyMessage);
      return;
    }
    void generation.generateBatch(batchRequests(settings, readyItems, props.parameters.seed), learned);
  };

  const lastVoice = () => items.at(-1)?.voiceId || voiceId || "";

  const applyImportedItems = (next: BatchItem[]) =>
    setItems((current) => (current.length === 0 || (current.length === 1 && !current[0].text.trim()) ? next : [...current, ...next]));

  const importFile = async (file: File, dropped: boolean) => {
    const isPdf = file.name.toLowerCase().endsWith(".pdf");
    if (isPdf) {
      setImportElapsed(0);
      setImporting({ status: dropped ? `Reading ${file.name || "PDF"}...` : `Opening ${file.name}...`, progress: 0, started: Date.now() });
    }
    try {
      const { importPdfText } = await loadScriptImport();
      const text = await importPdfText(file, (report) =>
        setImporting((current) => (current ? { ...current, status: report.status, progress: report.progress } : current)),
      );
      if (mode === "single") {
        replaceScript(text);
        return;
      }
      const now = Date.now();
      if (file.name.toLowerCase().endsWith(".csv")) {
        const defaultVoice = lastVoice() || availableVoices[0]?.id || "";
        const { items: rows, unmatched } = importBatchCsv(text, availableVoices, defaultVoice, now);
        applyImportedItems(rows);
        props.onStatus(csvImportStatus(rows.length, file.name, unmatched));
        return;
      }
      const pieces = splitImportedText(text);
      if (pieces.length === 0) throw new Error("No sentences or paragraphs were found in that file.");
      const voice = lastVoice();
      applyImportedItems(pieces.map((piece, index) => ({ id: `batch-import-${now}-${index}`, text: piece, voiceId: voice })));
      props.onStatus(`Imported ${pieces.length} ${pieces.length === 1 ? "item" : "items"} from ${file.name}.`);
    } catch (failure) {
      props.onStatus(errorMessage(failure));
    } finally {
      if (fileInput.current) fileInput.current.value = "";
      setImporting(null);
    }
  };

  const drop = FileDropZone<HTMLElement>({
    extensions: IMPORT_EXTENSIONS,
    disabled: generating || importing !== null,
    onDrop: ({ files }) => files[0] && void importFile(files[0], true),
  });

  const saveTemplate = async () => {
    const name = selectedVoice?.name ?? availableVoices[0]?.name ?? "Bella";
    try {
      const path = await saveTextFile("Quenari Batch Import Template.csv", batchTemplateCsv(String(name)));
      props.onStatus(path ? `Saved CSV batch template to ${path}.` : "Downloaded CSV batch template.");
    } catch (failure) {
      props.onStatus(errorMessage(failure));
    }
  };

  const generateDisabled =
    generating ||
    !readiness.ready ||
    (directionMode && !mingControl.direction.trim()) ||
    (!voiceId && !directionMode) ||
    !hasText;

  const { result, batchResults, batchSummary } = generation;
  const statusText = batchSummary ? `Batch complete: ${batchSummary.generated}/${batchSummary.total}` : props.status;
  const listedName = useMemo(() => voiceListNames(availableVoices), [availableVoices]);
  const voiceName = (id: string) => {
    const voice = availableVoices.find((candidate) => candidate.id === id);
    return voice ? listedName(voice) : "Select Voice";
  };

  const importButton = (
    <GlassButton onClick={() => fileInput.current?.click()} disabled={generating || importing !== null}>
      <FileUp size={14} /> Import
    </GlassButton>
  );

  return (
    <div className="speech-page">
      <div className="speech-mode-toggle" role="group" aria-label="Mode">
        {(["single", "batch"] as const).map((value) => (
          <button key={value} type="button" aria-pressed={mode === value} onClick={() => setMode(value)}>
            {value === "single" ? "Single" : "Batch"}
          </button>
        ))}
      </div>

      <section
        ref={drop.dropRef}
        {...drop.dropHandlers}
        className={`speech-card${mode === "batch" ? " is-batch" : ""}${drop.isDragging ? " is-dragging" : ""}`}
        data-tour={mode === "single" ? "speech-script" : undefined}
      >
        {mode === "single" ? (
          <>
            <ScriptEditor
              className="speech-script"
              text={script}
              placeholder="Type your text here, or drop a TXT/PDF file..."
              {...editorProps}
            />
            <div className="speech-tools">
              {engine === "ming3_tts" ? (
                <MingControlPanel control={mingControl} onChange={props.onMingControlChange} onInsertTag={insert} />
              ) : supportsInlineTags(engine) ? (
                <TagRow label="Emotions:" tags={inlineTagsFor(engine)} onInsert={insert} />
              ) : null}
              <TagRow label="Insert a pause anywhere:" tags={PAUSE_TAGS} onInsert={insert}>
                <small>Any duration in seconds or milliseconds is supported.</small>
              </TagRow>
            </div>
            <footer className="speech-footer">
              <span className="speech-footer-title">Input Text</span>
              <span className="speech-figures">
                <ScriptLength script={script} />
                {!generating && hasText ? (
                  <span className="speech-eta">
                    Est. Generation time: <strong>{formatEta(learned)}</strong>
                  </span>
                ) : null}
              </span>
              <span className="speech-footer-actions">
                {importButton}
                <span title={!readiness.ready && !readiness.pending ? notReadyMessage : undefined}>
                  <GlassButton
                    variant="glassPrimary"
                    className="speech-generate"
                    data-tour="speech-generate"
                    disabled={generateDisabled}
                    onClick={generateSingle}
                  >
                    <Sparkles size={15} /> {generating ? "Generating" : "Generate"}
                  </GlassButton>
                </span>
              </span>
            </footer>
          </>
        ) : (
          <>
            <header className="batch-bar">
              <strong>Batch Generation</strong>
              <span className="batch-count">{items.length === 1 ? "1 item" : `${items.length} items`}</span>
              <span className="speech-footer-actions">
                {importButton}
                <GlassButton onClick={() => void saveTemplate()}>Template</GlassButton>
                {items.length > 0 ? (
                  <GlassButton onClick={() => setItems([])}>
                    <Trash2 size={14} /> Clear
                  </GlassButton>
                ) : null}
                <GlassButton variant="glassPrimary" disabled={generating || !readiness.ready || readyItems.length === 0} onClick={generateBatch}>
                  <Sparkles size={15} /> Generate All
                </GlassButton>
              </span>
            </header>
            {engine === "ming3_tts" ? <MingControlPanel control={mingControl} onChange={props.onMingControlChange} /> : null}
            <div className="batch-list">
              {items.length === 0 ? (
                <div className="batch-empty">
                  <p>Import a CSV/TXT file, split the single input, or add a paragraph to build batch items.</p>
                  <GlassButton
                    disabled={scriptBlank || generating}
                    onClick={() => setItems(splitBatchItems(script.get(), voiceId))}
                  >
                    <Scissors size={14} /> Split Input
                  </GlassButton>
                  <small>Enter text in Single mode with a blank line between paragraphs, then split it here.</small>
                </div>
              ) : (
                items.map((item, index) => (
                  <div className="batch-item" key={item.id}>
                    <div className="batch-item-head">
                      <span className="batch-item-number">{index + 1}</span>
                      <GlassButton
                        onClick={() =>
                          props.onOpenBatchVoiceLibrary(
                            item.voiceId,
                            (voice) => setItems((current) => current.map((it) => (it.id === item.id ? { ...it, voiceId: voice.id } : it))),
                            engine,
                            language,
                          )
                        }
                      >
                        <Wand2 size={13} /> {item.voiceId ? voiceName(item.voiceId) : "Select Voice"}
                      </GlassButton>
                      <span className="speech-footer-spacer" />
                      <GlassButton onClick={() => setItems((current) => current.filter((it) => it.id !== item.id))}>Remove</GlassButton>
                    </div>
                    <ScriptEditor
                      className="batch-item-editor"
                      value={item.text}
                      onChange={(text) => setItems((current) => current.map((it) => (it.id === item.id ? { ...it, text } : it)))}
                    />
                  </div>
                ))
              )}
            </div>
            <GlassButton
              className="batch-add"
              onClick={() => setItems((current) => [...current, { id: `batch-${Date.now()}`, text: "", voiceId: lastVoice() }])}
            >
              <Plus size={14} /> Add Paragraph
            </GlassButton>
          </>
        )}
        <input
          ref={fileInput}
          type="file"
          accept=".txt,.text,.csv,.pdf"
          hidden
          onChange={(event) => {
            const file = event.target.files?.[0];
            if (file) void importFile(file, false);
          }}
        />
        {importing ? (
          <div className="speech-import-overlay">
            <OperationProgressCard
              status={importing.status}
              progress={importing.progress}
              elapsedSeconds={importElapsed}
              etaSeconds={importing.progress > 0 ? importElapsed / importing.progress - importElapsed : null}
            />
          </div>
        ) : null}
      </section>

      <GenerationResultCard
        busy={generating}
        result={result}
        status={statusText}
        error={generation.error}
        elapsedSeconds={generation.elapsed}
        etaSeconds={generation.estimate === null ? null : Math.max(0, generation.estimate - generation.elapsed)}
        etaLearning={generation.learning}
        completedDurationSeconds={generation.completedDuration}
        progressValue={(generation.progress.completed / generation.progress.total) * 100}
        progressLabel={generation.progress.label}
        onCancel={generating ? generation.cancel : undefined}
        onPlay={result ? () => props.onPlay(result) : undefined}
        onExport={result ? () => props.onExport(result) : undefined}
        onExportAll={batchResults.length > 1 ? () => props.onExportAll(batchResults) : undefined}
        onGenerateSrt={result ? () => props.onGenerateSrt(result) : undefined}
        onValidate={mode === "single" && result && generation.validationInput ? () => setValidateOpen(true) : undefined}
        onDismiss={generation.dismiss}
      />

      {validateOpen && result && generation.validationInput
        ? createPortal(
        <ValidateOutputDialog
          result={result}
          expectedText={generation.validationInput.request.text}
          generationInput={generation.validationInput.request}
          downloadedModels={props.downloadedModels}
          onClose={() => setValidateOpen(false)}
          onOpenModels={() => {
            setValidateOpen(false);
            props.onOpenModels();
          }}
          onApply={(item) => {
            generation.setResult(item);
            props.onStatus(item.message ?? "");
            props.onPlay(item);
          }}
        />,
            document.body,
          )
        : null}
    </div>
  );
}

/** The script's length, the one part of the page a keystroke draws. */
function ScriptLength({ script }: { script: TextStore }) {
  const length = useTextStoreValue(script, (text) => text.length);
  return <span className="speech-counter">{length}/∞ Characters</span>;
}
