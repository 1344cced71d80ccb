import { Fragment, useEffect, useRef, useState, type ReactNode } from "react";
import {
  AlertTriangle,
  ArrowLeft,
  Box,
  Check,
  ChevronDown,
  ChevronRight,
  Cpu,
  Download,
  Earth,
  Gauge,
  HardDrive,
  Info,
  RotateCcw,
  Search,
  ShieldCheck,
  Sparkles,
  Trash2,
  Volume2,
  X,
  Zap,
  type LucideIcon,
} from "lucide-react";
import { GlassButton } from "../controls/GlassButton";
import { ProgressBar } from "../controls/ProgressBar";
import { catalogByKey, setNativeVariant, type ModelCatalogEntry, type NativeModelVariant } from "../engine/modelCatalog";
import { describeDownloadError, isNativeVariantReady, type DownloadedModelRecord } from "../engine/modelDownloads";
import {
  downloadLabel,
  entryState,
  initialManagerKey,
  languagesText,
  managerSections,
  modelPageUrl,
  pathLine,
  progressRingOffset,
  progressText,
  PROGRESS_RING_LENGTH,
  replaceOlderDefault,
  sizeText,
  storageStatus,
  summaryLine,
  variantOf,
  type ManagerFlags,
} from "../engine/modelManager";
import { hasOlderModelFiles } from "../engine/readiness";
import { catalogSizeMB, formatModelSize } from "../engine/modelCatalog";
import { modelHardwareFit, resourceSnapshotSummary } from "../lib/resources";
import { engineCards } from "../lib/vocabulary";
import { entryBadges } from "../lib/voices";
import type { ModelManagerDialogProps } from "../studio/contract";
import { ErrorNotice } from "./ErrorNotice";
import { Modal } from "./Modal";
import { countOf } from "../lib/text/counts";
import "./modelManager.css";

const BADGE_TONES = ["accent", "success", "warning", "accent", "success"] as const;
const STARTING_HOLD_MS = 1200;

function iconOf(entry: ModelCatalogEntry): LucideIcon {
  const card = engineCards.find((candidate) => [entry.runtimeEngineId, entry.modelKey, entry.familyKey].includes(candidate.id));
  if (card) return card.icon;
  const family = entry.familyKey;
  if (family === "kokoro") return Volume2;
  if (family === "pocket_tts") return Cpu;
  if (family === "supertonic") return Zap;
  if (family === "omnivoice") return Earth;
  if (family === "whisper" || family === "parakeet_asr") return Search;
  if (family.includes("qwen3_tts_voice_design")) return Box;
  if (family.includes("qwen")) return Sparkles;
  if (family.includes("vc_")) return Gauge;
  if (family.includes("chatterbox")) return Zap;
  return Sparkles;
}

const sectionIcon = (id: string): LucideIcon => (id === "tts" ? Volume2 : id === "transcription" ? Search : Gauge);

export function ProgressRing({ percent }: { percent: number }) {
  return (
    <svg className="progress-ring" viewBox="0 0 24 24" width="22" height="22" role="img" aria-label="Downloading model">
      <title>Downloading</title>
      <circle cx="12" cy="12" r="9" className="progress-ring-track" />
      <circle
        cx="12"
        cy="12"
        r="9"
        className="progress-ring-value"
        strokeDasharray={PROGRESS_RING_LENGTH}
        strokeDashoffset={progressRingOffset(percent)}
      />
    </svg>
  );
}

function Badges({ labels }: { labels: readonly string[] }) {
  return (
    <>
      {labels.map((label, index) => (
        <span key={label} className={`mm-badge tone-${BADGE_TONES[index % BADGE_TONES.length]}`}>
          {label}
        </span>
      ))}
    </>
  );
}

