import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Check, Download, Search, Zap } from "lucide-react";
import { ModelHero, ModelPickerList, ModelPickerPopover, ModelPickerRow, usePinnedModels, WizardChoice, WizardFooter, WizardHead, WizardResult } from "../../controls/ModelPickerParts";
import { catalogByKey, selectedNativeVariant } from "../../engine/modelCatalog";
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
import { modelSizeText, useModelEdition } from "../../hooks/modelEdition";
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
  const edition = useModelEdition();
  const [open, setOpen] = useState(false);
  const [step, setStep] = useState<WizardStep | null>(null);
  const [scope, setScope] = useState<TranscriptionScope>("english");
  const [priority, setPriority] = useState<TranscriptionPriority>("balanced");
  const { pinned, togglePin, pinAll } = usePinnedModels(readPinnedTranscriptionModels, writePinnedTranscriptionModels);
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

  const choose = (key: string) => {
    onChange(key);
    setOpen(false);
    setStep(null);
  };
  const downloaded = (key: string) => isModelRecordDownloaded(downloadedModels, key);
  const ranked = rankTranscriptionModels(scope, priority, transcriptionModelKeys);

  const choice = (label: string, detail: string | undefined, onClick: () => void, active: boolean) => (
    <WizardChoice label={label} detail={detail} onClick={onClick} active={active} />
  );

  const list = (
    <ModelPickerList
      title="Choose a transcription model"
      label="Transcription models"
      onHelp={() => {
        setScope("english");
        setPriority("balanced");
        setStep("scope");
      }}
    >
      {orderedTranscriptionModels(pinned).map((key) => {
        const model = catalogByKey[key];
        const Icon = FAST_MODELS.has(key) ? Zap : Search;
        return (
          <ModelPickerRow
            key={key}
            accent={model?.accent ?? "blue"}
            selected={key === value}
            onChoose={() => choose(key)}
            icon={<Icon size={16} />}
            title={model?.displayName ?? key}
            description={model?.description}
            state={
              key === value ? (
                <Check size={15} aria-label="Chosen" />
              ) : downloaded(key) ? (
                <Check size={15} className="is-downloaded" aria-label="Downloaded" />
              ) : (
                <Download size={14} aria-label="Download needed" />
              )
            }
            pinned={pinned.includes(key)}
            onTogglePin={() => togglePin(key)}
          />
        );
      })}
    </ModelPickerList>
  );

  const back = () => setStep(step === "scope" ? null : step === "priority" ? "scope" : "priority");
  const wizard = step ? (
    <div className="model-wizard">
      <WizardHead
        step={STEP_NUMBER[step]}
        steps={3}
        onBack={back}
        onClose={() => setStep(null)}
        backLabel="Previous step"
        closeLabel="Close model helper"
        backText="Back"
      />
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
            <WizardResult
              key={result.key}
              best={index === 0}
              onChoose={() => choose(result.key)}
              icon={FAST_MODELS.has(result.key) ? <Zap size={16} /> : <Search size={16} />}
              pin={{ pinned: pinned.includes(result.key), onToggle: () => togglePin(result.key) }}
            >
              <strong>
                {result.entry?.displayName ?? result.key}
                {index === 0 ? <em className="best">BEST MATCH</em> : null}
              </strong>
              <small>{result.reason}</small>
              <small>{downloaded(result.key) ? "Downloaded" : result.entry ? modelSizeText(result.entry, edition, selectedNativeVariant(result.entry)) : "Unknown"}</small>
            </WizardResult>
          ))}
          <WizardFooter
            onStartOver={() => setStep("scope")}
            onPinAll={() => {
              pinAll(ranked.map((result) => result.key));
              choose(ranked[0].key);
            }}
          />
        </>
      ) : null}
    </div>
  ) : null;

  return (
    <div className="speech-model-picker transcription-model-picker">
      <ModelHero
        buttonRef={anchorRef}
        icon={FAST_MODELS.has(value) ? <Zap size={20} /> : <Search size={20} />}
        title={entry?.displayName ?? value}
        description={entry?.description}
        open={open}
        onToggle={() => setOpen(!open)}
        disabled={disabled}
      />
      {open && position ? (
        <ModelPickerPopover placement={position} popoverRef={popoverRef}>
          {step ? wizard : list}
        </ModelPickerPopover>
      ) : null}
    </div>
  );
}
