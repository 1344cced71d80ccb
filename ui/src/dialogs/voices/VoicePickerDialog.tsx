import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { LayoutGrid, List, Search, Star, Users, X } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { LanguageSelect } from "../../controls/LanguageSelect";
import type { VoiceInfo } from "../../engine/types";
import {
  createPickerIndex,
  defaultPickerFilters,
  distinctOptions,
  filterPickerIndex,
  languageFilterOptions,
  pickerFilterKey,
  pickerVoices,
  shownCount,
  showMore,
  type PickerFilters,
  type PickerSort,
  type ShownWindow,
} from "../../lib/voiceLibrary/pickerList";
import { groupVoiceTags } from "../../lib/voiceLibrary/tagGroups";
import { characterOf, styleOf } from "../../lib/voiceLibrary/voiceFields";
import { voiceKey } from "../../lib/voices";
import type { VoicePickerDialogProps } from "../../studio/contract";
import { FilterSelect, RatingFilter } from "./FilterSelect";
import { LibraryNotice } from "./LibraryNotice";
import { TagFilterDropdown } from "./TagFilterDropdown";
import { VoiceLibraryManager } from "./VoiceLibraryManager";
import { VoiceTile } from "./VoiceTile";
import "./voicePicker.css";

const GENDERS = ["All", "Male", "Female"] as const;
const SORTS: readonly [PickerSort, string][] = [
  ["default", "Recommended"],
  ["name", "Name"],
  ["rating", "Highest rated"],
];
const LOAD_MORE_MARGIN = "0px 0px 300px 0px";

