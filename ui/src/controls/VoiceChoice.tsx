import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { Pause, Play } from "lucide-react";
import type { VoiceInfo } from "../engine/types";
import { languageDisplayName } from "../lib/languages";
import { isCustomVoice, voiceListNames, voiceToneClass } from "../lib/voices";
import { GlassButton } from "./GlassButton";
import { LanguageFlag } from "./LanguageSelect";
import { VoiceAvatar } from "./VoiceAvatar";

const VISIBLE_CHIPS = 5;

export interface VoiceChipRowProps {
  voices: readonly VoiceInfo[];
  selectedVoiceId: string;
  onSelect: (voiceId: string) => void;
  onMore: () => void;
  /** Extra classes of the chips' avatars. */
  avatarClass?: string;
}

/** The first five voices as chips (a name shared in the list with its language), a highlight sliding to the active one, and a chip for the rest. */
export function VoiceChipRow({ voices, selectedVoiceId, onSelect, onMore, avatarClass = "" }: VoiceChipRowProps) {
  const row = useRef<HTMLDivElement>(null);
  const [highlight, setHighlight] = useState<{ left: number; top: number; width: number; height: number } | null>(null);
  const chips = voices.slice(0, VISIBLE_CHIPS);
  const nameOf = useMemo(() => voiceListNames(voices), [voices]);
  const activeIndex = chips.findIndex((voice) => voice.id === selectedVoiceId);
  useLayoutEffect(() => {
    const element = row.current;
    if (!element) return;
    const measure = () => {
      const chip = element.querySelector<HTMLElement>(".voice-chip.active");
      // Chips wrap onto more rows where the names are long: the highlight takes the active chip's row too.
      setHighlight(chip ? { left: chip.offsetLeft, top: chip.offsetTop, width: chip.offsetWidth, height: chip.offsetHeight } : null);
    };
    measure();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(element);
    element.querySelectorAll(".voice-chip").forEach((chip) => observer?.observe(chip));
    window.addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [activeIndex, chips.length, voices]);

  return (
    <div className="voice-chips" ref={row}>
      {highlight ? <span className="voice-chip-highlight" style={highlight} /> : null}
      {chips.map((voice) => (
        <button
          key={`${voice.engine}:${voice.id}`}
          type="button"
          className={voice.id === selectedVoiceId ? "voice-chip active" : "voice-chip"}
          onClick={() => onSelect(voice.id)}
        >
          <VoiceAvatar voice={voice} className={`${avatarClass} ${voiceToneClass(voice)}`.trim()} fallback={isCustomVoice(voice) ? "★" : undefined} throttle />
          <span>{nameOf(voice)}</span>
        </button>
      ))}
      {voices.length > VISIBLE_CHIPS ? (
        <button type="button" className="voice-chip voice-chip-more" onClick={onMore}>
          {`+ ${voices.length - VISIBLE_CHIPS} more`}
        </button>
      ) : null}
    </div>
  );
}

export interface SelectedVoiceCardProps {
  voice: VoiceInfo | null;
  previewPlaying: boolean;
  onPreview: () => void;
  onPausePreview: () => void;
  /** A round icon button instead of a labelled one. */
  compact?: boolean;
}

/** The chosen voice: avatar, name, language and gender, with its preview button. */
export function SelectedVoiceCard({ voice, previewPlaying, onPreview, onPausePreview, compact = false }: SelectedVoiceCardProps) {
  const label = previewPlaying ? "Pause preview" : "Preview";
  return (
    <div className="voice-card">
      <VoiceAvatar voice={voice} className={`voice-card-avatar ${voice ? voiceToneClass(voice) : ""}`} />
      <div className="voice-card-text">
        <strong>{voice ? String(voice.name ?? voice.id) : "No voice selected"}</strong>
        <small>
          {voice ? (
            <>
              <LanguageFlag value={String(voice.language ?? "")} />
              {languageDisplayName(String(voice.language ?? ""))}
            </>
          ) : (
            "Select a voice"
          )}
          {" · "}
          {typeof voice?.gender === "string" && voice.gender ? voice.gender : "Voice"}
        </small>
      </div>
      <GlassButton
        variant={compact ? "glassIcon" : undefined}
        disabled={!voice}
        aria-label={compact ? label : undefined}
        title={compact ? label : undefined}
        onClick={() => (previewPlaying ? onPausePreview() : onPreview())}
      >
        {previewPlaying ? <Pause size={13} /> : <Play size={13} />}
        {compact ? null : label}
      </GlassButton>
    </div>
  );
}
