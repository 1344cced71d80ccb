import { useState } from "react";
import { CheckCircle2, Download, Info, Keyboard, Loader2, Map as MapIcon } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { ErrorNotice } from "../../frame/ErrorNotice";
import { ProgressPanel } from "../../runtime/RuntimeInstallStatus";
import { APP_VERSION } from "../../lib/appInfo";
import { formatStorageSize } from "../../lib/export/exportNaming";
import { defaultGenerationParameters, parameterDefinition, sliderParameterKeys } from "../../lib/parameters";
import { generationDefaultEngines } from "../../lib/settings/settingsDialog";
import { engineDisplayNames, exportBitrates } from "../../lib/vocabulary";
import type { PostProcessingSettings, SettingsDialogProps, SettingsWithChanges } from "../../studio/contract";
import { Segmented, SettingsParameterSlider, SettingsRangeRow, SettingsRow, SettingsSection, SettingsToggleRow } from "./settingsWidgets";

export interface GeneralTabProps {
  props: SettingsDialogProps;
  onOpenAbout: () => void;
}

type BooleanKey<T> = { [K in keyof T]-?: T[K] extends boolean ? K : never }[keyof T];

/** A toggle row bound to one on/off value of a group of settings. */
function BoundToggle<T>(props: { settings: SettingsWithChanges<T>; name: BooleanKey<T>; label: string; help: string }) {
  const { settings, name } = props;
  return (
    <SettingsToggleRow
      label={props.label}
      help={props.help}
      on={settings[name] as boolean}
      onChange={(on) => settings.onSettingChange(name, on as T[BooleanKey<T>])}
    />
  );
}

const textToggles = [
  { name: "normalizeWhitespaceEnabled", label: "Normalize spacing", help: "Removes extra spaces and newlines from copied text." },
  {
    name: "convertNumbersToWordsEnabled",
    label: "Smart Numbers & Dates",
    help: "Reads dates, times, currencies, percentages, decimals, and numbers using the selected language.",
  },
  { name: "lowerCaseEnabled", label: "Convert to lowercase", help: "Normalizes text case for more consistent pronunciation in some models." },
  { name: "fixDotLettersEnabled", label: "Fix initials", help: "Improves pronunciation of dotted initials and abbreviations such as A.I." },
  {
    name: "removeReferenceNumbersEnabled",
    label: "Remove reference numbers",
    help: "Removes inline citation and reference markers that should not be spoken.",
  },
] as const;

const postRanges = {
  silenceDbThreshold: { label: "DB Threshold", note: "Lower values trim only quieter silence.", min: -60, max: -20, step: 1 },
  silenceLength: { label: "Silence Length", note: "Minimum silence duration to trim.", min: 0.1, max: 2, step: 0.1 },
  targetLevel: { label: "Target Level", note: "Target loudness level in dB.", min: -40, max: -10, step: 1 },
} as const;

/** A slider row for one of the numeric post-processing values, shown with two decimals. */
function PostRange({ post, name }: { post: SettingsWithChanges<PostProcessingSettings>; name: keyof typeof postRanges }) {
  const value = post[name];
  return (
    <SettingsRangeRow
      {...postRanges[name]}
      value={value}
      display={value.toFixed(2)}
      onChange={(next) => post.onSettingChange(name, next)}
    />
  );
}

function GenerationDefaults({ props }: { props: SettingsDialogProps }) {
  const [engine, setEngine] = useState(props.selectedModel);
  const parameters = props.generationDefaultsByModel[engine] ?? defaultGenerationParameters(engine);
  const listed = generationDefaultEngines.some((entry) => entry.id === engine);
  return (
    <SettingsSection title="Generation Defaults">
      <SettingsRow label="Configure defaults for">
        <select
          className="settings-select"
          aria-label="Configure defaults for"
          value={engine}
          onChange={(event) => setEngine(event.target.value)}
        >
          {/* The selected engine is offered even when it is not one of the seven. */}
          {listed ? null : <option value={engine}>{engineDisplayNames[engine] ?? engine}</option>}
          {generationDefaultEngines.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {entry.label}
            </option>
          ))}
        </select>
      </SettingsRow>
      <div className="settings-slider-grid">
        {sliderParameterKeys(engine).map((key) => {
          const definition = parameterDefinition(key);
          return (
            <SettingsParameterSlider
              key={key}
              label={definition.label}
              help={definition.helpText}
              min={definition.min}
              max={definition.max}
              step={definition.step}
              value={parameters[key]}
              display={definition.format(parameters[key])}
              onChange={(value) => props.onGenerationDefaultsChange(engine, { [key]: value })}
            />
          );
        })}
      </div>
      <div className="settings-actions">
        <GlassButton onClick={() => props.onGenerationDefaultsChange(engine, defaultGenerationParameters(engine))}>
          Reset generation defaults
        </GlassButton>
      </div>
    </SettingsSection>
  );
}

