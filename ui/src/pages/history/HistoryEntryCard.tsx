import { memo, type KeyboardEvent } from "react";
import { FileText, Pause, Play, RefreshCcw } from "lucide-react";
import type { HistoryEntry } from "../../lib/history/historyEntries";
import { entryBadge, entryTime } from "../../lib/history/historyView";

export interface HistoryEntryCardProps {
  entry: HistoryEntry;
  grid: boolean;
  selected: boolean;
  playing: boolean;
  /** The entry's audio file is gone: it cannot be played or exported. */
  audioMissing?: boolean;
  onToggleSelected: (id: string) => void;
  onPlay: (entry: HistoryEntry) => void;
  onReuse: (entry: HistoryEntry) => void;
  onExport: (entry: HistoryEntry) => void;
  entryTitle: (entry: HistoryEntry) => string;
  entrySubtitle: (entry: HistoryEntry) => string;
  entryDuration: (entry: HistoryEntry) => string;
}

const AUDIO_MISSING_TITLE = "The audio file of this entry no longer exists (generated audio may have been cleared).";

/** One history entry as a list row or a card; a click or Enter toggles its selection. */
export const HistoryEntryCard = memo(function HistoryEntryCard(props: HistoryEntryCardProps) {
  const { entry, grid, selected, playing, audioMissing = false, onToggleSelected } = props;
  const toggle = () => onToggleSelected(entry.id);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" && event.target === event.currentTarget) {
      event.preventDefault();
      toggle();
    }
  };
  const stop = (action: () => void) => (event: { stopPropagation: () => void }) => {
    event.stopPropagation();
    action();
  };
  return (
    <div
      className={`${grid ? "history-card" : "history-item"}${selected ? " selected" : ""}${audioMissing ? " audio-missing" : ""}`}
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      data-entry-id={entry.id}
      onClick={toggle}
      onKeyDown={onKeyDown}
    >
      <button
        type="button"
        className="history-play-button"
        aria-label={playing ? "Pause" : "Play"}
        title={audioMissing ? AUDIO_MISSING_TITLE : undefined}
        disabled={audioMissing}
        onClick={stop(() => props.onPlay(entry))}
        onKeyDown={(event) => event.stopPropagation()}
      >
        {playing ? <Pause size={16} fill="currentColor" /> : <Play size={16} fill="currentColor" />}
      </button>
      <div className="history-main">
        <strong className="history-title">{props.entryTitle(entry)}</strong>
        <div className="history-meta-row">
          <span className="history-voice-badge">{entryBadge(entry)}</span>
          <span className="history-subtitle">{props.entrySubtitle(entry)}</span>
          {audioMissing ? (
            <span className="history-audio-missing" title={AUDIO_MISSING_TITLE}>
              Audio file missing
            </span>
          ) : (
            <span className="history-duration">{props.entryDuration(entry)}</span>
          )}
        </div>
      </div>
      <time className="history-time" dateTime={new Date(entry.createdAt).toISOString()}>
        {entryTime(entry)}
      </time>
      <div className="history-actions" onKeyDown={(event) => event.stopPropagation()}>
        {entry.kind !== "voice-changer" ? (
          <button type="button" onClick={stop(() => props.onReuse(entry))}>
            <RefreshCcw size={16} aria-hidden="true" />
            Reuse
          </button>
        ) : null}
        <button type="button" disabled={audioMissing} onClick={stop(() => props.onExport(entry))}>
          <FileText size={16} aria-hidden="true" />
          Export
        </button>
      </div>
    </div>
  );
});
