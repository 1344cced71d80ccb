import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { ArrowLeftRight, Grid2x2, List, Search, Trash2, Volume2 } from "lucide-react";
import type { HistoryEntry } from "../../lib/history/historyEntries";
import {
  entryDuration,
  entrySubtitle,
  entryTitle,
  visibleHistory,
  type HistoryTab,
} from "../../lib/history/historyView";
import type { HistoryPageProps } from "../../studio/contract";
import { HistoryEntryCard } from "./HistoryEntryCard";
import { useNarrowWindow, useScrollWindow } from "./useScrollWindow";
import { countOf } from "../../lib/text/counts";
import "./history.css";

/** Row pitches (height plus gap) that history.css gives list rows and cards. */
export const LIST_ROW_PITCH = 76;
export const GRID_ROW_PITCH = 210;
const ONE_COLUMN_WIDTH = 1280;

const tabs: { id: HistoryTab; label: string; icon: typeof Volume2 }[] = [
  { id: "speech", label: "AI Speech", icon: Volume2 },
  { id: "voice-changer", label: "AI Voice Changer", icon: ArrowLeftRight },
];

const setAsideNote = (count: number) =>
  count === 1
    ? "1 stored history entry could not be read. It was set aside and is not shown."
    : `${count} stored history entries could not be read. They were set aside and are not shown.`;

function chunk<T>(items: readonly T[], size: number): T[][] {
  const rows: T[][] = [];
  for (let index = 0; index < items.length; index += size) rows.push(items.slice(index, index + size));
  return rows;
}

export function HistoryPage(props: HistoryPageProps) {
  const { history, loadingOlder, setAside = 0, missingAudioIds, onEntriesShown, playingItemId } = props;
  const { onPlay, onReuse, onExport, onDelete, onClear } = props;
  const [tab, setTab] = useState<HistoryTab>("speech");
  const [query, setQuery] = useState("");
  const [grid, setGrid] = useState(false);
  const [selection, setSelection] = useState<string[]>([]);
  const scroller = useRef<HTMLElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const narrow = useNarrowWindow(ONE_COLUMN_WIDTH);

  // Typing stays responsive with a long history: the filter follows the query when there is time.
  const deferredQuery = useDeferredValue(query);
  const visible = useMemo(() => visibleHistory(history, tab, deferredQuery), [history, tab, deferredQuery]);
  const columns = grid && !narrow ? 2 : 1;
  const rows = useMemo(() => chunk(visible, columns), [visible, columns]);
  const shown = useScrollWindow(scroller, listRef, rows.length, grid ? GRID_ROW_PITCH : LIST_ROW_PITCH);
  const selected = useMemo(() => new Set(selection), [selection]);

  // The rows in view have their audio checked (each item once; again after generated audio was cleared).
  const shownRows = rows.slice(shown.start, shown.end);
  const shownKey = shownRows.map((row) => row.map((entry) => entry.id).join(" ")).join(" ");
  const shownItems = useRef<HistoryEntry["item"][]>([]);
  shownItems.current = shownRows.flatMap((row) => row.map((entry) => entry.item));
  useEffect(() => {
    onEntriesShown?.(shownItems.current);
  }, [shownKey, missingAudioIds, onEntriesShown]);

  const toggleSelected = useCallback(
    (id: string) =>
      setSelection((current) => (current.includes(id) ? current.filter((other) => other !== id) : [...current, id])),
    [],
  );

  const deleteSelected = () => {
    if (selection.length === 0) return;
    if (!globalThis.confirm(`Delete ${countOf(selection.length, "selected history item")}?`)) return;
    for (const id of selection) onDelete(id);
    setSelection([]);
  };

  const clearAll = () => {
    if (!globalThis.confirm("Clear all history items?")) return;
    setSelection([]);
    onClear();
  };

  const card = (entry: HistoryEntry) => (
    <HistoryEntryCard
      key={entry.id}
      entry={entry}
      grid={grid}
      selected={selected.has(entry.id)}
      playing={playingItemId !== null && entry.item.id === playingItemId}
      audioMissing={missingAudioIds?.has(entry.item.id) ?? false}
      onToggleSelected={toggleSelected}
      onPlay={onPlay}
      onReuse={onReuse}
      onExport={onExport}
      entryTitle={entryTitle}
      entrySubtitle={entrySubtitle}
      entryDuration={entryDuration}
    />
  );

  return (
    <section className="content-scroll history-page" data-tour="history" ref={scroller}>
      <div className="history-content">
        <div className="history-tabs-bar">
          <div className="history-tabs" role="tablist">
            {tabs.map(({ id, label, icon: Icon }) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={tab === id}
                className={tab === id ? "active" : ""}
                onClick={() => setTab(id)}
              >
                <Icon size={18} aria-hidden="true" />
                {label}
              </button>
            ))}
          </div>
        </div>
        <div className="history-toolbar">
          <label className="search-box history-search">
            <Search size={16} aria-hidden="true" />
            <input
              type="search"
              placeholder="Search history..."
              aria-label="Search history"
              value={query}
              onChange={(event) => setQuery(event.target.value)}
            />
          </label>
          <div className="history-toolbar-actions">
            <div className="history-view-toggle">
              <button type="button" title="List view" aria-label="List view" className={grid ? "" : "active"} onClick={() => setGrid(false)}>
                <List size={16} aria-hidden="true" />
              </button>
              <button type="button" title="Grid view" aria-label="Grid view" className={grid ? "active" : ""} onClick={() => setGrid(true)}>
                <Grid2x2 size={16} aria-hidden="true" />
              </button>
            </div>
            <button type="button" className="history-danger-button" disabled={selection.length === 0} onClick={deleteSelected}>
              <Trash2 size={16} aria-hidden="true" />
              Delete
            </button>
            <button type="button" className="history-danger-button" disabled={history.length === 0} onClick={clearAll}>
              <Trash2 size={16} aria-hidden="true" />
              Clear All
            </button>
          </div>
        </div>
        {loadingOlder ? <p className="history-loading-older">Loading older history…</p> : null}
        {setAside > 0 ? <p className="history-set-aside">{setAsideNote(setAside)}</p> : null}
        {visible.length === 0 && !loadingOlder ? (
          <div className="history-empty">
            <h3>No history in this view</h3>
            <p>
              {tab === "voice-changer"
                ? "Converted voice outputs will appear here after local conversion completes."
                : "Rendered audio will appear here after local generation completes."}
            </p>
          </div>
        ) : null}
        {visible.length > 0 ? (
          <div
            ref={listRef}
            className={grid ? "history-grid" : "history-list"}
            style={{ paddingTop: shown.before, paddingBottom: shown.after }}
            data-count={visible.length}
            data-query={deferredQuery}
          >
            {grid
              ? shownRows.map((row) => (
                  <div key={row[0].id} className={`history-grid-row columns-${columns}`}>
                    {row.map(card)}
                  </div>
                ))
              : shownRows.map((row) => card(row[0]))}
          </div>
        ) : null}
      </div>
    </section>
  );
}
