import { inlineTagsFor } from "../lib/vocabulary";
import type { MingControl } from "../studio/selections/useSelections";
import { TagRow } from "./TagRow";
import "./speechModelPicker.css";

export type MingMode = MingControl["mode"];

export interface MingControlPanelProps {
  control: MingControl;
  onChange: (control: MingControl) => void;
  onInsertTag?: (tag: string) => void;
  availableModes?: readonly MingMode[];
}

const MODE_LABELS: Record<MingMode, string> = { expressions: "Expressions", emotion: "Emotion", direction: "Direction" };
const EMOTIONS: [string, string][] = [
  ["neutral", "Neutral"],
  ["happy", "Happy"],
  ["sad", "Sad"],
  ["angry", "Angry"],
  ["fearful", "Fearful"],
  ["disgusted", "Disgusted"],
  ["surprised", "Surprised"],
];

/** The Ming engine's "Speech control": inline expressions, one emotion, or a spoken direction. */
export function MingControlPanel({ control, onChange, onInsertTag, availableModes = ["expressions", "emotion", "direction"] }: MingControlPanelProps) {
  const mode = availableModes.includes(control.mode) ? control.mode : availableModes[0];
  return (
    <div className="ming-control">
      <div className="ming-control-head">
        <span>Speech control</span>
        <div className="ming-control-modes">
          {availableModes.map((candidate) => (
            <button key={candidate} type="button" aria-pressed={candidate === mode} onClick={() => onChange({ ...control, mode: candidate })}>
              {MODE_LABELS[candidate]}
            </button>
          ))}
        </div>
      </div>
      {mode === "expressions" ? (
        onInsertTag ? (
          <>
            <TagRow label="Expressions:" tags={inlineTagsFor("ming3_tts")} onInsert={onInsertTag} />
            <p className="ming-control-note">Inline expressions work best in English and Chinese.</p>
          </>
        ) : (
          <p className="ming-control-note">Add expression tags inside each batch item to shape its delivery.</p>
        )
      ) : null}
      {mode === "emotion" ? (
        <>
          <label className="ming-control-field">
            <span>Delivery emotion</span>
            <select value={control.emotion} onChange={(event) => onChange({ ...control, emotion: event.target.value })}>
              {EMOTIONS.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          <p className="ming-control-note">Applies one emotion to the speech. Remove inline expression tags from the text.</p>
        </>
      ) : null}
      {mode === "direction" ? (
        <>
          <textarea
            rows={2}
            aria-label="Speech direction"
            placeholder="Describe how the speech should sound"
            value={control.direction}
            onChange={(event) => onChange({ ...control, direction: event.target.value })}
          />
          <p className="ming-control-note">
            Direction creates a voice from your description and does not use the selected voice. Remove inline expression tags from the text.
          </p>
        </>
      ) : null}
    </div>
  );
}
