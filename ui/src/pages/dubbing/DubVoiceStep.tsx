import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { AudioLines, Check, Download, Film, Pause, Play, Settings2, Sparkles, Volume2 } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { ModelSizeTabs } from "../../controls/ModelAvailability";
import { VoiceAvatar } from "../../controls/VoiceAvatar";
import { selectedNativeVariant, setNativeVariant, type ModelCatalogEntry } from "../../engine/modelCatalog";
import { errorMessage, isAbortError } from "../../engine/errors";
import { abortableSleep } from "../../engine/backendFetch";
import { localBackend } from "../../engine/localBackend";
import type { AudioItem, VoiceInfo } from "../../engine/types";
import { engineAudio } from "../../engine/mediaSource";
import { chooseAudioSavePath, chooseVideoSavePath, exportVideoWithAudio, transcodeAudioFile } from "../../host/bridge";
import { useModelReadiness, useVariantChange } from "../../hooks/modelReadiness";
import type { OperationProgress } from "../../hooks/useOperationProgress";
import { languageDisplayName, languageFlagCode } from "../../lib/languages";
import { entryForEngine } from "../../lib/speechModels";
import { buildDubSegments, dubDuration, dubbedExportName, hasSourceAudio, includedCharacters, includedSegments, sourcePreviewUrl, speakerSample } from "../../lib/transcript/dubbing";
import { dubModelRows, dubNativeQuantization, dubVoiceAlternatives, fittingDubLanguage, type DubModelRow } from "../../lib/transcript/dubModels";
import type { TranscriptSegment } from "../../lib/transcript/srt";
import { voiceKey, voiceListNames, voicesForEngine } from "../../lib/voices";
import { engineCards, engineDisplayNames } from "../../lib/vocabulary";
import type { DubbingPageProps } from "../../studio/contract";
import { SpeakerNameField } from "../transcription/SpeakerControls";
import { LanguageCodeSelect } from "../transcription/TranscriptionOptions";
import type { useSpeakerEditor } from "../transcription/useSpeakerEditor";
import { countOf } from "../../lib/text/counts";

const JOB_POLL_MS = 350;
const EXPORT_COMPLETE_EVENT = "quenari:export-complete";

export interface DubOutput {
  item: AudioItem;
  skipped: string | null;
}

export interface DubVoiceStepProps extends DubbingPageProps {
  segments: TranscriptSegment[];
  speakers: string[];
  sourcePath: string;
  backgroundPath: string;
  sourceDuration: number | null;
  dubEngine: string;
  qwenVariant: string;
  engineLanguages: string[];
  onDubModelChange: (engine: string, qwenVariant?: string) => void;
  dubLanguage: string;
  onDubLanguageChange: (language: string) => void;
  defaultVoiceId: string;
  onDefaultVoiceChange: (voiceId: string) => void;
  assignments: Record<string, string>;
  onAssignmentsChange: (assignments: Record<string, string>) => void;
  speakerEditor: ReturnType<typeof useSpeakerEditor>;
  operation: OperationProgress;
  output: DubOutput | null;
  onOutput: (output: DubOutput | null) => void;
  onError: (message: string) => void;
}

const nativeQuantizationChoice = (entry: ModelCatalogEntry | undefined) => (entry ? selectedNativeVariant(entry)?.id : undefined);

function EngineIcon({ engine, size = 20 }: { engine: string; size?: number }) {
  const Icon = engineCards.find((card) => card.id === engine)?.icon ?? Volume2;
  return <Icon size={size} />;
}

