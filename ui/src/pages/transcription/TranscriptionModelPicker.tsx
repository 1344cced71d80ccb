import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { ArrowLeft, Check, Download, Pin, PinOff, Search, Sparkles, X, Zap } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { catalogByKey, formatModelSize } from "../../engine/modelCatalog";
import type { DownloadedModelRecord } from "../../engine/modelDownloads";
import {
  isModelRecordDownloaded,
  orderedTranscriptionModels,
  rankTranscriptionModels,
  readPinnedTranscriptionModels,
  transcriptionModelKeys,
  writePinnedTranscriptionModels,
  type TranscriptionPriority,
  type TranscriptionScope,
} from "../../lib/transcript/transcriptionModels";
import "../../controls/speechModelPicker.css";

type WizardStep = "scope" | "priority" | "results";
const STEP_NUMBER: Record<WizardStep, number> = { scope: 1, priority: 2, results: 3 };
const STEP_HEIGHT: Record<WizardStep, number> = { scope: 390, priority: 455, results: 570 };
const FAST_MODELS = new Set(["parakeet_tdt_0_6b_v3", "nemotron_3_5_asr_streaming_0_6b"]);

/** Option texts that read differently on the dubbing page. */
const OPTION_TEXTS = {
  transcription: {
    european: "Parakeet TDT natively supports 25 European languages with punctuation & timestamps.",
    speed: "Favor lightning-fast inference with Parakeet TDT 0.6B.",
    streaming: "Streaming FastConformer architecture for low-latency chunks.",
  },
  dubbing: {
    european: "Parakeet TDT supports 25 European languages with punctuation and timestamps.",
    speed: "Favor fast inference with Parakeet TDT 0.6B.",
    streaming: "Streaming model for low-latency chunks.",
  },
} as const;

export interface TranscriptionModelPickerProps {
  value: string;
  downloadedModels: readonly DownloadedModelRecord[];
  onChange: (modelKey: string) => void;
  /** Which page shows the picker (a few option texts differ). */
  place?: keyof typeof OPTION_TEXTS;
  disabled?: boolean;
}

/** Pop-over placement: inside the window, under the anchor's right edge. */
function placement(anchor: DOMRect, step: WizardStep | null) {
  const width = Math.max(280, Math.min(step ? 520 : 390, window.innerWidth - 36));
  const height = step ? STEP_HEIGHT[step] : 400;
  return {
    width,
    height,
    left: Math.max(18, Math.min(window.innerWidth - width - 18, anchor.right - width)),
    top: Math.max(18, Math.min(window.innerHeight - height - 18, anchor.bottom + 10)),
  };
}