/** The studio's model catalogue: every model with its sizes and state, and a detail view to download, use or delete it. */
/** A detail card with a heading and a list of facts; a fact may carry a class for its value. */
function FactsCard({ icon: Icon, title, facts }: { icon: LucideIcon; title: string; facts: readonly (readonly [string, ReactNode, string?])[] }) {
  return (
    <section className="mm-card">
      <h4>
        <Icon size={14} /> {title}
      </h4>
      <dl>
        {facts.map(([term, value, className]) => (
          <Fragment key={term}>
            <dt>{term}</dt>
            <dd className={className}>{value}</dd>
          </Fragment>
        ))}
      </dl>
    </section>
  );
}

/** Asks before a delete; either answer closes it, and only the confirm button runs `onConfirm`. */
function DeleteConfirm(props: { title: string; action: ReactNode; onClose: () => void; onConfirm: () => void; children: ReactNode }) {
  return (
    <Modal
      title={props.title}
      icon={<AlertTriangle size={18} />}
      onClose={props.onClose}
      footer={
        <>
          <GlassButton onClick={props.onClose}>Cancel</GlassButton>
          <GlassButton
            variant="glassPrimary"
            onClick={() => {
              props.onClose();
              props.onConfirm();
            }}
          >
            {props.action}
          </GlassButton>
        </>
      }
    >
      {props.children}
    </Modal>
  );
}

