import { useEffect, useMemo, useRef, useState } from "react";
import { FileUp, Sparkles } from "lucide-react";
import { GenerationResultCard } from "../../controls/GenerationResultCard";
import { GlassButton } from "../../controls/GlassButton";
import { MingControlPanel } from "../../controls/MingControlPanel";
import { ScriptEditor, useScriptCaret } from "../../controls/ScriptEditor";
import { TagRow } from "../../controls/TagRow";
import { errorMessage } from "../../engine/errors";
import { selectedNativeVariant } from "../../engine/modelCatalog";
import type { TtsRequest } from "../../engine/types";
import { readLocalFileAsFile } from "../../host/bridge";
import { FileDropZone } from "../../hooks/FileDropZone";
import { useModelReadiness, useModelSizeLabel } from "../../hooks/modelReadiness";
import { useLearnedTimings } from "../../hooks/useLearnedTimings";
import {
  conversationEstimate,
  DEFAULT_CONVERSATION_SCRIPT,
  importConversationScript,
  initialSpeakers,
  MAX_CONVERSATION_SPEAKERS,
  parseDialogueLines,
  speakersWithKnownVoices,
  type DialogueLine,
  type Speaker,
} from "../../lib/conversations/conversationScript";
import { parameterRequestFields } from "../../lib/parameters";
import { formatEta, modelDescriptor, timingKey } from "../../lib/speech/generationTiming";
import { entryForEngine } from "../../lib/speechModels";
import { inlineTagsFor, supportsInlineTags } from "../../lib/vocabulary";
import type { MingControl } from "../../studio/selections/useSelections";
import type { ConversationsPageProps } from "../../studio/contract";
import { ConversationSettings } from "./ConversationSettings";
import { useConversationRender } from "./useConversationRender";
import { nounFor } from "../../lib/text/counts";
import "./conversations.css";

const IMPORT_EXTENSIONS = ["txt", "md", "markdown", "csv", "pdf"];
const IMPORT_ACCEPT = ".txt,.md,.markdown,.csv,.pdf,text/plain,text/markdown,text/csv,application/pdf";
const PAUSE_TAGS = ["<1s>", "<1500ms>", "<2s>"];

const loadScriptImport = () => import("../../lib/import/scriptImport");

