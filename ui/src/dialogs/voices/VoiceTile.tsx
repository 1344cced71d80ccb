import { memo } from "react";
import { Pause, Play } from "lucide-react";
import { LanguageFlag } from "../../controls/LanguageSelect";
import { VoiceAvatar } from "../../controls/VoiceAvatar";
import type { VoiceInfo } from "../../engine/types";
import { languageDisplayName } from "../../lib/languages";
import { textOf, voiceName, voiceRating } from "../../lib/voiceLibrary/voiceFields";
import { engineDisplayNames } from "../../lib/vocabulary";
import { displayVoiceTags, isCustomVoice, voiceToneClass } from "../../lib/voices";
import { countOf } from "../../lib/text/counts";

export function Stars({ rating }: { rating: number }) {
  if (rating <= 0) return null;
  return (
    <span className="voice-stars" aria-label={countOf(rating, "star")}>
      {"★".repeat(rating)}
      <span className="voice-stars-empty">{"★".repeat(Math.max(0, 5 - rating))}</span>
    </span>
  );
}

export interface VoiceTileProps {
  voice: VoiceInfo;
  active: boolean;
  favourite: boolean;
  previewing: boolean;
  onSelect: (voice: VoiceInfo) => void;
  onToggleFavorite: (voice: VoiceInfo) => void;
  onPreview: (voice: VoiceInfo) => void;
  onPausePreview: () => void;
}

/** One voice of the picker; its buttons act on the voice without choosing it. */
export const VoiceTile = memo(function VoiceTile(props: VoiceTileProps) {
  const { voice, active, favourite, previewing } = props;
  const language = textOf(voice.language);
  const tags = displayVoiceTags(voice).slice(0, 2);
  const character = textOf(voice.character);
  const style = textOf(voice.style);
  const rating = voiceRating(voice);
  const stop = (event: React.SyntheticEvent) => event.stopPropagation();
  return (
    <div
      role="button"
      tabIndex={0}
      className={`vp-tile ${voiceToneClass(voice)}${active ? " is-active" : ""}`}
      data-voice-id={voice.id}
      onClick={() => props.onSelect(voice)}
      onKeyDown={(event) => {
        if (event.key === "Enter" && event.target === event.currentTarget) props.onSelect(voice);
      }}
    >
      <VoiceAvatar voice={voice} className="vp-tile-avatar" throttle fallback={isCustomVoice(voice) ? "★" : undefined} />
      <div className="vp-tile-text">
        <strong>{voiceName(voice)}</strong>
        <span className="vp-tile-meta">
          <LanguageFlag value={language} />
          {languageDisplayName(language)} · {textOf(voice.gender) || "Voice"}
        </span>
        <span className="vp-tile-tags">{tags.length ? tags.join(" · ") : (engineDisplayNames[voice.engine] ?? voice.engine)}</span>
        {character || style || rating ? (
          <span className="vp-tile-library">
            {[character, style].filter(Boolean).join(" / ")} <Stars rating={rating} />
          </span>
        ) : null}
      </div>
      <div className="vp-tile-actions" onKeyDown={stop}>
        <button
          type="button"
          className={`vp-favourite${favourite ? " is-on" : ""}`}
          aria-label="Toggle favorite"
          aria-pressed={favourite}
          title="Toggle favorite"
          onClick={(event) => {
            stop(event);
            props.onToggleFavorite(voice);
          }}
        >
          ★
        </button>
        <button
          type="button"
          className="vp-preview"
          aria-label={previewing ? "Pause preview" : "Preview"}
          title={previewing ? "Pause preview" : "Preview"}
          onClick={(event) => {
            stop(event);
            if (previewing) props.onPausePreview();
            else props.onPreview(voice);
          }}
        >
          {previewing ? <Pause size={13} /> : <Play size={13} />}
        </button>
      </div>
    </div>
  );
});