export function ModelManagerDialog(props: ModelManagerDialogProps) {
  const { downloadedModels: records, resources } = props;
  const sections = managerSections(records);
  const flags: ManagerFlags = {
    nativeRuntimeEnabled: props.nativeRuntimeEnabled,
    nativeTranscriptionEnabled: props.nativeTranscriptionEnabled,
    hasLegacyRuntime: props.runtimeSetupStatus ? props.runtimeSetupStatus.hasLegacyRuntime === true : undefined,
  };
  const [initialKey] = useState(() => initialManagerKey(sections, props.initialModelKey, props.selectedModel));
  const opensOnDetail = !!props.initialModelKey && initialKey === props.initialModelKey;
  const [view, setView] = useState<"list" | "detail">(opensOnDetail ? "detail" : "list");
  const [currentKey, setCurrentKey] = useState(initialKey);
  const [chosenSize, setChosenSize] = useState<string | undefined>(() =>
    opensOnDetail && props.initialNativeVariantId ? props.initialNativeVariantId : undefined,
  );
  const [replaceOlder, setReplaceOlder] = useState(() => replaceOlderDefault(initialKey));
  const [expandedFamily, setExpandedFamily] = useState<string | null>(null);
  const [expandedSizes, setExpandedSizes] = useState<string | null>(null);
  const [fitShown, setFitShown] = useState(false);
  const [startingKey, setStartingKey] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<"delete" | "delete-older" | null>(null);
  const startingRef = useRef<string | null>(null);
  const holdTimer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(holdTimer.current), []);

  const recordOf = (key: string): DownloadedModelRecord | undefined => records.find((record) => record.modelKey === key);
  const fit = (entry: ModelCatalogEntry, variant?: NativeModelVariant) => modelHardwareFit(entry, resources, variant);

  const open = (key: string, size?: string) => {
    setCurrentKey(key);
    setChosenSize(size);
    setReplaceOlder(replaceOlderDefault(key));
    setView("detail");
  };

  const entry = catalogByKey[currentKey] ?? catalogByKey.kokoro;
  const record = recordOf(entry.modelKey);
  const variant = variantOf(entry, chosenSize);
  const state = entryState(entry, record, variant, flags);
  const actionKey = variant ? `${entry.modelKey}:${variant.id}` : entry.modelKey;
  const starting = startingKey === actionKey && state.item?.status !== "downloading" && record?.status !== "downloading";
  const busy = (variant ? state.item?.status : record?.status) === "downloading" || starting;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !confirm) props.onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [confirm, props]);

  const download = async (key: string, replace: boolean, variantId: string | undefined, action: string) => {
    startingRef.current = action;
    setStartingKey(action);
    try {
      await Promise.resolve(props.onDownload(key, replace, variantId));
    } finally {
      window.clearTimeout(holdTimer.current);
      holdTimer.current = window.setTimeout(() => {
        if (startingRef.current === action) {
          startingRef.current = null;
          setStartingKey(null);
        }
      }, STARTING_HOLD_MS);
    }
  };

  const rowRight = (candidate: ModelCatalogEntry, nested: boolean): ReactNode => {
    const candidateRecord = recordOf(candidate.modelKey);
    const candidateState = entryState(candidate, candidateRecord, undefined, flags);
    const faster = candidateState.native && hasOlderModelFiles(candidate, candidateRecord);
    if (candidate.nativeModel?.variants?.length) {
      return (
        <>
          {faster ? <span className="mm-faster"><Zap size={12} /> Faster model</span> : null}
          {expandedSizes === candidate.modelKey ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
        </>
      );
    }
    const fitBadge = fitShown ? fit(candidate) : null;
    return (
      <>
        {fitBadge ? <span className={`mm-fit fit-${fitBadge.level}`} title={fitBadge.detail}>{fitBadge.title}</span> : null}
        {faster ? <span className="mm-faster"><Zap size={12} /> Faster model</span> : null}
        {candidateRecord?.status === "downloaded" || (nested && candidateRecord?.fallbackAvailable) ? (
          <Check size={16} className="mm-check" aria-label="Downloaded" />
        ) : candidateRecord?.status === "downloading" ? (
          <ProgressRing percent={candidateRecord.downloadProgress} />
        ) : (
          <ChevronRight size={16} />
        )}
      </>
    );
  };

  const entryRow = (candidate: ModelCatalogEntry, nested: boolean) => {
    const Icon = iconOf(candidate);
    const candidateRecord = recordOf(candidate.modelKey);
    const candidateState = entryState(candidate, candidateRecord, undefined, flags);
    const sizes = candidate.nativeModel?.variants ?? [];
    const label = nested || candidate.variantLabel !== "Standard" ? candidate.variantLabel.toUpperCase() : null;
    const special = entryBadges(candidate, props.voices).filter((badge) => badge !== "VOICE CLONE").slice(0, 2);
    return (
      <div key={candidate.modelKey} className={nested ? "mm-nested" : undefined}>
        <button
          type="button"
          className={`mm-row accent-${candidate.accent}`}
          aria-expanded={sizes.length ? expandedSizes === candidate.modelKey : undefined}
          onClick={() =>
            sizes.length
              ? setExpandedSizes(expandedSizes === candidate.modelKey ? null : candidate.modelKey)
              : open(candidate.modelKey)
          }
        >
          <span className="mm-row-icon">
            <Icon size={17} />
          </span>
          <span className="mm-row-text">
            <span className="mm-row-title">
              <strong>{candidate.displayName}</strong>
              {label ? <span className="mm-variant">{label}</span> : null}
              {candidate.supportsCloning ? <span className="mm-badge tone-success">Voice Cloning</span> : null}
              <Badges labels={special} />
            </span>
            <small>
              {candidateState.native && sizes.length
                ? countOf(sizes.length, "model size")
                : summaryLine(candidate, candidateRecord, undefined, flags)}
            </small>
          </span>
          <span className="mm-row-right">{rowRight(candidate, nested)}</span>
        </button>
        {expandedSizes === candidate.modelKey
          ? sizes.map((size) => {
              const item = candidateRecord?.nativeVariants?.[size.id];
              const sizeFit = fitShown ? fit(candidate, size) : null;
              return (
                <button
                  key={size.id}
                  type="button"
                  className="mm-size-row"
                  onClick={() => {
                    setNativeVariant(candidate, size.id);
                    open(candidate.modelKey, size.id);
                  }}
                >
                  <span className="mm-size-marker">{size.label[0]}</span>
                  <span className="mm-row-text">
                    <strong>{size.label}</strong>
                    <small>{`${formatModelSize(size.estimatedSizeMB)} · ${size.description}`}</small>
                  </span>
                  <span className="mm-row-right">
                    {sizeFit ? <span className={`mm-fit fit-${sizeFit.level}`} title={sizeFit.detail}>{sizeFit.title}</span> : null}
                    {isNativeVariantReady(candidate, candidateRecord, size.id) ? (
                      <Check size={16} className="mm-check" aria-label="Downloaded" />
                    ) : item?.status === "downloading" ? (
                      <ProgressRing percent={item.downloadProgress} />
                    ) : (
                      <Download size={15} aria-label="Download" />
                    )}
                  </span>
                </button>
              );
            })
          : null}
      </div>
    );
  };

  const summary = resourceSnapshotSummary(resources);
  const list = (
    <div className="mm-list">
      <section className="mm-fit-strip">
        <ShieldCheck size={18} aria-hidden="true" />
        <div>
          <strong> Model Compatibility</strong>
          <p>{fitShown ? `${summary.title} · ${summary.detail}` : "Check this computer's RAM, VRAM, and CUDA support before downloading large models."}</p>
        </div>
        <GlassButton onClick={() => setFitShown(true)}>{fitShown ? "Refresh Check" : "Run Check"}</GlassButton>
      </section>
      {sections.map((section) => {
        const SectionIcon = sectionIcon(section.id);
        return (
          <section key={section.id} className="mm-section">
            <h3>
              <SectionIcon size={15} aria-hidden="true" /> {section.title}
            </h3>
            {section.families.map((family) => {
              if (family.entries.length === 1) return entryRow(family.entries[0], false);
              const first = family.entries[0];
              const Icon = iconOf(first);
              const downloading = family.entries.map((candidate) => recordOf(candidate.modelKey)).find((candidate) => candidate?.status === "downloading");
              const expanded = expandedFamily === family.key;
              return (
                <div key={family.key}>
                  <button type="button" className={`mm-row accent-${first.accent}`} aria-expanded={expanded} onClick={() => setExpandedFamily(expanded ? null : family.key)}>
                    <span className="mm-row-icon">
                      <Icon size={17} />
                    </span>
                    <span className="mm-row-text">
                      <strong>{family.name}</strong>
                      <small>{countOf(family.entries.length, "size")}</small>
                    </span>
                    <span className="mm-row-right">
                      {downloading ? <ProgressRing percent={downloading.downloadProgress} /> : expanded ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
                    </span>
                  </button>
                  {expanded ? family.entries.map((candidate) => entryRow(candidate, true)) : null}
                </div>
              );
            })}
          </section>
        );
      })}
    </div>
  );

  const Icon = iconOf(entry);
  const failure = (state.item?.status === "failed" && state.item.error) || (record?.status === "failed" && record.error) || null;
  const percent = state.item?.downloadProgress ?? record?.downloadProgress ?? 0;
  const detailFit = fit(entry, variant);
  const voiceCount = props.voices.filter((voice) => voice.engine === state.engine).length;
  const status = storageStatus(state, busy);
  const canDownload = !busy && !(state.usable && !state.fasterOffer);
  const french = entry.modelKey === "pocket_tts" ? recordOf("pocket_tts_french_legacy") : undefined;

  const detail = (
    <div className="mm-detail">
      <header className="mm-detail-head">
        <span className={`mm-detail-icon accent-${entry.accent}`}>
          <Icon size={26} />
        </span>
        <div>
          <h3>
            {entry.displayName}
            {variant ? <span className="mm-variant">{variant.label}</span> : null}
          </h3>
          <p>{summaryLine(entry, record, variant, flags)}</p>
        </div>
      </header>
      <p className="mm-description">{entry.description}</p>
      <div className="mm-badges">
        <Badges labels={entryBadges(entry, props.voices)} />
        {entry.supportsCloning ? <span className="mm-badge tone-success">Voice Cloning</span> : <span className="mm-badge tone-warning">No Cloning</span>}
      </div>

      {state.fasterCard ? (
        <section className="mm-card mm-faster-card">
          <strong>
            <Zap size={15} /> A faster model is available
          </strong>
          <p>Download the optimized version for quicker generation with the new backend.</p>
          <label className="mm-check-row">
            <input type="checkbox" checked={replaceOlder} onChange={(event) => setReplaceOlder(event.target.checked)} />
            <span>
              Remove older model afterward
              <small>{`Reclaims about ${formatModelSize(catalogSizeMB(entry, false))} after the faster model is ready.`}</small>
            </span>
          </label>
          {replaceOlder && entry.modelKey === "chatterbox_multilingual" ? (
            <p className="mm-alert" role="alert">
              The faster Chatterbox model cannot generate Hebrew, Japanese, Russian, or Chinese. Removing the older model will make
              these languages unavailable until you restore the legacy Python runtime and original model.
            </p>
          ) : null}
          {replaceOlder && entry.modelKey === "pocket_tts" ? (
            <p className="mm-alert" role="alert">
              The faster Pocket TTS model cannot generate French. Removing the older model will make French unavailable until you
              restore its original files and the legacy Python runtime.
            </p>
          ) : null}
        </section>
      ) : null}

      {state.olderRuntimeNeeded ? (
        <section className="mm-card mm-warning-card">
          <strong>Older runtime needed</strong>
          <p>
            Chatterbox Turbo uses the older Python runtime. Restore it to generate speech with this model. You can download the model
            files here before or after restoring the runtime.
          </p>
          <GlassButton onClick={props.onRestoreCompatibilityRuntime}>
            <RotateCcw size={14} /> Restore Older Runtime
          </GlassButton>
        </section>
      ) : null}

      <div className="mm-actions">
        <GlassButton
          variant="glassPrimary"
          disabled={!state.engine || !state.usable || state.olderRuntimeNeeded}
          onClick={() => {
            if (state.engine) props.onSelect(state.engine);
            props.onClose();
          }}
        >
          <Check size={14} /> Use Model
        </GlassButton>
        <GlassButton
          disabled={!canDownload}
          onClick={() =>
            void download(entry.modelKey, entry.modelKey !== "kokoro" && state.fasterOffer && replaceOlder, variant?.id, actionKey)
          }
        >
          <Download size={14} /> {downloadLabel(entry, record, state, starting)}
        </GlassButton>
        {busy ? (
          <GlassButton onClick={() => props.onCancelDownload(entry.modelKey, variant?.id)}>
            <X size={14} /> Cancel
          </GlassButton>
        ) : null}
        <GlassButton disabled={!state.usable} onClick={() => setConfirm("delete")}>
          <Trash2 size={14} /> {`Delete ${variant ? variant.label : "Model"}`}
        </GlassButton>
        {state.deleteOlderOffer ? (
          <GlassButton onClick={() => setConfirm("delete-older")}>
            <Trash2 size={14} /> Delete Older Model
          </GlassButton>
        ) : null}
      </div>

      {french ? (
        <section className="mm-card">
          <strong>French with the original model</strong>
          <p>
            {french.status === "downloaded"
              ? "Original French files are installed. French also needs the legacy Python runtime."
              : "Restore the original French files to use French. The legacy Python runtime is also required; your faster model stays installed."}
          </p>
          {french.status === "downloading" ? (
            <div className="mm-inline-progress">
              <span>{`Downloading French files: ${Math.round(french.downloadProgress)}%`}</span>
              <GlassButton onClick={() => props.onCancelDownload("pocket_tts_french_legacy")}>
                <X size={14} /> Cancel French Download
              </GlassButton>
            </div>
          ) : null}
          {french.status === "failed" ? (
            <p className="mm-alert" role="alert">
              {describeDownloadError(french.error || "Download failed")}
            </p>
          ) : null}
          {french.status !== "downloading" && french.status !== "downloaded" ? (
            <GlassButton disabled={busy} onClick={() => props.onDownload("pocket_tts_french_legacy")}>
              <Download size={14} /> Restore French Model
            </GlassButton>
          ) : null}
        </section>
      ) : null}

      {failure ? (
        <ErrorNotice error={failure || "Download failed"} title="Model download failed" summary={describeDownloadError(failure || "Download failed")}>
          <div className="mm-download-source">
            <strong>Download source</strong>
            <code>{modelPageUrl(entry, state.native)}</code>
          </div>
        </ErrorNotice>
      ) : null}

      {busy && !starting ? (
        <section className="mm-card mm-progress">
          <div className="mm-progress-head">
            <strong>Downloading model files</strong>
            <span>{`${Math.round(percent)}%`}</span>
          </div>
          <ProgressBar value={percent} showLabel={false} />
          <small>
            {state.item?.totalBytes
              ? progressText({ status: "downloading", totalBytes: state.item.totalBytes, bytesDownloaded: state.item.bytesDownloaded })
              : (progressText(record) ?? "Resolving files...")}
          </small>
        </section>
      ) : null}

      <div className="mm-info-grid">
        <section className={`mm-card mm-fit-card fit-${detailFit.level}`}>
          <h4>
            <Gauge size={14} /> Compatibility
          </h4>
          <strong>{detailFit.title}</strong>
          <p>{detailFit.detail}</p>
          <small>
            {`${summary.title} · Requires ${detailFit.ramRequiredGB} GB RAM`}
            {detailFit.vramRequiredGB > 0 ? ` / ${detailFit.vramRequiredGB} GB VRAM` : ""}
          </small>
        </section>
        <FactsCard
          icon={Info}
          title="Details"
          facts={[
            ["Languages", languagesText(entry)],
            ["Quality", entry.qualityProfile],
            ["Voice Cloning", entry.supportsCloning ? "Supported" : "Not supported"],
          ]}
        />
        <FactsCard
          icon={HardDrive}
          title="Storage"
          facts={[
            ["Status", status.text, status.good && !state.olderRuntimeNeeded ? "is-good" : undefined],
            ["Size", sizeText(entry, variant, state.native)],
            ["Voices", voiceCount > 0 ? voiceCount : "N/A"],
          ]}
        />
      </div>
      <div className="mm-path">
        <code>{pathLine(entry, record, variant, state.native, props.storageRoot)}</code>
        {record?.status === "failed" && record.error ? <small>{describeDownloadError(record.error)}</small> : null}
      </div>
    </div>
  );

  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && props.onClose()}>
      <div className="modal-card model-manager" role="dialog" aria-modal="true" aria-label="Model Manager">
        <header className="mm-header">
          {view === "detail" ? (
            <GlassButton variant="glassIcon" aria-label="Back to models" onClick={() => setView("list")}>
              <ArrowLeft size={16} />
            </GlassButton>
          ) : null}
          <h2>{view === "list" ? "Model Manager" : entry.displayName}</h2>
          <GlassButton variant="glassIcon" className="mm-close" aria-label="Close model manager" onClick={props.onClose}>
            <X size={16} />
          </GlassButton>
        </header>
        <div className="mm-body">{view === "list" ? list : detail}</div>
      </div>
      {confirm === "delete" ? (
        <DeleteConfirm
          title="Delete Model?"
          action="Delete Model"
          onClose={() => setConfirm(null)}
          onConfirm={() => props.onDelete(entry.modelKey, variant?.id)}
        >
          <p>{`This will remove ${variant?.label ?? entry.displayName} from local model storage. Other downloaded versions will remain available.`}</p>
        </DeleteConfirm>
      ) : null}
      {confirm === "delete-older" ? (
        <DeleteConfirm
          title="Delete Older Model?"
          action={
            <>
              <Trash2 size={14} /> Delete Older Model
            </>
          }
          onClose={() => setConfirm(null)}
          onConfirm={() => props.onDeleteOlder(entry.modelKey)}
        >
          <p>{`The faster ${entry.displayName} model will remain installed. Only the older model files will be removed to reclaim storage.`}</p>
          {entry.modelKey === "chatterbox_multilingual" ? (
            <p className="mm-alert" role="alert">
              The faster model cannot generate Hebrew, Japanese, Russian, or Chinese. These languages require the legacy Python runtime
              and original Chatterbox Multilingual model.
            </p>
          ) : null}
          {entry.modelKey === "pocket_tts" ? (
            <p className="mm-alert" role="alert">
              The faster model cannot generate French. French requires the legacy Python runtime and original Pocket TTS French files.
            </p>
          ) : null}
        </DeleteConfirm>
      ) : null}
    </div>
  );
}
