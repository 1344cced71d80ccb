// The post-processing settings shown in the speech inspector and the audiobook
// settings panel: silence removal and loudness normalisation.
import type { SettingsWithChanges, PostProcessingSettings } from "../studio/contract";
import { CheckboxControlRow } from "./CheckboxControlRow";
import { HelpTip } from "./HelpTip";
import { ParameterSlider } from "./ParameterSlider";

const METHODS = [
  ["ebuR128", "Broadcast"],
  ["peakNormalization", "Simple"],
] as const;

export interface PostProcessingControlsProps {
  post: SettingsWithChanges<PostProcessingSettings>;
  removeSilenceHelp: string;
  normalizeHelp: string;
  /** Class prefix of the method choice: "{prefix}-choice", "{prefix}-label", "{prefix}-choice-buttons". */
  choiceClass: string;
}

export function PostProcessingControls({ post, removeSilenceHelp, normalizeHelp, choiceClass }: PostProcessingControlsProps) {
  return (
    <>
      <CheckboxControlRow
        label="Remove Silence"
        helpText={removeSilenceHelp}
        checked={post.removeSilenceEnabled}
        onChange={(value) => post.onSettingChange("removeSilenceEnabled", value)}
      />
      {post.removeSilenceEnabled ? (
        <>
          <ParameterSlider label="Threshold" min={-80} max={-10} step={1} value={post.silenceDbThreshold} display={`${Math.round(post.silenceDbThreshold)} dB`} onChange={(value) => post.onSettingChange("silenceDbThreshold", value)} />
          <ParameterSlider label="Silence Length" min={0.1} max={2} step={0.1} value={post.silenceLength} display={`${post.silenceLength.toFixed(1)}s`} onChange={(value) => post.onSettingChange("silenceLength", value)} />
        </>
      ) : null}
      <CheckboxControlRow
        label="Normalize Loudness"
        helpText={normalizeHelp}
        checked={post.normalizeLoudnessEnabled}
        onChange={(value) => post.onSettingChange("normalizeLoudnessEnabled", value)}
      />
      {post.normalizeLoudnessEnabled ? (
        <>
          <div className={`${choiceClass}-choice`}>
            <span className={`${choiceClass}-label`}>
              Normalization Method
              <HelpTip label="Normalization Method help">Broadcast targets consistent perceived loudness. Simple adjusts peak volume with less processing.</HelpTip>
            </span>
            <div className={`${choiceClass}-choice-buttons`}>
              {METHODS.map(([value, label]) => (
                <button key={value} type="button" aria-pressed={post.normalizationMethod === value} onClick={() => post.onSettingChange("normalizationMethod", value)}>
                  {label}
                </button>
              ))}
            </div>
          </div>
          <ParameterSlider label="Target Level" min={-40} max={-6} step={1} value={post.targetLevel} display={`${post.targetLevel} dB`} onChange={(value) => post.onSettingChange("targetLevel", value)} />
        </>
      ) : null}
    </>
  );
}
