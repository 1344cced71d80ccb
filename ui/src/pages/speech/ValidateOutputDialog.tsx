import { useEffect, useMemo, useRef, useState } from "react";
import { LoaderCircle, Pause, Play, ScanSearch } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { LanguageSelect } from "../../controls/LanguageSelect";
import { OperationProgressCard } from "../../controls/OperationProgressCard";
import { useOperationProgress } from "../../hooks/useOperationProgress";
import { errorMessage, isAbortError } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import type { AudioItem, TtsRequest } from "../../engine/types";
import { engineAudio } from "../../engine/mediaSource";
import { ErrorNotice } from "../../frame/ErrorNotice";
import { Modal } from "../../frame/Modal";
import { createJobStore } from "../../lib/jobs/jobStore";
import { formatClock } from "../../lib/parameters";
import { safeStorage } from "../../lib/safeStorage";
import { storageKeys } from "../../lib/storageKeys";
import type { TimedSegment, ValidationFinding } from "../../lib/validation/alignment";
import { alignInWorker } from "../../lib/validation/alignInWorker";
import {
  downloadedValidationModels,
  initialSpokenLanguage,
  initialValidationModel,
  languageLabel,
  modelSupportsLanguage,
  validationLanguageCode,
  validationModelKeys,
  validationModelLanguages,
} from "../../lib/validation/validationModels";
import { extendedEngineDisplayNames } from "../../lib/vocabulary";

export interface ValidateOutputDialogProps {
  result: AudioItem;
  expectedText: string;
  generationInput: TtsRequest;
  downloadedModels: readonly DownloadedModelRecord[];
  onClose: () => void;
  onApply: (item: AudioItem) => void;
  onOpenModels: () => void;
}

type Phase = "idle" | "transcribing" | "ready" | "regenerating" | "applying" | "error";

interface Finding extends ValidationFinding {
  replacement?: AudioItem;
}

const MIN_LISTEN_MS = 250;