/** The chosen transcription model as a card with "Change", which opens the list and the recommendation wizard. */
export function TranscriptionModelPicker({ value, downloadedModels, onChange, place = "transcription", disabled }: TranscriptionModelPickerProps) {
  const [open, setOpen] = useState(false);
  const [step, setStep] = useState<WizardStep | null>(null);
  const [scope, setScope] = useState<TranscriptionScope>("english");
  const [priority, setPriority] = useState<TranscriptionPriority>("balanced");
  const [pinned, setPinned] = useState<string[]>(readPinnedTranscriptionModels);
  const [position, setPosition] = useState<ReturnType<typeof placement> | null>(null);
  const anchorRef = useRef<HTMLButtonElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);
  const entry = catalogByKey[value];
  const texts = OPTION_TEXTS[place];

  useLayoutEffect(() => {
    if (!open) return;
    const reposition = () => anchorRef.current && setPosition(placement(anchorRef.current.getBoundingClientRect(), step));
    reposition();
    window.addEventListener("resize", reposition);
    window.addEventListener("scroll", reposition, true);
    return () => {
      window.removeEventListener("resize", reposition);
      window.removeEventListener("scroll", reposition, true);
    };
  }, [open, step]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!popoverRef.current?.contains(target) && !anchorRef.current?.contains(target)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer);
    return () => document.removeEventListener("pointerdown", onPointer);
  }, [open]);

  const updatePins = (next: string[]) => {
    setPinned(next);
    writePinnedTranscriptionModels(next);
  };
  const togglePin = (key: string) => updatePins(pinned.includes(key) ? pinned.filter((item) => item !== key) : [...pinned, key]);
  const choose = (key: string) => {
    onChange(key);
    setOpen(false);
    setStep(null);
  };
  const downloaded = (key: string) => isModelRecordDownloaded(downloadedModels, key);
  const ranked = rankTranscriptionModels(scope, priority, transcriptionModelKeys);

  const choice = (label: string, detail: string | undefined, onClick: () => void, active: boolean) => (
    <button type="button" className={active ? "wizard-choice active" : "wizard-choice"} onClick={onClick}>
      <strong>{label}</strong>
      {detail ? <small>{detail}</small> : null}
    </button>
  );

  const list = (
    <div className="model-picker-list">
      <header className="model-picker-list-head">
        <h3>Choose a transcription model</h3>
        <GlassButton
          onClick={() => {
            setScope("english");
            setPriority("balanced");
            setStep("scope");
          }}
        >
          <Sparkles size={14} /> Help me select
        </GlassButton>
      </header>
      <div className="model-picker-rows" role="listbox" aria-label="Transcription models">
        {orderedTranscriptionModels(pinned).map((key) => {
          const model = catalogByKey[key];
          const Icon = FAST_MODELS.has(key) ? Zap : Search;
          return (
            <div
              key={key}
              role="option"
              tabIndex={0}
              aria-selected={key === value}
              className={`model-picker-row accent-${model?.accent ?? "blue"}${key === value ? " selected" : ""}`}
              onClick={() => choose(key)}
              onKeyDown={(event) => {
                if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
                event.preventDefault();
                choose(key);
              }}
            >
              <span className="model-picker-icon">
                <Icon size={16} />
              </span>
              <span className="model-picker-text">
                <strong>{model?.displayName ?? key}</strong>
                <small>{model?.description}</small>
              </span>
              <span className="model-picker-state">
                {key === value ? <Check size={15} aria-label="Chosen" /> : downloaded(key) ? <Check size={15} className="is-downloaded" aria-label="Downloaded" /> : <Download size={14} aria-label="Download needed" />}
              </span>
              <button
                type="button"
                className="model-picker-pin"
                aria-label={pinned.includes(key) ? "Unpin model" : "Pin model to top"}
                title={pinned.includes(key) ? "Unpin model" : "Pin model to top"}
                onClick={(event) => {
                  event.stopPropagation();
                  togglePin(key);
                }}
              >
                {pinned.includes(key) ? <PinOff size={13} /> : <Pin size={13} />}
              </button>
            </div>
          );
        })}
      </div>
    </div>
  );

  const back = () => setStep(step === "scope" ? null : step === "priority" ? "scope" : "priority");
  const wizard = step ? (
    <div className="model-wizard">
      <header className="model-wizard-head">
        <GlassButton variant="glassIcon" aria-label="Previous step" onClick={back}>
          <ArrowLeft size={14} /> Back
        </GlassButton>
        <span className="model-wizard-dots" aria-label={`Step ${STEP_NUMBER[step]} of 3`}>
          {[1, 2, 3].map((n) => (
            <span key={n} className={n <= STEP_NUMBER[step] ? "on" : undefined} />
          ))}
        </span>
        <GlassButton variant="glassIcon" aria-label="Close model helper" onClick={() => setStep(null)}>
          <X size={14} />
        </GlassButton>
      </header>
      {step === "scope" ? (
        <>
          <h3>What language do you transcribe?</h3>
          <p>Choose your primary audio language requirement.</p>
          {choice("English only", "Fastest inference with Parakeet TDT or Whisper Base.", () => (setScope("english"), setStep("priority")), scope === "english")}
          {choice("European languages (25 languages)", texts.european, () => (setScope("european"), setStep("priority")), scope === "european")}
          {choice(
            "Multilingual (99+ languages)",
            "Whisper Large v3 Turbo covers worldwide languages and regional accents.",
            () => (setScope("multilingual"), setStep("priority")),
            scope === "multilingual",
          )}
        </>
      ) : null}
      {step === "priority" ? (
        <>
          <h3>What should we prioritize?</h3>
          <p>Speed, accuracy, and streaming capabilities determine the best model.</p>
          {(
            [
              ["Best accuracy", "Favor thorough transcription with Whisper Large v3 Turbo.", "accuracy"],
              ["Speed and low memory", texts.speed, "speed"],
              ["Real-time / Streaming", texts.streaming, "streaming"],
              ["Balanced", "Strong multilingual performance with moderate resource usage.", "balanced"],
            ] as [string, string, TranscriptionPriority][]
          ).map(([label, detail, value]) => (
            <div key={value}>{choice(label, detail, () => (setPriority(value), setStep("results")), priority === value)}</div>
          ))}
        </>
      ) : null}
      {step === "results" ? (
        <>
          <h3>Recommended for you</h3>
          <p>Ranked by your language scope and performance preference.</p>
          {ranked.map((result, index) => (
            <div
              key={result.key}
              role="button"
              tabIndex={0}
              className={index === 0 ? "model-wizard-result best" : "model-wizard-result"}
              onClick={() => choose(result.key)}
              onKeyDown={(event) => event.key === "Enter" && choose(result.key)}
            >
              <span className="model-picker-icon">{FAST_MODELS.has(result.key) ? <Zap size={16} /> : <Search size={16} />}</span>
              <span className="model-picker-text">
                <strong>
                  {result.entry?.displayName ?? result.key}
                  {index === 0 ? <em className="best">BEST MATCH</em> : null}
                </strong>
                <small>{result.reason}</small>
                <small>{downloaded(result.key) ? "Downloaded" : formatModelSize(result.entry?.estimatedSizeMB)}</small>
              </span>
              <button
                type="button"
                className="model-picker-pin"
                onClick={(event) => {
                  event.stopPropagation();
                  togglePin(result.key);
                }}
              >
                {pinned.includes(result.key) ? "Unpin" : "Pin"}
              </button>
            </div>
          ))}
          <div className="model-wizard-footer">
            <GlassButton onClick={() => setStep("scope")}>Start over</GlassButton>
            <GlassButton
              variant="glassPrimary"
              onClick={() => {
                updatePins([...pinned, ...ranked.map((result) => result.key).filter((key) => !pinned.includes(key))]);
                choose(ranked[0].key);
              }}
            >
              Pin All & Select Best
            </GlassButton>
          </div>
        </>
      ) : null}
    </div>
  ) : null;

  return (
    <div className="speech-model-picker transcription-model-picker">
      <div className="model-hero">
        <span className="model-hero-icon">{FAST_MODELS.has(value) ? <Zap size={20} /> : <Search size={20} />}</span>
        <span className="model-hero-text">
          <strong>{entry?.displayName ?? value}</strong>
          <small>{entry?.description}</small>
        </span>
        <GlassButton ref={anchorRef} onClick={() => setOpen(!open)} aria-expanded={open} disabled={disabled}>
          Change
        </GlassButton>
      </div>
      {open && position
        ? createPortal(
            <div
              ref={popoverRef}
              className="model-picker-popover"
              style={{ left: position.left, top: position.top, width: position.width, maxHeight: position.height }}
            >
              {step ? wizard : list}
            </div>,
            document.body,
          )
        : null}
    </div>
  );
}
