import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { ArrowLeft, Check, Download, Pin, PinOff, Sparkles, Volume2, X, Zap } from "lucide-react";
import { catalogByKey, selectedNativeVariant, type ModelCatalogEntry } from "../engine/modelCatalog";
import type { DownloadedModelRecord } from "../engine/modelDownloads";
import type { EngineInfo, ResourceReading } from "../engine/types";
import { languageDisplayName } from "../lib/languages";
import { hasGpu, resourceSnapshotSummary } from "../lib/resources";
import {
  entryForEngine,
  filterLanguages,
  pickerRows,
  popoverPlacement,
  rankSpeechModels,
  readPinnedModels,
  recommendationEngine,
  wizardCandidates,
  wizardLanguages,
  writePinnedModels,
  type LanguageMode,
  type PickerRow,
  type Priority,
  type WizardAnswers,
  type WizardStep,
} from "../lib/speechModels";
import { engineCards, engineDescriptions, engineDisplayNames } from "../lib/vocabulary";
import { formatModelSize } from "../engine/modelCatalog";
import { GlassButton } from "./GlassButton";
import { ModelSizeTabs } from "./ModelAvailability";
import "./speechModelPicker.css";

export interface SpeechModelPickerProps {
  models: readonly EngineInfo[];
  resources: ResourceReading | null;
  downloadedModels: readonly DownloadedModelRecord[];
  selectedModel: string;
  selectedModelVariant: string;
  className?: string;
  onModelChange: (engine: string) => void;
  onModelVariantChange: (variant: string) => void;
  onLanguageChange: (language: string) => void;
  onOpenModels: (modelKey?: string, nativeVariantId?: string) => void;
  /** Shown in place of the size tabs under the hero (the inspector puts its own there). */
  heroExtra?: ReactNode;
}

const POPULAR = ["en", "es", "fr", "de", "hi", "ja", "zh", "it", "pt", "ru", "ko", "ar", "nl", "tr", "vi"];
const STEP_NUMBER: Record<WizardStep, number> = { "language-mode": 1, languages: 1, cloning: 2, priority: 3, results: 4 };

const initialAnswers = (): WizardAnswers & { search: string } => ({
  languageMode: "english",
  languages: ["en"],
  needsCloning: false,
  priority: "balanced",
  search: "",
});

function cardOf(id: string | undefined) {
  return engineCards.find((card) => card.id === id);
}

function CardIcon({ id, size = 18 }: { id?: string; size?: number }) {
  const Icon = cardOf(id)?.icon ?? Volume2;
  return <Icon size={size} aria-hidden="true" />;
}