/** The shared voice chooser: a searchable, filterable grid of voices, and the Voice Manager view. */
export function VoicePickerDialog(props: VoicePickerDialogProps) {
  const { voices, selectedModel, favoriteVoiceIds, contextLanguage, onClose } = props;
  const [manager, setManager] = useState(props.initialManager);
  const [filters, setFilters] = useState<PickerFilters>(defaultPickerFilters);
  const [layout, setLayout] = useState<"grid" | "list">("grid");
  const [shown, setShown] = useState<ShownWindow>({ key: "", count: 48 });
  const grid = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);
  // Typing stays responsive: the list follows the search as soon as the browser has time.
  const search = useDeferredValue(filters.search);

  const deduped = useMemo(() => pickerVoices(voices, selectedModel), [voices, selectedModel]);
  const index = useMemo(() => createPickerIndex(deduped, favoriteVoiceIds), [deduped, favoriteVoiceIds]);
  const favourites = useMemo(() => new Set(favoriteVoiceIds), [favoriteVoiceIds]);
  const languageOptions = useMemo(() => languageFilterOptions(deduped), [deduped]);
  const characters = useMemo(() => distinctOptions(deduped, characterOf), [deduped]);
  const styles = useMemo(() => distinctOptions(deduped, styleOf), [deduped]);
  const tagGroups = useMemo(() => groupVoiceTags(deduped), [deduped]);

  const effective = useMemo(() => ({ ...filters, search }), [filters, search]);
  const list = useMemo(
    () => filterPickerIndex(index, effective, { selectedModel, favourites, contextLanguage }),
    [index, effective, selectedModel, favourites, contextLanguage],
  );
  const key = pickerFilterKey(effective, selectedModel);
  const count = Math.min(list.length, shownCount(shown, key));
  const more = useCallback(() => setShown((current) => showMore(current, key, list.length)), [key, list.length]);

  useEffect(() => {
    grid.current?.scrollTo?.({ top: 0 });
  }, [key]);

  useEffect(() => {
    const target = sentinel.current;
    if (manager || !target || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => entries.some((entry) => entry.isIntersecting) && more(), {
      root: grid.current,
      rootMargin: LOAD_MORE_MARGIN,
    });
    observer.observe(target);
    return () => observer.disconnect();
  }, [manager, more, count]);

  useEffect(() => {
    if (manager) return;
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [manager, onClose]);

  const set = <K extends keyof PickerFilters>(name: K, value: PickerFilters[K]) =>
    setFilters((current) => ({ ...current, [name]: value }));

  const preview = useCallback((voice: VoiceInfo) => props.onPreview(voice, voice.engine), [props]);

  if (manager) {
    return (
      <div className="modal-backdrop voice-picker-backdrop">
        <VoiceLibraryManager
          voices={props.allVoices}
          playingPreviewKey={props.playingPreviewKey}
          previewKey={voiceKey}
          onPreview={preview}
          onPausePreview={props.onPausePreview}
          libraryNotice={props.libraryNotice}
          onRefresh={props.onRefreshVoices}
          onBack={() => {
            setShown({ key: "", count: 48 });
            setManager(false);
          }}
          onClose={onClose}
        />
      </div>
    );
  }

  return (
    <div className="modal-backdrop voice-picker-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div className="voice-picker" role="dialog" aria-modal="true" aria-label="Voice Library">
        <header className="vp-header">
          <div>
            <h2>Voice Library</h2>
            <p>{list.length === 1 ? "1 voice available" : `${list.length} voices available`}</p>
          </div>
          <span className="vp-spacer" />
          <GlassButton onClick={() => setManager(true)}>
            <Users size={14} /> Voice Manager
          </GlassButton>
          <button type="button" className="modal-close" aria-label="Close" onClick={onClose}>
            <X size={16} />
          </button>
        </header>

        <LibraryNotice text={props.libraryNotice} />

        <div className="vp-toolbar">
          <label className="vp-search">
            <Search size={14} />
            <input
              autoFocus
              value={filters.search}
              placeholder="Search..."
              aria-label="Search voices"
              onChange={(event) => set("search", event.target.value)}
            />
          </label>
          <LanguageSelect
            className="vp-language"
            value={filters.language}
            options={languageOptions}
            hideFlagForAll
            onChange={(value) => set("language", value)}
          />
          <div className="vp-pills" role="group" aria-label="Gender">
            {GENDERS.map((gender) => (
              <button key={gender} type="button" aria-pressed={filters.gender === gender} onClick={() => set("gender", gender)}>
                {gender}
              </button>
            ))}
          </div>
          <button
            type="button"
            className={`vp-starred${filters.favouritesOnly ? " is-on" : ""}`}
            aria-pressed={filters.favouritesOnly}
            aria-label="Show starred voices"
            title="Show starred voices"
            onClick={() => set("favouritesOnly", !filters.favouritesOnly)}
          >
            <Star size={14} />
          </button>
          <TagFilterDropdown groups={tagGroups} value={filters.tag} onChange={(value) => set("tag", value)} variant="pill" allLabel="All tags" />
        </div>

        <div className="vp-toolbar vp-toolbar-second">
          <FilterSelect label="Character" value={filters.character} values={characters} onChange={(value) => set("character", value)} />
          <FilterSelect label="Style" value={filters.style} values={styles} onChange={(value) => set("style", value)} />
          <RatingFilter value={filters.rating} onChange={(value) => set("rating", value)} />
          <FilterSelect label="Sort voices" value={filters.sort} onChange={(value) => set("sort", value as PickerSort)}>
            {SORTS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </FilterSelect>
          <span className="vp-spacer" />
          <div className="vp-layout" role="group" aria-label="Layout">
            <button type="button" aria-label="Grid layout" aria-pressed={layout === "grid"} onClick={() => setLayout("grid")}>
              <LayoutGrid size={14} />
            </button>
            <button type="button" aria-label="List layout" aria-pressed={layout === "list"} onClick={() => setLayout("list")}>
              <List size={14} />
            </button>
          </div>
        </div>

        <div ref={grid} className={`vp-grid is-${layout}`} data-testid="voice-picker-grid">
          {list.length === 0 ? <p className="vp-empty">No voices match these filters.</p> : null}
          {list.slice(0, count).map((voice) => (
            <VoiceTile
              key={`${voice.engine}:${voice.id}`}
              voice={voice}
              active={voice.id === props.selectedVoiceId}
              favourite={favourites.has(voiceKey(voice))}
              previewing={props.playingPreviewKey === voiceKey(voice)}
              onSelect={props.onSelect}
              onToggleFavorite={props.onToggleFavorite}
              onPreview={preview}
              onPausePreview={props.onPausePreview}
            />
          ))}
          {count < list.length ? (
            <div ref={sentinel} className="vp-more">
              <GlassButton onClick={more}>Show more voices</GlassButton>
            </div>
          ) : null}
        </div>
      </div>
    </div>
  );
}