function AppUpdates({ props }: { props: SettingsDialogProps }) {
  const progress = props.appUpdateProgress;
  const info = props.appUpdateInfo;
  const cancellable = props.appUpdateInstalling && (progress?.phase === "downloading" || progress?.phase === "cancelling");
  return (
    <SettingsSection title=" App Updates" icon={<Download size={16} aria-hidden="true" />}>
      <div className="settings-row">
        <div className="settings-row-label">
          <span className="settings-row-title">Current version</span>
          {info ? (
            <span className="settings-row-note settings-update-ready">
              <CheckCircle2 size={14} aria-hidden="true" /> Quenari {info.version} is ready to install.
            </span>
          ) : (
            <span className="settings-row-note">
              Check for app updates from the Quenari CDN. Local models and runtimes stay in place.
            </span>
          )}
        </div>
        <span className="settings-value" data-testid="app-version">
          {APP_VERSION}
        </span>
      </div>
      {progress ? (
        <ProgressPanel phase={progress.phase} label={progress.label} progress={progress.progress}>
          {progress.totalBytes ? (
            <span className="settings-row-note">
              {formatStorageSize(progress.downloadedBytes)} of {formatStorageSize(progress.totalBytes)}
            </span>
          ) : null}
        </ProgressPanel>
      ) : null}
      {props.appUpdateError ? <ErrorNotice title="Update could not be completed" error={props.appUpdateError} /> : null}
      <div className="settings-actions">
        <GlassButton disabled={props.appUpdateChecking || props.appUpdateInstalling} onClick={props.onCheckAppUpdate}>
          {props.appUpdateChecking ? (
            <>
              <Loader2 className="spin" size={14} aria-hidden="true" /> Checking...
            </>
          ) : (
            "Check for Updates"
          )}
        </GlassButton>
        <GlassButton variant="glassPrimary" disabled={!info || props.appUpdateInstalling} onClick={props.onInstallAppUpdate}>
          {props.appUpdateInstalling ? (
            <>
              <Loader2 className="spin" size={14} aria-hidden="true" /> Installing...
            </>
          ) : (
            "Install Update"
          )}
        </GlassButton>
        {cancellable ? (
          <GlassButton disabled={props.appUpdateCancelling} onClick={props.onCancelAppUpdate}>
            {props.appUpdateCancelling ? "Cancelling..." : "Cancel Download"}
          </GlassButton>
        ) : null}
      </div>
    </SettingsSection>
  );
}