/** The model hero with "Change", the floating model list and the "Help me select" wizard. */
export function SpeechModelPicker(props: SpeechModelPickerProps) {
  const { models, resources, downloadedModels, selectedModel, selectedModelVariant } = props;
  const [open, setOpen] = useState(false);
  const [step, setStep] = useState<WizardStep | null>(null);
  const [answers, setAnswers] = useState(initialAnswers);
  const [pinned, setPinned] = useState<string[]>(readPinnedModels);
  const [placement, setPlacement] = useState({ left: 18, top: 18, width: 390, height: 430 });
  const heroRef = useRef<HTMLDivElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);

  const entry = entryForEngine(selectedModel, selectedModelVariant);
  const record = downloadedModels.find((candidate) => candidate.modelKey === entry?.modelKey);
  const title = selectedModel === "qwen3_tts" && entry ? entry.displayName : (engineDisplayNames[selectedModel] ?? selectedModel);
  const text = selectedModel === "qwen3_tts" && entry ? entry.description : (engineDescriptions[selectedModel] ?? "");

  const rows = useMemo(
    () => pickerRows({ pinned, records: downloadedModels, models, selectedModel, selectedVariant: selectedModelVariant }),
    [pinned, downloadedModels, models, selectedModel, selectedModelVariant],
  );
  const faster = rows.filter((row) => row.fasterAvailable).length;

  const updatePins = (next: string[]) => {
    setPinned(next);
    writePinnedModels(next);
  };

  useEffect(() => {
    if (!open) return;
    const place = () => {
      const hero = heroRef.current?.getBoundingClientRect();
      if (hero) setPlacement(popoverPlacement(hero, { width: window.innerWidth, height: window.innerHeight }, step));
    };
    place();
    const onDown = (event: PointerEvent) => {
      const target = event.target as Element;
      if (heroRef.current?.contains(target) || popoverRef.current?.contains(target)) return;
      if (target.closest?.(".conversation-model-picker")) return;
      setOpen(false);
    };
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    window.addEventListener("pointerdown", onDown);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
      window.removeEventListener("pointerdown", onDown);
    };
  }, [open, step]);

  const chooseRow = (row: PickerRow) => {
    props.onModelChange(row.card.id);
    if (row.modelKey) props.onModelVariantChange(row.modelKey);
    setOpen(false);
    if (!row.downloaded && row.entry) props.onOpenModels(row.entry.modelKey, selectedNativeVariant(row.entry)?.id);
  };

  const candidates = useMemo(() => wizardCandidates(downloadedModels), [downloadedModels]);
  const languages = useMemo(() => wizardLanguages(candidates), [candidates]);
  const ranked = useMemo(() => (step === "results" ? rankSpeechModels(candidates, answers, resources) : []), [step, candidates, answers, resources]);

  const chooseRecommendation = (chosen: ModelCatalogEntry) => {
    const engine = recommendationEngine(chosen);
    if (!engine) return;
    props.onModelChange(engine);
    if (chosen.familyKey === "qwen3_tts") props.onModelVariantChange(chosen.modelKey);
    const language = answers.languages.find((code) => chosen.supportedLanguages.includes(code));
    if (language) props.onLanguageChange(language);
    setOpen(false);
    setStep(null);
  };

  const setMode = (mode: LanguageMode) => {
    const next = mode === "english" ? ["en"] : mode === "single" ? ["es"] : ["en", "es"];
    setAnswers((current) => ({ ...current, languageMode: mode, languages: next, search: "" }));
    setStep(mode === "english" ? "cloning" : "languages");
  };

  const back = () => {
    const previous: Record<WizardStep, WizardStep | null> = {
      "language-mode": null,
      languages: "language-mode",
      cloning: answers.languageMode === "english" ? "language-mode" : "languages",
      priority: "cloning",
      results: "priority",
    };
    if (step) setStep(previous[step]);
  };

  const toggleLanguage = (code: string) =>
    setAnswers((current) => {
      if (current.languageMode !== "multiple") return { ...current, languages: [code] };
      const has = current.languages.includes(code);
      return { ...current, languages: has ? current.languages.filter((item) => item !== code) : [...current.languages, code] };
    });

  const list = (
    <div className="model-picker-list">
      <header className="model-picker-list-head">
        <h3>Choose a model</h3>
        <GlassButton
          onClick={() => {
            setAnswers(initialAnswers());
            setStep("language-mode");
          }}
        >
          <Sparkles size={14} /> Help me select
        </GlassButton>
      </header>
      {faster > 0 ? (
        <button type="button" className="model-picker-notice" onClick={() => (setOpen(false), props.onOpenModels())}>
          <Zap size={14} />
          <span>
            <strong>{faster === 1 ? "Faster model version is available" : "Faster model versions are available"}</strong> Open Model
            Manager to upgrade.
          </span>
        </button>
      ) : null}
      <div className="model-picker-rows" role="listbox" aria-label="Speech models">
        {rows.map((row) => (
          <div
            key={`${row.card.id}:${row.modelKey ?? ""}`}
            role="option"
            tabIndex={0}
            aria-selected={row.selected}
            className={`model-picker-row accent-${row.card.accent}${row.selected ? " selected" : ""}`}
            onClick={() => chooseRow(row)}
            onKeyDown={(event) => {
              if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
              event.preventDefault();
              chooseRow(row);
            }}
          >
            <span className="model-picker-icon">
              <CardIcon id={row.card.id} />
            </span>
            <span className="model-picker-text">
              <strong>
                {row.name}
                {row.card.badge ? <em>{row.card.badge}</em> : null}
              </strong>
              <small>{row.description}</small>
            </span>
            <span className="model-picker-state">
              {row.fasterAvailable ? <span className="model-picker-faster">Faster available</span> : null}
              {row.downloaded ? (row.selected ? <Check size={15} /> : null) : <Download size={14} aria-label="Not downloaded" />}
            </span>
            <button
              type="button"
              className="model-picker-pin"
              aria-label={pinned.includes(row.card.id) ? "Unpin model" : "Pin model to top"}
              title={pinned.includes(row.card.id) ? "Unpin model" : "Pin model to top"}
              onClick={(event) => {
                event.stopPropagation();
                updatePins(pinned.includes(row.card.id) ? pinned.filter((id) => id !== row.card.id) : [...pinned, row.card.id]);
              }}
            >
              {pinned.includes(row.card.id) ? <PinOff size={13} /> : <Pin size={13} />}
            </button>
          </div>
        ))}
      </div>
    </div>
  );

  const choice = (label: string, detail: string, onClick: () => void, active = false) => (
    <button type="button" className={active ? "wizard-choice active" : "wizard-choice"} onClick={onClick}>
      <strong>{label}</strong>
      <small>{detail}</small>
    </button>
  );

  const wizard = step ? (
    <div className="model-wizard">
      <header className="model-wizard-head">
        <GlassButton variant="glassIcon" aria-label="Back" onClick={back}>
          <ArrowLeft size={14} />
        </GlassButton>
        <span className="model-wizard-dots" aria-label={`Step ${STEP_NUMBER[step]} of 4`}>
          {[1, 2, 3, 4].map((n) => (
            <span key={n} className={n <= STEP_NUMBER[step] ? "on" : undefined} />
          ))}
        </span>
        <GlassButton variant="glassIcon" aria-label="Close" onClick={() => setStep(null)}>
          <X size={14} />
        </GlassButton>
      </header>
      {step === "language-mode" ? (
        <>
          <h3>What language do you need?</h3>
          <p>Choose how you plan to use Quenari.</p>
          {choice("English only", "Fastest setup; supported by every speech model.", () => setMode("english"))}
          {choice("One other language", "Choose one specific language for generation.", () => setMode("single"))}
          {choice("Multiple languages", "Find a model that covers two or more languages.", () => setMode("multiple"))}
        </>
      ) : null}
      {step === "languages" ? (
        <>
          <h3>{answers.languageMode === "single" ? "Select your language" : "Select your languages"}</h3>
          <p>Recommendations prioritize complete language coverage.</p>
          <input
            className="model-wizard-search"
            placeholder="Search languages..."
            value={answers.search}
            onChange={(event) => setAnswers((current) => ({ ...current, search: event.target.value }))}
          />
          <div className="model-wizard-languages">
            {answers.search.trim() === "" ? (
              <div className="model-wizard-popular">
                <span>Popular</span>
                {POPULAR.filter((code) => languages.some((language) => language.code === code)).map((code) => (
                  <button key={code} type="button" className={answers.languages.includes(code) ? "active" : undefined} onClick={() => toggleLanguage(code)}>
                    {languageDisplayName(code)}
                  </button>
                ))}
              </div>
            ) : null}
            {filterLanguages(languages, answers.search).map((language) => (
              <button
                key={language.code}
                type="button"
                className={answers.languages.includes(language.code) ? "model-wizard-language active" : "model-wizard-language"}
                onClick={() => toggleLanguage(language.code)}
              >
                {language.label}
              </button>
            ))}
          </div>
          <GlassButton variant="glassPrimary" disabled={answers.languages.length === 0} onClick={() => setStep("cloning")}>
            {`Continue with ${answers.languages.length} ${answers.languages.length === 1 ? "language" : "languages"}`}
          </GlassButton>
        </>
      ) : null}
      {step === "cloning" ? (
        <>
          <h3>Do you need voice cloning?</h3>
          <p>Use reference audio or choose built-in voices.</p>
          {choice("Yes, I want to clone voices", "Use my voice or another reference audio sample.", () => (setAnswers((c) => ({ ...c, needsCloning: true })), setStep("priority")), answers.needsCloning)}
          {choice("No, preset voices are fine", "Use the voices included with the model.", () => (setAnswers((c) => ({ ...c, needsCloning: false })), setStep("priority")), !answers.needsCloning)}
        </>
      ) : null}
      {step === "priority" ? (
        <>
          <h3>What should we prioritize?</h3>
          <p>Language support and system compatibility are always considered.</p>
          {(
            [
              ["Best audio quality", "Favor natural output from larger models.", "quality"],
              ["Expressive performance", "Favor emotion and delivery controls.", "expressive"],
              ["Speed and low memory", "Favor fast generation and smaller models.", "speed"],
              ["Balanced", "Strong quality at a reasonable speed.", "balanced"],
            ] as [string, string, Priority][]
          ).map(([label, detail, priority]) => (
            <div key={priority}>
              {choice(label, detail, () => (setAnswers((c) => ({ ...c, priority })), setStep("results")), answers.priority === priority)}
            </div>
          ))}
        </>
      ) : null}
      {step === "results" ? (
        <>
          <h3>Recommended for you</h3>
          <p>
            {resources
              ? resources.cuda_available
                ? "Ranked for your CUDA runtime and hardware."
                : "Ranked for your CPU runtime and hardware."
              : "Ranked by your answers while the runtime check completes."}
          </p>
          <div className="model-wizard-runtime">
            <strong>{resources ? (hasGpu(resources) ? "GPU runtime active" : "CPU runtime active") : "Checking active runtime"}</strong>
            <span>{resourceSnapshotSummary(resources).title}</span>
          </div>
          {ranked.map((recommendation, index) => {
            const engine = recommendationEngine(recommendation.entry);
            const card = cardOf(engine ?? recommendation.entry.familyKey);
            const downloaded = downloadedModels.some((item) => item.modelKey === recommendation.entry.modelKey && item.status === "downloaded");
            return (
              <div
                key={recommendation.entry.modelKey}
                role="button"
                tabIndex={0}
                className={index === 0 ? "model-wizard-result best" : "model-wizard-result"}
                onClick={() => chooseRecommendation(recommendation.entry)}
                onKeyDown={(event) => event.key === "Enter" && chooseRecommendation(recommendation.entry)}
              >
                <span className="model-picker-icon">
                  <CardIcon id={card?.id} />
                </span>
                <span className="model-picker-text">
                  <strong>
                    {recommendation.entry.displayName}
                    {card?.badge === "NEW" ? <em>NEW</em> : null}
                    {index === 0 ? <em className="best">BEST MATCH</em> : null}
                  </strong>
                  <small>{recommendation.reason}</small>
                  <small className={`fit-${recommendation.compatibility.level}`}>
                    {recommendation.compatibility.title} · {downloaded ? "Downloaded" : formatModelSize(recommendation.entry.estimatedSizeMB)}
                  </small>
                </span>
                {engine ? (
                  <button
                    type="button"
                    className="model-picker-pin"
                    onClick={(event) => {
                      event.stopPropagation();
                      updatePins(pinned.includes(engine) ? pinned.filter((id) => id !== engine) : [...pinned, engine]);
                    }}
                  >
                    {pinned.includes(engine) ? "Unpin" : "Pin"}
                  </button>
                ) : null}
              </div>
            );
          })}
          <div className="model-wizard-footer">
            <GlassButton onClick={() => setStep("language-mode")}>Start over</GlassButton>
            <GlassButton
              variant="glassPrimary"
              disabled={ranked.length === 0}
              onClick={() => {
                const engines = ranked.map((item) => recommendationEngine(item.entry)).filter((id): id is string => !!id);
                updatePins([...pinned, ...engines.filter((id, index) => !pinned.includes(id) && engines.indexOf(id) === index)]);
                chooseRecommendation(ranked[0].entry);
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
    <div className={`speech-model-picker${props.className ? ` ${props.className}` : ""}`}>
      <div className="model-hero" ref={heroRef}>
        <span className="model-hero-icon">
          <CardIcon id={selectedModel} size={20} />
        </span>
        <span className="model-hero-text">
          <strong>{title}</strong>
          <small>{text}</small>
        </span>
        <GlassButton onClick={() => setOpen(!open)} aria-expanded={open}>
          Change
        </GlassButton>
      </div>
      {props.heroExtra ?? <ModelSizeTabs entry={entry ?? catalogByKey[selectedModel]} record={record} />}
      {open
        ? createPortal(
            <div
              ref={popoverRef}
              className="model-picker-popover"
              style={{ left: placement.left, top: placement.top, width: placement.width, maxHeight: placement.height }}
            >
              {step ? wizard : list}
            </div>,
            document.body,
          )
        : null}
    </div>
  );
}