function DubModelPicker({ rows, current, onChoose, onClose, anchor }: { rows: DubModelRow[]; current: (row: DubModelRow) => boolean; onChoose: (row: DubModelRow) => void; onClose: () => void; anchor: HTMLElement }) {
  const popover = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState({ left: 18, top: 86, width: 390 });
  useLayoutEffect(() => {
    const place = () => {
      const rect = anchor.getBoundingClientRect();
      const width = Math.max(280, Math.min(390, window.innerWidth - 36));
      setPosition({
        width,
        left: Math.max(18, Math.min(window.innerWidth - width - 18, rect.right - width)),
        top: Math.max(86, Math.min(window.innerHeight - 96, rect.bottom + 10)),
      });
    };
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [anchor]);
  useEffect(() => {
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!popover.current?.contains(target) && !anchor.contains(target)) onClose();
    };
    document.addEventListener("pointerdown", onPointer);
    return () => document.removeEventListener("pointerdown", onPointer);
  }, [anchor, onClose]);
  return createPortal(
    <div ref={popover} className="model-picker-popover dub-model-picker" style={{ ...position, maxHeight: `calc(100vh - ${position.top + 18}px)` }}>
      <header className="model-picker-list-head">
        <h3>Choose a model</h3>
      </header>
      <div className="model-picker-rows" role="listbox" aria-label="Dub models">
        {rows.map((row) => (
          <div
            key={`${row.engine}:${row.qwenVariant ?? ""}:${row.variantId ?? ""}`}
            role="option"
            tabIndex={0}
            aria-selected={current(row)}
            className={`model-picker-row${current(row) ? " selected" : ""}`}
            onClick={() => onChoose(row)}
            onKeyDown={(event) => (event.key === "Enter" || event.key === " ") && onChoose(row)}
          >
            <span className="model-picker-icon">
              <EngineIcon engine={row.engine} size={16} />
            </span>
            <span className="model-picker-text">
              <strong>{row.name}</strong>
              <small>{row.description}</small>
            </span>
            <span className="model-picker-state">
              {current(row) ? <Check size={15} aria-label="Chosen" /> : row.ready ? <Check size={15} className="is-downloaded" aria-label="Downloaded" /> : <Download size={14} aria-label="Download needed" />}
            </span>
          </div>
        ))}
      </div>
    </div>,
    document.body,
  );
}

