import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Check, Download, Volume2, Zap } from "lucide-react";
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
import { modelSizeText, useModelEdition } from "../hooks/modelEdition";
import { GlassButton } from "./GlassButton";
import { ModelSizeTabs } from "./ModelAvailability";
import { ModelHero, ModelPickerList, ModelPickerPopover, ModelPickerRow, usePinnedModels, WizardChoice, WizardFooter, WizardHead, WizardResult } from "./ModelPickerParts";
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
  const edition = useModelEdition();
  const [open, setOpen] = useState(false);
  const [step, setStep] = useState<WizardStep | null>(null);
  const [answers, setAnswers] = useState(initialAnswers);
  const { pinned, togglePin, pinAll } = usePinnedModels(readPinnedModels, writePinnedModels);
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
    <ModelPickerList
      title="Choose a model"
      label="Speech models"
      onHelp={() => {
        setAnswers(initialAnswers());
        setStep("language-mode");
      }}
      notice={
        faster > 0 ? (
          <button type="button" className="model-picker-notice" onClick={() => (setOpen(false), props.onOpenModels())}>
            <Zap size={14} />
            <span>
              <strong>{faster === 1 ? "Faster model version is available" : "Faster model versions are available"}</strong> Open Model
              Manager to upgrade.
            </span>
          </button>
        ) : null
      }
    >
      {rows.map((row) => (
        <ModelPickerRow
          key={`${row.card.id}:${row.modelKey ?? ""}`}
          accent={row.card.accent}
          selected={row.selected}
          onChoose={() => chooseRow(row)}
          icon={<CardIcon id={row.card.id} />}
          title={
            <>
              {row.name}
              {row.card.badge ? <em>{row.card.badge}</em> : null}
            </>
          }
          description={row.description}
          state={
            <>
              {row.fasterAvailable ? <span className="model-picker-faster">Faster available</span> : null}
              {row.downloaded ? (row.selected ? <Check size={15} /> : null) : <Download size={14} aria-label="Not downloaded" />}
            </>
          }
          pinned={pinned.includes(row.card.id)}
          onTogglePin={() => togglePin(row.card.id)}
        />
      ))}
    </ModelPickerList>
  );

  const choice = (label: string, detail: string, onClick: () => void, active = false) => (
    <WizardChoice label={label} detail={detail} onClick={onClick} active={active} />
  );

  const wizard = step ? (
    <div className="model-wizard">
      <WizardHead step={STEP_NUMBER[step]} steps={4} onBack={back} onClose={() => setStep(null)} backLabel="Back" closeLabel="Close" />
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
              <WizardResult
                key={recommendation.entry.modelKey}
                best={index === 0}
                onChoose={() => chooseRecommendation(recommendation.entry)}
                icon={<CardIcon id={card?.id} />}
                pin={engine ? { pinned: pinned.includes(engine), onToggle: () => togglePin(engine) } : undefined}
              >
                <strong>
                  {recommendation.entry.displayName}
                  {card?.badge === "NEW" ? <em>NEW</em> : null}
                  {index === 0 ? <em className="best">BEST MATCH</em> : null}
                </strong>
                <small>{recommendation.reason}</small>
                <small className={`fit-${recommendation.compatibility.level}`}>
                  {recommendation.compatibility.title} · {downloaded ? "Downloaded" : modelSizeText(recommendation.entry, edition, selectedNativeVariant(recommendation.entry))}
                </small>
              </WizardResult>
            );
          })}
          <WizardFooter
            onStartOver={() => setStep("language-mode")}
            disabled={ranked.length === 0}
            onPinAll={() => {
              pinAll(ranked.map((item) => recommendationEngine(item.entry)).filter((id): id is string => !!id));
              chooseRecommendation(ranked[0].entry);
            }}
          />
        </>
      ) : null}
    </div>
  ) : null;

  return (
    <div className={`speech-model-picker${props.className ? ` ${props.className}` : ""}`}>
      <ModelHero
        heroRef={heroRef}
        icon={<CardIcon id={selectedModel} size={20} />}
        title={title}
        description={text}
        open={open}
        onToggle={() => setOpen(!open)}
      />
      {props.heroExtra ?? <ModelSizeTabs entry={entry ?? catalogByKey[selectedModel]} record={record} />}
      {open ? (
        <ModelPickerPopover placement={placement} popoverRef={popoverRef}>
          {step ? wizard : list}
        </ModelPickerPopover>
      ) : null}
    </div>
  );
}