export function GeneralTab({ props, onOpenAbout }: GeneralTabProps) {
  const text = props.textOptions;
  const post = props.postProcessing;
  return (
    <>
      <SettingsSection title="Launch">
        <SettingsRow label="Start with" note="Choose what appears when Quenari launches.">
          <Segmented
            label="Start with"
            options={[
              { value: "window", label: "Window Mode" },
              { value: "tray", label: "System Tray Minimized" },
            ]}
            value={props.startWithWindow ? "window" : "tray"}
            onChange={(value) => props.onStartWithWindowChange(value === "window")}
          />
        </SettingsRow>
        <p className="settings-note">
          System Tray Minimized keeps Select &amp; Read available without showing the main window when Quenari launches.
        </p>
        <SettingsToggleRow
          label="Start Quenari when you sign in"
          help="Adds Quenari to your startup applications so it is ready after you sign in."
          on={props.startAtLogin}
          onChange={props.onStartAtLoginChange}
        />
        {props.launchSettingsError ? (
          <ErrorNotice title="Startup settings could not be saved" error={props.launchSettingsError} />
        ) : null}
      </SettingsSection>

      <SettingsSection title="Default Model">
        <SettingsRow label="Model" note="This model will be selected by default when you open the Generate screen.">
          <select
            className="settings-select"
            aria-label="Model"
            value={props.selectedModel}
            onChange={(event) => props.onSelectedModelChange(event.target.value)}
          >
            {Object.entries(engineDisplayNames).map(([id, name]) => (
              <option key={id} value={id}>
                {name}
              </option>
            ))}
          </select>
        </SettingsRow>
      </SettingsSection>

      <GenerationDefaults props={props} />

      <SettingsSection title="Export">
        <SettingsRow label="Default format">
          <Segmented
            label="Default export format"
            options={[
              { value: "wav", label: "WAV" },
              { value: "m4a", label: "M4A" },
              { value: "mp3", label: "MP3" },
            ]}
            value={props.defaultExportFormat}
            onChange={props.onDefaultExportFormatChange}
          />
        </SettingsRow>
        <SettingsRow label="Compressed audio bitrate" note="Used for MP3, M4A, M4B, and dubbed video exports. WAV is uncompressed.">
          <select
            className="settings-select"
            aria-label="Compressed audio bitrate"
            value={props.exportBitrateKbps}
            onChange={(event) => props.onExportBitrateChange(Number(event.target.value))}
          >
            {exportBitrates.map((kbps) => (
              <option key={kbps} value={kbps}>
                {kbps} kbps
              </option>
            ))}
          </select>
        </SettingsRow>
      </SettingsSection>

      <SettingsSection title="Playback & Text">
        <SettingsToggleRow label="Auto-play generated audio" on={props.autoPlayGeneratedAudio} onChange={props.onAutoPlayGeneratedAudioChange} />
        {textToggles.map((toggle) => (
          <BoundToggle key={toggle.name} settings={text} {...toggle} />
        ))}
      </SettingsSection>

      <SettingsSection title="Keyboard">
        <GlassButton onClick={props.onOpenShortcuts}>
          <Keyboard size={15} aria-hidden="true" /> Keyboard Shortcuts
        </GlassButton>
      </SettingsSection>

      <SettingsSection title="Post-Processing">
        <BoundToggle settings={post} name="removeSilenceEnabled" label="Remove silence" help="Removes silent sections from generated audio." />
        {post.removeSilenceEnabled ? (
          <>
            <PostRange post={post} name="silenceDbThreshold" />
            <PostRange post={post} name="silenceLength" />
          </>
        ) : null}
        <BoundToggle
          settings={post}
          name="normalizeLoudnessEnabled"
          label="Normalize loudness"
          help="Makes output volume more consistent across generations."
        />
        {post.normalizeLoudnessEnabled ? (
          <>
            <SettingsRow
              label="Normalization Method"
              help="Broadcast targets consistent perceived loudness. Simple adjusts peak volume with less processing."
            >
              <Segmented
                label="Normalization Method"
                options={[
                  { value: "ebuR128", label: "Broadcast" },
                  { value: "peakNormalization", label: "Simple" },
                ]}
                value={post.normalizationMethod}
                onChange={(value) => post.onSettingChange("normalizationMethod", value)}
              />
            </SettingsRow>
            <PostRange post={post} name="targetLevel" />
          </>
        ) : null}
      </SettingsSection>

      <AppUpdates props={props} />

      <SettingsSection title="Feature Tour">
        <p className="settings-note">Take another guided look through Quenari and its main creative tools.</p>
        <GlassButton onClick={props.onStartFeatureTour}>
          <MapIcon size={15} aria-hidden="true" /> Replay Tour
        </GlassButton>
      </SettingsSection>

      <SettingsSection title="About">
        <GlassButton onClick={onOpenAbout}>
          <Info size={15} aria-hidden="true" /> About Quenari
        </GlassButton>
      </SettingsSection>
    </>
  );
}
