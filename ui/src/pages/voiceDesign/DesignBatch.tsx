import { Play, Plus, Sparkles, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { GlassButton } from "../../controls/GlassButton";
import { ScriptEditor } from "../../controls/ScriptEditor";
import { ErrorNotice } from "../../frame/ErrorNotice";
import { Modal } from "../../frame/Modal";
import { batchResultName, tooShortNote, tooShortToSave, type BatchCandidate, type BatchResult, type DesignGender } from "../../lib/voiceDesign/designBatch";
import { MAX_DESIGN_SCRIPT } from "../../lib/voiceDesign/designCatalog";

export function GenderSwitch({ value, disabled, onChange }: { value: DesignGender; disabled?: boolean; onChange: (gender: DesignGender) => void }) {
  return (
    <div className="speech-mode-toggle" role="group" aria-label="Gender">
      {(["Male", "Female"] as const).map((gender) => (
        <button key={gender} type="button" aria-pressed={value === gender} disabled={disabled} onClick={() => onChange(gender)}>
          {gender}
        </button>
      ))}
    </div>
  );
}

export interface BatchCardProps {
  candidates: readonly BatchCandidate[];
  busy: boolean;
  canGenerate: boolean;
  onChange: (id: string, change: Partial<BatchCandidate>) => void;
  onRemove: (id: string) => void;
  onAdd: () => void;
  onGenerate: () => void;
}

/** The batch editor: one description and script per voice candidate. */
export function BatchCard({ candidates, busy, canGenerate, onChange, onRemove, onAdd, onGenerate }: BatchCardProps) {
  return (
    <section className="design-card design-batch">
      <header className="design-row">
        <div>
          <h3>Batch Voice Design</h3>
          <p>Add a description and sample script for each voice. Quenari will generate every candidate in sequence.</p>
        </div>
        <small>{`${candidates.length} ${candidates.length === 1 ? "candidate" : "candidates"}`}</small>
      </header>
      {candidates.map((candidate, index) => (
        <div key={candidate.id} className="design-candidate">
          <div className="design-row">
            <strong>{`Voice ${index + 1}`}</strong>
            <GlassButton
              variant="glassIcon"
              aria-label="Remove voice"
              title="Remove voice"
              disabled={busy || candidates.length <= 1}
              onClick={() => onRemove(candidate.id)}
            >
              <Trash2 size={14} />
            </GlassButton>
          </div>
          <div className="design-candidate-fields">
            <label className="clone-field">
              <span>Voice Name</span>
              <input value={candidate.name} placeholder={`Designed Voice ${index + 1}`} onChange={(event) => onChange(candidate.id, { name: event.target.value })} />
            </label>
            <div className="clone-field">
              <span>Gender</span>
              <GenderSwitch value={candidate.gender} onChange={(gender) => onChange(candidate.id, { gender })} />
            </div>
          </div>
          <span className="design-label">Voice Description</span>
          <ScriptEditor className="design-description" value={candidate.description} onChange={(description) => onChange(candidate.id, { description })} />
          <span className="design-label">{`Script ${candidate.text.length}/${MAX_DESIGN_SCRIPT}`}</span>
          <ScriptEditor
            className="design-script"
            value={candidate.text}
            maxLength={MAX_DESIGN_SCRIPT}
            onChange={(text) => onChange(candidate.id, { text: text.slice(0, MAX_DESIGN_SCRIPT) })}
          />
        </div>
      ))}
      <footer className="design-footer">
        <GlassButton disabled={busy} onClick={onAdd}>
          <Plus size={15} /> Add Voice
        </GlassButton>
        <span className="speech-footer-spacer" />
        <GlassButton variant="glassPrimary" disabled={busy || !canGenerate} onClick={onGenerate}>
          <Sparkles size={15} /> {busy ? "Generating Voices" : "Generate All"}
        </GlassButton>
      </footer>
    </section>
  );
}

export interface BatchResultsDialogProps {
  busy: boolean;
  error: string;
  results: readonly BatchResult[];
  /** What the batch left out and why; empty when it rendered every candidate. */
  skippedNote: string;
  /** The card that shows the running batch (or its error). */
  progressCard: ReactNode;
  /** The result being saved, if any. */
  savingId: string | null;
  onClose: () => void;
  onResultChange: (id: string, change: Partial<BatchCandidate>) => void;
  onPreview: (result: BatchResult, name: string) => void;
  onSave: (result: BatchResult, name: string) => void;
}

/** The results of a batch: progress while it runs, then one entry per candidate to preview and save. */
export function BatchResultsDialog(props: BatchResultsDialogProps) {
  const { busy, error, results, savingId } = props;
  return (
    <Modal
      title="Batch Voice Design"
      subtitle={busy ? "Generating each voice candidate in sequence." : "Preview the results and save only the voices you want to keep."}
      className="design-progress design-batch-results"
      onClose={busy ? undefined : props.onClose}
    >
      {busy || error ? props.progressCard : null}
      {props.skippedNote ? <p className="design-batch-skipped">{props.skippedNote}</p> : null}
      {busy ? null : (
        <ul className="design-batch-list">
          {results.map((result, index) => {
            const name = batchResultName(result, index);
            const id = result.candidate.id;
            const short = tooShortToSave(result.item);
            return (
              <li key={id} className="design-batch-entry">
                <div className="design-row">
                  <strong>{name}</strong>
                  <small>{result.error ? "Generation failed" : result.saved ? "Saved to Voice Library" : `${result.language} · ${result.candidate.gender}`}</small>
                </div>
                {result.error ? (
                  <ErrorNotice title="Voice design failed" error={result.error} />
                ) : short !== null ? (
                  <div className="design-batch-save">
                    <p className="design-too-short" role="note">
                      {tooShortNote(name, short)}
                    </p>
                    <GlassButton onClick={() => props.onPreview(result, name)}>
                      <Play size={14} /> Preview
                    </GlassButton>
                  </div>
                ) : (
                  <div className="design-batch-save">
                    <input
                      aria-label="Voice Name"
                      value={result.candidate.name}
                      placeholder={`Designed Voice ${index + 1}`}
                      disabled={result.saved}
                      onChange={(event) => props.onResultChange(id, { name: event.target.value })}
                    />
                    <GenderSwitch value={result.candidate.gender} disabled={result.saved} onChange={(gender) => props.onResultChange(id, { gender })} />
                    <GlassButton onClick={() => props.onPreview(result, name)}>
                      <Play size={14} /> Preview
                    </GlassButton>
                    <GlassButton
                      variant="glassPrimary"
                      disabled={result.saved || savingId !== null || !result.candidate.name.trim()}
                      onClick={() => props.onSave(result, result.candidate.name.trim())}
                    >
                      {savingId === id ? "Saving..." : result.saved ? "Saved" : "Save Voice"}
                    </GlassButton>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </Modal>
  );
}