/** Step 3: the dub's model, language and voices, the one dubbing job, and the exports. */
export function DubVoiceStep(props: DubVoiceStepProps) {
  const { segments, speakers, dubEngine, qwenVariant, dubLanguage, operation, output, onStatus } = props;
  const [pickerOpen, setPickerOpen] = useState(false);
  const [, setVariantTick] = useState(0);
  const [sample, setSample] = useState<{ speaker: string; audio: HTMLAudioElement } | null>(null);
  const changeButton = useRef<HTMLButtonElement>(null);
  const busy = operation.active;
  // An SRT script has no sound of its own to sample the original voices from.
  const sourceAudio = hasSourceAudio(props.sourcePath);

  const entry = entryForEngine(dubEngine, dubEngine === "qwen3_tts" ? qwenVariant : undefined);
  const record = props.downloadedModels.find((candidate) => candidate.modelKey === entry?.modelKey);
  useVariantChange(entry?.modelKey, () => setVariantTick((tick) => tick + 1));
  const nativeQuantization = dubNativeQuantization(entry, record);
  // A model chosen after the dub language need not speak it: the language stays the user's, and the
  // voice notice below says so and offers what works. The readiness check asks about the model alone.
  const languageOffered = props.engineLanguages.includes(dubLanguage);
  const readinessLanguage = languageOffered ? dubLanguage : fittingDubLanguage(props.engineLanguages, dubLanguage);
  const readiness = useModelReadiness(entry, record, dubEngine, dubEngine === "qwen3_tts" ? qwenVariant : undefined, readinessLanguage, {
    mode: "speech",
    nativeQuantization,
  });
  const displayName = dubEngine === "qwen3_tts" ? (entry?.displayName ?? "Qwen3 TTS") : (engineDisplayNames[dubEngine] ?? entry?.displayName ?? dubEngine);
  const sizes = entry?.nativeModel?.variants ?? [];
  const sizeLabel = sizes.length > 1 ? sizes.find((size) => size.id === nativeQuantizationChoice(entry))?.label : undefined;
  const voices = languageOffered ? voicesForEngine(props.voices, dubEngine, dubLanguage) : [];
  const defaultVoice = voices.find((voice) => voice.id === props.defaultVoiceId) ?? voices[0] ?? null;
  const characters = includedCharacters(segments);
  const rows = dubModelRows(props.downloadedModels);
  const languageName = languageDisplayName(dubLanguage);
  // The voice list has loaded, but this model has no voice that speaks the dub language.
  const voiceless = props.voices.length > 0 && voices.length === 0;
  const alternatives = voiceless ? dubVoiceAlternatives(props.voices, rows, dubEngine, qwenVariant, dubLanguage) : null;
  const blocker = readiness.pending
    ? "Checking the speech model..."
    : !readiness.ready
      ? `${displayName} is not ready`
      : voiceless
        ? `No ${languageName} voice for ${displayName}`
        : !defaultVoice
          ? "Loading voices..."
          : null;

  // A voice preview starting elsewhere stops the speaker sample.
  useEffect(() => {
    if (props.playingVoicePreviewKey) setSample((current) => (current?.audio.pause(), null));
  }, [props.playingVoicePreviewKey]);
  useEffect(() => () => sample?.audio.pause(), [sample]);

  const playSample = (speaker: string) => {
    if (sample?.speaker === speaker) {
      sample.audio.pause();
      setSample(null);
      return;
    }
    sample?.audio.pause();
    props.onPausePreview();
    const segment = speakerSample(segments, speaker, speakers.length <= 1);
    if (!sourceAudio || !segment) {
      onStatus("No source audio sample found for this speaker.");
      return;
    }
    const audio = engineAudio(sourcePreviewUrl(localBackend.getBaseUrl(), props.sourcePath, segment.start, segment.end));
    audio.onended = () => setSample((current) => (current?.audio === audio ? null : current));
    audio.play().catch(() => {
      setSample(null);
      onStatus("Failed to play speaker sample audio.");
    });
    setSample({ speaker, audio });
  };

  const chooseRow = (row: DubModelRow) => {
    if (row.variantId) {
      setNativeVariant(row.entry, row.variantId);
      setVariantTick((tick) => tick + 1);
    }
    props.onDubModelChange(row.engine, row.qwenVariant);
    setPickerOpen(false);
  };
  const isCurrentRow = (row: DubModelRow) =>
    row.engine === dubEngine &&
    (row.engine !== "qwen3_tts" || row.qwenVariant === qwenVariant) &&
    (!row.variantId || row.variantId === nativeQuantizationChoice(row.entry));

  const assign = (speaker: string, voice: VoiceInfo) => {
    sample?.audio.pause();
    setSample(null);
    props.onAssignmentsChange({ ...props.assignments, [speaker]: voice.id });
  };

  const previewToggle = (voice: VoiceInfo | null, label: string) => {
    const playing = voice !== null && props.playingVoicePreviewKey === voiceKey({ engine: dubEngine, id: voice.id });
    return (
      <GlassButton
        variant="glassIcon"
        disabled={!voice}
        title={playing ? "Stop preview" : label}
        aria-label={playing ? "Stop preview" : label}
        onClick={() => (playing ? props.onPausePreview() : props.onPreviewVoice(voice, dubEngine))}
      >
        {playing ? <Pause size={14} /> : <Play size={14} />}
      </GlassButton>
    );
  };

  const generate = async () => {
    let requests;
    try {
      requests = buildDubSegments(segments, {
        voices,
        assignments: props.assignments,
        defaultVoiceId: defaultVoice?.id ?? "",
        language: dubLanguage,
        qwenVariant,
        nativeQuantization,
        dubEngine,
      });
    } catch (failure) {
      props.onError(errorMessage(failure));
      return;
    }
    onStatus(`Generating ${countOf(requests.length, "dub segment")}...`);
    props.onOutput(null);
    const signal = operation.begin("Preparing dubbed track...");
    let jobId: string | null = null;
    try {
      jobId = (
        await localBackend.startDubbingJob(
          { segments: requests, duration: dubDuration(segments, props.sourceDuration), background_path: props.backgroundPath || null },
          signal,
        )
      ).job_id;
      for (;;) {
        const job = await localBackend.generateJob(jobId, signal);
        operation.report(job.message || "Generating dubbed track...", job.progress);
        if (job.state === "completed") {
          if (!job.result) throw new Error("Dubbing job completed without audio.");
          const skippedList = (job.result as AudioItem & { skipped_segments?: unknown }).skipped_segments;
          const skipped = Array.isArray(skippedList) && skippedList.length ? (job.result.message ?? null) : null;
          operation.report(null, 1);
          props.onOutput({ item: job.result, skipped });
          onStatus(job.result.message || "Dubbed track ready to preview and export.");
          return;
        }
        if (job.state === "failed") throw new Error(job.error || job.message || "Dub generation failed.");
        if (job.state === "cancelled") {
          onStatus("Dub generation cancelled.");
          return;
        }
        await abortableSleep(JOB_POLL_MS, signal, "Dub generation cancelled.");
      }
    } catch (failure) {
      if (signal.aborted || isAbortError(failure)) {
        if (jobId) void localBackend.cancelGenerateJob(jobId).catch(() => undefined);
        onStatus("Dub generation cancelled.");
      } else {
        props.onError(errorMessage(failure));
      }
    } finally {
      operation.finish();
    }
  };

  const exportDub = async () => {
    if (!output) return;
    const { name, video } = dubbedExportName(props.sourcePath);
    try {
      const destination = video ? await chooseVideoSavePath(name) : await chooseAudioSavePath(name);
      if (!destination) return;
      if (video) await exportVideoWithAudio(props.sourcePath, output.item.output_path, destination);
      else await transcodeAudioFile(output.item.output_path, destination, "m4a");
      window.dispatchEvent(new CustomEvent(EXPORT_COMPLETE_EVENT, { detail: { path: destination } }));
      onStatus("Dubbed media exported.");
    } catch (failure) {
      props.onError(errorMessage(failure));
    }
  };

  const chipName = voiceListNames(voices);
  const chips = (speaker: string | null) => {
    const assigned = speaker ? voices.find((voice) => voice.id === props.assignments[speaker]) : undefined;
    const first = assigned ?? (speaker ? defaultVoice : null);
    const limit = speaker ? 3 : 5;
    const list = [...(first ? [first] : []), ...voices.filter((voice) => voice.id !== first?.id)].slice(0, limit);
    const chosenId = speaker ? (assigned ?? defaultVoice)?.id : defaultVoice?.id;
    return list.map((voice) => (
      <button
        key={voice.id}
        type="button"
        className={`dub-voice-chip${voice.id === chosenId ? " is-selected" : ""}`}
        onClick={() => (speaker ? assign(speaker, voice) : props.onDefaultVoiceChange(voice.id))}
      >
        <VoiceAvatar voice={voice} className="dub-voice-avatar" />
        <span>{chipName(voice)}</span>
      </button>
    ));
  };

  const resultIsVideo = dubbedExportName(props.sourcePath).video;
  return (
    <div className="dub-voice-grid">
      <section className="panel-card">
        <header className="dub-section-head">
          <h2>Model</h2>
          <GlassButton onClick={() => props.onOpenModels(entry?.modelKey, nativeQuantizationChoice(entry))}>
            <Settings2 size={14} /> Manage
          </GlassButton>
        </header>
        <div className="speech-model-picker">
          <div className="model-hero">
            <span className="model-hero-icon">
              <EngineIcon engine={dubEngine} />
            </span>
            <span className="model-hero-text">
              <strong>{sizeLabel ? `${displayName} · ${sizeLabel}` : displayName}</strong>
              <small>{entry?.description}</small>
            </span>
            <GlassButton ref={changeButton} disabled={busy} onClick={() => setPickerOpen(!pickerOpen)} aria-expanded={pickerOpen}>
              Change
            </GlassButton>
          </div>
          <ModelSizeTabs entry={entry} record={record} />
        </div>
        {pickerOpen && changeButton.current ? (
          <DubModelPicker rows={rows} current={isCurrentRow} onChoose={chooseRow} onClose={() => setPickerOpen(false)} anchor={changeButton.current} />
        ) : null}
        {readiness.pending ? (
          <div className="model-download-prompt" role="status">
            <div>
              <strong>Checking speech model</strong>
              <p>Checking the local runtime...</p>
            </div>
          </div>
        ) : !readiness.ready ? (
          <div className="model-download-prompt" role="status">
            <div>
              <strong>{`${displayName}${sizeLabel ? ` ${sizeLabel}` : ""} is not ready`}</strong>
              <p>{readiness.reason ?? "Download it before generating the dubbed track."}</p>
            </div>
            <GlassButton variant="glassPrimary" onClick={() => entry && props.onDownloadModel(entry.modelKey)}>
              Download
            </GlassButton>
          </div>
        ) : null}
        <label className="field-group">
          <span className="field-label">Dub language</span>
          <LanguageCodeSelect
            value={dubLanguage}
            codes={languageOffered ? props.engineLanguages : [dubLanguage, ...props.engineLanguages]}
            label={languageDisplayName}
            disabled={busy}
            onChange={props.onDubLanguageChange}
          />
        </label>
      </section>

      <section className="panel-card">
        {alternatives ? (
          <div className="model-download-prompt dub-no-voice" role="status">
            <div>
              <strong>{`No ${languageName} voice for ${displayName}`}</strong>
              <p>
                {alternatives.rows.length || alternatives.languages.length
                  ? `${displayName} has no voice that speaks ${languageName}. Choose another model or dub language.`
                  : `${displayName} has no voice that speaks ${languageName}. Choose another dub language in the script step.`}
              </p>
            </div>
            <div className="dub-no-voice-actions">
              {alternatives.rows.map((row) => (
                <GlassButton key={`${row.engine}:${row.qwenVariant ?? ""}:${row.variantId ?? ""}`} disabled={busy} onClick={() => chooseRow(row)}>
                  {`Use ${row.name}`}
                </GlassButton>
              ))}
              {alternatives.languages.map((code) => (
                <GlassButton key={code} disabled={busy} onClick={() => props.onDubLanguageChange(code)}>
                  {`Dub in ${languageDisplayName(code)}`}
                </GlassButton>
              ))}
            </div>
          </div>
        ) : null}
        {speakers.length > 1 ? (
          <>
            <header className="dub-section-head">
              <h2>Speaker Voices</h2>
              <span className="dub-count">{countOf(speakers.length, "speaker")}</span>
            </header>
            {speakers.map((speaker) => (
              <div key={speaker} className="dub-speaker-row">
                <div className="dub-speaker-head">
                  <SpeakerNameField
                    speaker={speaker}
                    draft={props.speakerEditor.drafts[speaker]}
                    disabled={busy}
                    onDraftChange={(value) => props.speakerEditor.setDraft(speaker, value)}
                    onCommit={() => props.speakerEditor.commitDraft(speaker)}
                  />
                  {sourceAudio ? (
                    <GlassButton title="Hear original voice sample from source media" onClick={() => playSample(speaker)}>
                      {sample?.speaker === speaker ? <Pause size={13} /> : <AudioLines size={13} />} Original Voice
                    </GlassButton>
                  ) : null}
                </div>
                <div className="dub-voice-chips">
                  {chips(speaker)}
                  {(() => {
                    const voice = voices.find((candidate) => candidate.id === props.assignments[speaker]) ?? defaultVoice;
                    return previewToggle(voice, `Preview ${String(voice?.name ?? "voice")}`);
                  })()}
                  <GlassButton onClick={() => props.onOpenVoiceLibrary(dubEngine, props.assignments[speaker] ?? defaultVoice?.id ?? "", (voice) => assign(speaker, voice), dubLanguage)}>
                    More
                  </GlassButton>
                </div>
              </div>
            ))}
          </>
        ) : (
          <>
            <header className="dub-section-head">
              <h2>Voice</h2>
              {sourceAudio && segments.length > 0 ? (
                <GlassButton title="Hear original voice sample from source media" onClick={() => playSample(speakers[0] ?? "Speaker 1")}>
                  {sample ? <Pause size={13} /> : <AudioLines size={13} />} Original Voice
                </GlassButton>
              ) : null}
              <GlassButton onClick={() => props.onOpenVoiceLibrary(dubEngine, defaultVoice?.id ?? "", (voice) => props.onDefaultVoiceChange(voice.id), dubLanguage)}>
                Browse All
              </GlassButton>
            </header>
            <div className="dub-voice-chips">
              {chips(null)}
              {voices.length > 5 ? <span className="dub-more">{`+ ${voices.length - 5} more`}</span> : null}
            </div>
            <div className="dub-voice-card">
              <VoiceAvatar voice={defaultVoice} className="dub-voice-avatar large" />
              <div>
                <strong>{defaultVoice ? String(defaultVoice.name ?? defaultVoice.id) : "No voice selected"}</strong>
                <small>
                  {defaultVoice ? (
                    <>
                      <span className={`language-flag flag-${languageFlagCode(String(defaultVoice.language ?? ""))}`} />{" "}
                      {languageDisplayName(String(defaultVoice.language ?? ""))}
                    </>
                  ) : (
                    "Select a voice"
                  )}
                  {" · "}
                  {String(defaultVoice?.gender ?? "Voice")}
                </small>
              </div>
              {(() => {
                const playing = defaultVoice !== null && props.playingVoicePreviewKey === voiceKey({ engine: dubEngine, id: defaultVoice.id });
                return (
                  <GlassButton
                    variant="glassIcon"
                    disabled={!defaultVoice}
                    aria-label={playing ? "Pause preview" : "Preview voice"}
                    title={playing ? "Pause preview" : "Preview voice"}
                    onClick={() => (playing ? props.onPausePreview() : props.onPreviewVoice(defaultVoice, dubEngine))}
                  >
                    {playing ? <Pause size={14} /> : <Play size={14} />}
                  </GlassButton>
                );
              })()}
            </div>
          </>
        )}

        <div className="dub-generate">
          <div>
            <strong>{blocker ?? "Ready to generate"}</strong>
            <small>{`${countOf(includedSegments(segments).length, "included segment")} · ${countOf(characters, "character")}`}</small>
          </div>
          <GlassButton variant="glassPrimary" disabled={blocker !== null || busy} onClick={() => void generate()}>
            <Sparkles size={15} /> {busy ? "Generating..." : "Generate Dubbed Track"}
          </GlassButton>
        </div>
        {output?.skipped ? (
          <div className="model-download-prompt" role="status">
            <div>
              <strong>Some segments were skipped</strong>
              <p>{output.skipped}</p>
            </div>
          </div>
        ) : null}
        {output ? (
          <div className="dub-result">
            <span className="dub-result-title">
              <Check size={15} /> {dubbedExportName(props.sourcePath).name}
            </span>
            <GlassButton onClick={() => props.onPlay(output.item)}>
              <Play size={14} /> Play Dubbed Track
            </GlassButton>
            <GlassButton variant="glassPrimary" onClick={() => void exportDub()}>
              {resultIsVideo ? <Film size={14} /> : <Download size={14} />} {resultIsVideo ? "Export Dubbed Video" : "Export Dubbed Audio"}
            </GlassButton>
          </div>
        ) : null}
      </section>
    </div>
  );
}