/** Transcribes the generated clip, lists the sections that differ from the script, and repairs them. */
export function ValidateOutputDialog({ result, expectedText, generationInput, downloadedModels, onClose, onApply, onOpenModels }: ValidateOutputDialogProps) {
  const downloaded = useMemo(() => downloadedValidationModels(downloadedModels), [downloadedModels]);
  const generationLanguage = validationLanguageCode(generationInput.language ?? "");
  const [model, setModel] = useState(() => initialValidationModel(downloaded, generationLanguage));
  const [language, setLanguage] = useState(() => initialSpokenLanguage(model, generationLanguage));
  const [phase, setPhase] = useState<Phase>("idle");
  const [error, setError] = useState("");
  const [findings, setFindings] = useState<Finding[]>([]);
  const [counts, setCounts] = useState({ matched: 0, total: 0 });
  const [checked, setChecked] = useState(false);
  // The check belongs to this dialog and ends with it: its progress is kept in a store of its own.
  const [checkJobs] = useState(createJobStore);
  const check = useOperationProgress(checkJobs, "validation");
  useEffect(() => check.cancel, [check.cancel]);
  const [sectionLabel, setSectionLabel] = useState("");
  const [listening, setListening] = useState<string | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const stopTimer = useRef<number | undefined>(undefined);

  const modelDownloaded = downloaded.includes(model);
  const busy = phase === "transcribing" || phase === "regenerating" || phase === "applying";
  const selected = findings.filter((finding) => finding.selected);

  const stopListening = () => {
    window.clearTimeout(stopTimer.current);
    audio.current?.pause();
    audio.current = null;
    setListening(null);
  };
  useEffect(() => () => stopListening(), []);

  const chooseModel = (next: string) => {
    setModel(next);
    safeStorage.setItem(storageKeys.outputValidationModel, next);
    if (!modelSupportsLanguage(next, language)) setLanguage("auto");
  };

  const chooseLanguage = (next: string) => {
    setLanguage(next);
    if (!modelSupportsLanguage(model, next)) {
      const better = downloaded.find((candidate) => modelSupportsLanguage(candidate, next));
      if (better) setModel(better);
    }
  };

  const validate = async () => {
    const signal = check.begin("");
    setPhase("transcribing");
    setError("");
    setFindings([]);
    try {
      // The script goes along, so the recogniser listens for its words and tells which were spoken.
      const transcript = await localBackend.transcribeTimedWithProgress(result.output_path, language, model, check.reportJob, {
        signal,
        prompt: expectedText,
      });
      const segments = (transcript.segments ?? []) as TimedSegment[];
      const report = await alignInWorker(expectedText, segments, signal);
      setFindings(report.findings);
      setCounts({ matched: report.matchedCount, total: report.totalCount });
      setChecked(true);
      setPhase("ready");
    } catch (failure) {
      if (signal.aborted || isAbortError(failure)) {
        setPhase("idle");
        return;
      }
      setError(errorMessage(failure));
      setPhase("error");
    } finally {
      check.finish();
    }
  };

  const regenerate = async () => {
    setPhase("regenerating");
    try {
      const chosen = findings.filter((finding) => finding.selected);
      for (const [index, finding] of chosen.entries()) {
        setSectionLabel(`Regenerating section ${index + 1} of ${chosen.length}`);
        const replacement = await localBackend.generate({ ...generationInput, text: finding.expectedText });
        setFindings((current) => current.map((item) => (item.id === finding.id ? { ...item, replacement } : item)));
      }
      setPhase("ready");
    } catch (failure) {
      setError(errorMessage(failure));
      setPhase("error");
    }
  };

  const apply = async () => {
    setPhase("applying");
    try {
      const repaired = await localBackend.repairGeneratedAudio({
        source_path: result.output_path,
        engine: result.engine,
        voice: result.voice,
        voice_name: result.voice_name,
        sections: selected.map((finding) => ({
          start: finding.start,
          end: finding.end,
          replacement_path: finding.replacement!.output_path,
        })),
      });
      stopListening();
      onApply(repaired);
      onClose();
    } catch (failure) {
      setError(errorMessage(failure));
      setPhase("error");
    }
  };

  const listen = (key: string, item: AudioItem, from = 0, seconds?: number) => {
    if (listening === key) {
      stopListening();
      return;
    }
    stopListening();
    const element = engineAudio(localBackend.audioUrl(item));
    audio.current = element;
    setListening(key);
    const end = () => {
      if (audio.current === element) stopListening();
    };
    element.onended = end;
    element.onerror = end;
    element.currentTime = from;
    element.play().then(
      () => {
        if (seconds !== undefined) stopTimer.current = window.setTimeout(end, Math.max(MIN_LISTEN_MS, seconds * 1000));
      },
      end,
    );
  };

  const update = (id: string, change: Partial<Finding>) =>
    setFindings((current) => current.map((finding) => (finding.id === id ? { ...finding, ...change } : finding)));

  const close = () => {
    if (busy) return;
    stopListening();
    onClose();
  };

  const languageOptions = validationModelLanguages(model).map((code) => ({ value: code, label: languageLabel(code) }));
  const canApply = selected.length > 0 && selected.every((finding) => finding.replacement);

  let body;
  if (phase === "transcribing") {
    body = (
      <OperationProgressCard
        status={check.message || "Preparing validation model..."}
        progress={check.fraction}
        elapsedSeconds={check.elapsed}
        etaSeconds={check.eta}
        onCancel={check.cancel}
      />
    );
  } else if (phase === "regenerating" || phase === "applying") {
    body = (
      <div className="validate-busy">
        <LoaderCircle size={20} className="spin" />
        <strong>{phase === "regenerating" ? sectionLabel : "Updating generated audio..."}</strong>
        <p>{phase === "regenerating" ? "Only selected sections are being generated." : "Joining corrected sections with the original output."}</p>
      </div>
    );
  } else if (phase === "error") {
    body = (
      <ErrorNotice title="Output validation failed" error={error} onDismiss={() => setPhase(findings.length > 0 ? "ready" : "idle")} />
    );
  } else if (phase === "ready" && findings.length === 0) {
    body = (
      <div className="validate-empty">
        <strong>No pronunciation issues found</strong>
        <p>{`All ${counts.total} timestamped sections closely match the original script.`}</p>
      </div>
    );
  } else if (phase === "ready") {
    body = (
      <div className="validate-findings">
        <div className="validate-summary">
          <label>
            <input
              type="checkbox"
              checked={selected.length === findings.length}
              onChange={(event) => setFindings((current) => current.map((finding) => ({ ...finding, selected: event.target.checked })))}
            />
            Select all
          </label>
          <span>{findings.length === 1 ? "1 section to review" : `${findings.length} sections to review`}</span>
          <span>{`${counts.matched} matched`}</span>
        </div>
        {findings.map((finding) => (
          <div key={finding.id} className="validate-finding" data-finding={finding.id}>
            <div className="validate-finding-head">
              <input
                type="checkbox"
                aria-label="Select section"
                checked={finding.selected}
                onChange={(event) => update(finding.id, { selected: event.target.checked })}
              />
              <span className="validate-time">{`${formatClock(finding.start)} - ${formatClock(finding.end)}`}</span>
              <span className="validate-similarity">{`${Math.round(finding.similarity * 100)}% match`}</span>
              <span className="speech-footer-spacer" />
              <GlassButton
                title="Listen to flagged audio"
                onClick={() => listen(`original-${finding.id}`, result, finding.start, finding.end - finding.start)}
              >
                {listening === `original-${finding.id}` ? <Pause size={13} /> : <Play size={13} />} Original
              </GlassButton>
              {finding.replacement ? (
                <GlassButton title="Preview regenerated section" onClick={() => listen(`replacement-${finding.id}`, finding.replacement!)}>
                  {listening === `replacement-${finding.id}` ? <Pause size={13} /> : <Play size={13} />} Regenerated
                </GlassButton>
              ) : null}
            </div>
            <p className="validate-heard">
              <span>Heard</span> {finding.transcribedText}
            </p>
            <label className="validate-expected">
              <span>Expected pronunciation</span>
              <textarea
                rows={2}
                value={finding.expectedText}
                onChange={(event) => update(finding.id, { expectedText: event.target.value, replacement: undefined })}
              />
            </label>
          </div>
        ))}
      </div>
    );
  } else {
    body = (
      <div className="validate-empty">
        <strong>Ready to check pronunciation</strong>
        <p>Quenari will transcribe this generated clip locally and compare timestamped sections with your script.</p>
      </div>
    );
  }

  return (
    <Modal
      title="Validate Output"
      subtitle="Compare generated speech with the original script and repair only the sections that need attention."
      icon={<ScanSearch size={18} />}
      onClose={busy ? undefined : close}
      className="validate-dialog"
      footer={
        <>
          <span className="validate-footer-note">{findings.length > 0 ? `${selected.length} selected` : "Validation stays on this device."}</span>
          <span className="speech-footer-spacer" />
          <GlassButton disabled={busy} onClick={close}>
            Close
          </GlassButton>
          {findings.length > 0 ? (
            <>
              <GlassButton disabled={busy || selected.length === 0} onClick={() => void regenerate()}>
                Regenerate Selected
              </GlassButton>
              <GlassButton variant="glassPrimary" disabled={busy || !canApply} onClick={() => void apply()}>
                Confirm & Update
              </GlassButton>
            </>
          ) : null}
        </>
      }
    >
      <div className="validate-controls">
        <label>
          <span>Transcription model</span>
          <select value={model} onChange={(event) => chooseModel(event.target.value)} disabled={busy}>
            {validationModelKeys.map((key) => (
              <option key={key} value={key}>
                {(extendedEngineDisplayNames[key] ?? key) + (downloaded.includes(key) ? "" : " (not downloaded)")}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span>Spoken language</span>
          <LanguageSelect value={language} options={languageOptions} onChange={chooseLanguage} />
        </label>
        {modelDownloaded ? (
          <GlassButton variant="glassPrimary" disabled={busy} onClick={() => void validate()}>
            {checked ? "Validate Again" : "Validate Output"}
          </GlassButton>
        ) : (
          <GlassButton variant="glassPrimary" onClick={onOpenModels}>
            Manage Models
          </GlassButton>
        )}
      </div>
      <div className="validate-body">{body}</div>
    </Modal>
  );
}