/** Multi-speaker dialogue: a script of "[Speaker]: text" lines, a voice per speaker, one merged file. */
export function ConversationsPage(props: ConversationsPageProps) {
  const { selectedModel: engine, voices, defaultVoice, selectedLanguage: language, onStatus } = props;
  const [script, setScript] = useState(DEFAULT_CONVERSATION_SCRIPT);
  const { insert, replace: replaceScript, editorProps } = useScriptCaret(script, setScript, { startAtEnd: true });
  const [speakers, setSpeakers] = useState<Speaker[]>(() => initialSpeakers(voices, defaultVoice));
  const [ming, setMing] = useState<MingControl>({ mode: "expressions", emotion: "neutral", direction: "" });
  const [importError, setImportError] = useState("");
  const fileInput = useRef<HTMLInputElement>(null);

  const entry = entryForEngine(engine, props.selectedModelVariant);
  const record = props.downloadedModels.find((candidate) => candidate.modelKey === entry?.modelKey);
  const available = props.models.find((model) => model.id === engine)?.available === true;
  const readiness = useModelReadiness(entry, record, engine, engine === "qwen3_tts" ? props.selectedModelVariant : undefined, language, {
    fallbackDownloaded: available,
  });
  const sizeLabel = useModelSizeLabel(entry);
  const variantId = entry ? (selectedNativeVariant(entry)?.id ?? record?.quantization) : undefined;
  const key = timingKey(engine, modelDescriptor(entry?.modelKey ?? engine, record?.runtimeFormat, variantId), "speech", language);

  const renderer = useConversationRender(onStatus, props.onGenerated, props.jobs);
  const { busy } = renderer;
  const lines = useMemo(() => parseDialogueLines(script), [script]);
  // Recomputed when a line's generation records its time.
  const timings = useLearnedTimings();
  const estimate = useMemo(
    () => conversationEstimate(lines, (characters) => timings.estimate(key, characters)),
    [lines, key, timings],
  );

  useEffect(() => {
    setSpeakers((current) => speakersWithKnownVoices(current, voices, defaultVoice));
  }, [voices, defaultVoice]);

  const importFile = async (file: File) => {
    onStatus(`Importing ${file.name}...`);
    try {
      const { importPdfText } = await loadScriptImport();
      const text = importConversationScript(file.name, await importPdfText(file));
      if (!text.trim()) throw new Error("The imported file did not contain any script text.");
      replaceScript(text);
      setImportError("");
      onStatus(`Imported conversation script from ${file.name}.`);
    } catch (failure) {
      const message = errorMessage(failure);
      setImportError(message);
      onStatus(message);
    } finally {
      if (fileInput.current) fileInput.current.value = "";
    }
  };

  const drop = FileDropZone<HTMLElement>({
    extensions: IMPORT_EXTENSIONS,
    disabled: busy,
    onDrop: ({ files, paths }) => {
      if (files[0]) void importFile(files[0]);
      else if (paths[0]) {
        readLocalFileAsFile(paths[0]).then(importFile, (failure) => {
          setImportError(errorMessage(failure));
          onStatus(errorMessage(failure));
        });
      }
    },
  });

  const request = (line: DialogueLine, voiceId: string, index: number): TtsRequest => {
    return {
      engine,
      model_variant: engine === "qwen3_tts" ? props.selectedModelVariant : undefined,
      text: line.text,
      ming_control_mode: engine === "ming3_tts" ? (ming.mode === "emotion" ? "emotion" : "expressions") : undefined,
      ming_emotion: engine === "ming3_tts" ? ming.emotion : undefined,
      voice: voiceId,
      language,
      smart_numbers: props.smartNumbersEnabled,
      ...parameterRequestFields(props.parameters),
      seed: props.parameters.seed + index,
    };
  };

  const generate = () => {
    setImportError("");
    void renderer.render({
      lines,
      speakers,
      voiceIds: new Set(voices.map((voice) => voice.id)),
      defaultVoiceId: defaultVoice?.id ?? "",
      firstVoiceId: voices[0]?.id ?? "",
      engine,
      timingKey: key,
      estimate,
      request,
    });
  };

  const { result, summary, progress } = renderer;
  const error = renderer.error || importError;
  const speakerNames = new Set(lines.map((line) => line.speakerName));

  return (
    <div className="conversation-page">
      <div className="conversation-main">
        <p className="conversation-intro">
          Create conversations, interviews, skits, and multi-character scenes with up to {MAX_CONVERSATION_SPEAKERS} voices.
        </p>
        <section
          ref={drop.dropRef}
          {...drop.dropHandlers}
          className={`speech-card conversation-card${drop.isDragging ? " is-dragging" : ""}`}
          data-tour="conversation-script"
        >
          <header className="conversation-card-head">
            <strong>Script</strong>
            <span className="speech-footer-spacer" />
            <GlassButton disabled={busy} onClick={() => fileInput.current?.click()}>
              <FileUp size={14} /> Import
            </GlassButton>
          </header>
          <ScriptEditor
            className="conversation-script"
            value={script}
            onChange={setScript}
            placeholder="Type your conversation here, or drop a TXT/PDF file..."
            {...editorProps}
          />
          <div className="speech-tools">
            {engine === "ming3_tts" ? (
              <MingControlPanel control={ming} onChange={setMing} onInsertTag={insert} availableModes={["expressions", "emotion"]} />
            ) : supportsInlineTags(engine) ? (
              <TagRow label="Emotions:" tags={inlineTagsFor(engine)} onInsert={insert} />
            ) : null}
            <TagRow label="Add precise pauses with " tags={PAUSE_TAGS} onInsert={insert} />
          </div>
          <footer className="speech-footer">
            <span className="speech-counter">{lines.length === 1 ? "1 line" : `${lines.length} lines`}</span>
            <span className="speech-counter">{speakerNames.size === 1 ? "1 speaker" : `${speakerNames.size} speakers`}</span>
            {!busy && lines.length > 0 ? (
              <span className="speech-eta">
                Est. Generation time: <strong>{formatEta(estimate)}</strong>
              </span>
            ) : null}
            <span className="speech-footer-spacer" />
            <GlassButton
              variant="glassPrimary"
              className="speech-generate conversation-generate"
              disabled={busy || lines.length === 0 || voices.length === 0 || !readiness.ready}
              onClick={generate}
            >
              <Sparkles size={15} /> {busy ? "Generating" : "Generate"}
            </GlassButton>
          </footer>
          <input
            ref={fileInput}
            type="file"
            accept={IMPORT_ACCEPT}
            hidden
            onChange={(event) => {
              const file = event.target.files?.[0];
              if (file) void importFile(file);
            }}
          />
        </section>

        <GenerationResultCard
          busy={busy}
          result={result}
          status={summary ? `Generated and merged ${summary.generated} of ${summary.total} ${nounFor(summary.total, "clip")}.` : busy ? "" : "Ready"}
          error={error}
          elapsedSeconds={renderer.elapsed}
          etaSeconds={renderer.eta}
          etaLearning={renderer.learning}
          progressValue={(progress.completed / progress.total) * 100}
          progressLabel={progress.label}
          onPlay={result ? () => props.onPlay(result) : undefined}
          onExport={result ? () => props.onExport(result) : undefined}
          onGenerateSrt={result ? () => props.onGenerateSrt(result) : undefined}
          onDismiss={() => {
            renderer.dismiss();
            setImportError("");
          }}
        />
      </div>

      <ConversationSettings
        page={props}
        entry={entry}
        readiness={readiness}
        sizeLabel={sizeLabel}
        speakers={speakers}
        onSpeakersChange={setSpeakers}
      />
    </div>
  );
}
