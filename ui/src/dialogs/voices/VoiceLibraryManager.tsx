import { useEffect, useMemo, useState } from "react";
import { ArrowLeft, Download, ImagePlus, LayoutGrid, List, Pause, Play, Plus, Search, Square, Upload, X } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { VoiceAvatar } from "../../controls/VoiceAvatar";
import { errorMessage } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import type { VoiceInfo } from "../../engine/types";
import { ErrorNotice } from "../../frame/ErrorNotice";
import { chooseCoverImage, chooseVoiceBackupFile, chooseVoiceBackupSavePath } from "../../host/bridge";
import { safeStorage } from "../../lib/safeStorage";
import { storageKeys } from "../../lib/storageKeys";
import {
  ALL_VOICES,
  cloningModelsOf,
  libraryKeyOf,
  libraryVoices,
  managerCharacters,
  managerLanguages,
  managerList,
  nextRating,
  parseCustomTags,
  type ManagerSort,
} from "../../lib/voiceLibrary/managerList";
import { ALL, distinctOptions } from "../../lib/voiceLibrary/pickerList";
import { groupVoiceTags } from "../../lib/voiceLibrary/tagGroups";
import { characterOf, stringList, styleOf, textOf, UNASSIGNED, voiceName, voiceRating } from "../../lib/voiceLibrary/voiceFields";
import { displayVoiceTags, isCustomVoice, voiceToneClass } from "../../lib/voices";
import { LibraryNotice } from "./LibraryNotice";
import { NewCharacterDialog } from "./NewCharacterDialog";
import { FilterSelect, RatingFilter } from "./FilterSelect";
import { TagFilterDropdown } from "./TagFilterDropdown";
import { Stars } from "./VoiceTile";
import { countOf } from "../../lib/text/counts";

export interface VoiceLibraryManagerProps {
  voices: readonly VoiceInfo[];
  playingPreviewKey: string | null;
  previewKey: (voice: VoiceInfo) => string;
  onPreview: (voice: VoiceInfo) => void;
  onPausePreview: () => void;
  /** The engine's word on a voice library file it could not read (null when all is well). */
  libraryNotice?: string | null;
  onRefresh: () => void | Promise<void>;
  onBack: () => void;
  onClose: () => void;
}

type Layout = "list" | "medium" | "large";

interface Message {
  text: string;
  error: boolean;
}

const SORTS: readonly [ManagerSort, string][] = [
  ["name", "Name A–Z"],
  ["name-desc", "Name Z–A"],
  ["rating", "Highest rated"],
];
const LAYOUTS: readonly [Layout, string, typeof List][] = [
  ["list", "List layout", List],
  ["medium", "Medium grid", LayoutGrid],
  ["large", "Large grid", Square],
];

const kindOf = (voice: VoiceInfo) => (isCustomVoice(voice) ? "Custom voice" : "Reference voice");

/** Organises the library: characters and styles, ratings, tags, thumbnails, and ZIP backups. */
export function VoiceLibraryManager(props: VoiceLibraryManagerProps) {
  const { voices, onRefresh } = props;
  const [engineCharacters, setEngineCharacters] = useState<string[]>([]);
  const [character, setCharacter] = useState(ALL_VOICES);
  const [search, setSearch] = useState("");
  const [language, setLanguage] = useState(() => safeStorage.getItem(storageKeys.voiceManagerLanguage) ?? "English");
  const [gender, setGender] = useState(ALL);
  const [tag, setTag] = useState(ALL);
  const [style, setStyle] = useState(ALL);
  const [rating, setRating] = useState(0);
  const [sort, setSort] = useState<ManagerSort>("name");
  const [layout, setLayout] = useState<Layout>("medium");
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [newCharacterOpen, setNewCharacterOpen] = useState(false);

  const loadCharacters = async () => {
    try {
      const names = await localBackend.voiceCharacters();
      setEngineCharacters(names.filter((name): name is string => typeof name === "string"));
    } catch {
      setEngineCharacters([]);
    }
  };

  useEffect(() => {
    void loadCharacters();
  }, []);

  useEffect(() => {
    if (newCharacterOpen) return;
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && props.onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [newCharacterOpen, props]);

  const library = useMemo(() => libraryVoices(voices), [voices]);
  const characters = useMemo(() => managerCharacters(engineCharacters, library), [engineCharacters, library]);
  const languages = useMemo(() => managerLanguages(library, language), [library, language]);
  const styles = useMemo(() => distinctOptions(library, styleOf), [library]);
  const tagGroups = useMemo(() => groupVoiceTags(library), [library]);
  const list = useMemo(
    () => managerList(library, { character, search, language, gender, tag, style, rating, sort }),
    [library, character, search, language, gender, tag, style, rating, sort],
  );
  const counts = useMemo(() => {
    const byCharacter = new Map<string, number>();
    for (const voice of library) byCharacter.set(characterOf(voice), (byCharacter.get(characterOf(voice)) ?? 0) + 1);
    return byCharacter;
  }, [library]);
  const characterStyles = useMemo(
    () => [...new Set(library.filter((voice) => characterOf(voice) === character).map(styleOf))].sort((a, b) => a.localeCompare(b)),
    [library, character],
  );
  const selected = selectedKey ? library.find((voice) => libraryKeyOf(voice) === selectedKey) ?? null : null;

  const chooseLanguage = (value: string) => {
    setLanguage(value);
    safeStorage.setItem(storageKeys.voiceManagerLanguage, value);
  };

  const run = async (work: () => Promise<string | void>) => {
    setBusy(true);
    setMessage(null);
    try {
      const done = await work();
      if (done) setMessage({ text: done, error: false });
    } catch (error) {
      setMessage({ text: errorMessage(error), error: true });
    } finally {
      setBusy(false);
    }
  };

  const patch = (fields: Record<string, unknown>) => {
    const key = selected ? textOf(selected.library_key) : "";
    if (!key) return;
    void run(async () => {
      await localBackend.updateVoiceLibrary(key, fields);
      await onRefresh();
    });
  };

  const importBackup = async () => {
    const path = await chooseVoiceBackupFile();
    if (!path) return;
    await run(async () => {
      const imported = await localBackend.importVoiceBackup(path);
      await onRefresh();
      await loadCharacters();
      return `Restored ${countOf(imported, "saved voice")} and library metadata.`;
    });
  };

  const exportBackup = async () => {
    const path = await chooseVoiceBackupSavePath();
    if (!path) return;
    await run(async () => {
      const answer = await localBackend.exportVoiceBackup(path);
      return `Exported ${countOf(answer.voice_count, "saved voice")} and library metadata to ${answer.path}.`;
    });
  };

  return (
    <div className="voice-manager" role="dialog" aria-modal="true" aria-label="Voice Manager">
      <header className="vp-header">
        <div>
          <h2>Voice Manager</h2>
          <p>Organize character performances and find the right take.</p>
        </div>
        <span className="vp-spacer" />
        <GlassButton disabled={busy} onClick={() => void importBackup()}>
          <Upload size={14} /> Import ZIP
        </GlassButton>
        <GlassButton disabled={busy} onClick={() => void exportBackup()}>
          <Download size={14} /> Export Library
        </GlassButton>
        <GlassButton onClick={props.onBack}>
          <ArrowLeft size={14} /> Voice picker
        </GlassButton>
        <button type="button" className="modal-close" aria-label="Close Voice Manager" onClick={props.onClose}>
          <X size={16} />
        </button>
      </header>

      <LibraryNotice text={props.libraryNotice ?? null} />

      {message?.error ? (
        <ErrorNotice className="vm-error" title="Voice library action failed" error={message.text} onDismiss={() => setMessage(null)} />
      ) : message ? (
        <div className="vm-status" role="status">
          <span>{message.text}</span>
          <button type="button" aria-label="Dismiss message" onClick={() => setMessage(null)}>
            <X size={14} />
          </button>
        </div>
      ) : null}

      <div className="vm-body">
        <nav className="vm-characters" aria-label="Characters">
          <h4>CHARACTERS</h4>
          <button type="button" className={`vm-character${character === ALL_VOICES ? " is-active" : ""}`} onClick={() => setCharacter(ALL_VOICES)}>
            <span>{ALL_VOICES}</span>
            <small>{library.length}</small>
          </button>
          <button type="button" className="vm-character vm-new-character" onClick={() => setNewCharacterOpen(true)}>
            <Plus size={13} /> New Character
          </button>
          {characters.map((name) => (
            <div key={name}>
              <button
                type="button"
                className={`vm-character${character === name ? " is-active" : ""}`}
                onClick={() => {
                  setCharacter(name);
                  setStyle(ALL);
                }}
              >
                <span>{name}</span>
                <small>{counts.get(name) ?? 0}</small>
              </button>
              {character === name
                ? characterStyles.map((value) => (
                    <button
                      key={value}
                      type="button"
                      className={`vm-style${style === value ? " is-active" : ""}`}
                      onClick={() => setStyle(value)}
                    >
                      {value}
                    </button>
                  ))
                : null}
            </div>
          ))}
          <p className="vm-legend">Character / style / voice</p>
        </nav>

        <section className="vm-main">
          <div className="vp-toolbar">
            <label className="vp-search">
              <Search size={14} />
              <input
                value={search}
                placeholder="Search voices, characters, languages, tags"
                aria-label="Search voices, characters, languages, tags"
                onChange={(event) => setSearch(event.target.value)}
              />
            </label>
            <select aria-label="Sort" value={sort} onChange={(event) => setSort(event.target.value as ManagerSort)}>
              {SORTS.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
            <div className="vp-layout" role="group" aria-label="Layout">
              {LAYOUTS.map(([value, label, Icon]) => (
                <button key={value} type="button" aria-label={label} title={label} aria-pressed={layout === value} onClick={() => setLayout(value)}>
                  <Icon size={14} />
                </button>
              ))}
            </div>
          </div>
          <div className="vp-toolbar vp-toolbar-second">
            <FilterSelect label="Language" value={language} values={languages} onChange={chooseLanguage} />
            <FilterSelect label="Gender" value={gender} values={[ALL, "Male", "Female"]} onChange={setGender} />
            <TagFilterDropdown groups={tagGroups} value={tag} onChange={setTag} />
            <FilterSelect label="Style" value={style} values={styles} onChange={setStyle} />
            <RatingFilter value={rating} onChange={setRating} />
            <span className="vp-spacer" />
            <span className="vm-count">{list.length === 1 ? "1 voice" : `${list.length} voices`}</span>
          </div>

          <div className={`vm-cards is-${layout}`}>
            {list.length === 0 ? <p className="vp-empty">No matching voices. Try clearing a filter.</p> : null}
            {list.map((voice) => {
              const key = libraryKeyOf(voice);
              const playing = props.playingPreviewKey === props.previewKey(voice);
              const tags = displayVoiceTags(voice).slice(0, 3);
              return (
                <div
                  key={key}
                  role="button"
                  tabIndex={0}
                  className={`vm-card ${voiceToneClass(voice)}${key === selectedKey ? " is-active" : ""}`}
                  onClick={() => setSelectedKey(key)}
                  onKeyDown={(event) => event.key === "Enter" && event.target === event.currentTarget && setSelectedKey(key)}
                >
                  <VoiceAvatar voice={voice} className="vm-card-avatar" throttle fallback={isCustomVoice(voice) ? "★" : undefined} />
                  <div className="vm-card-text">
                    <strong>{voiceName(voice)}</strong>
                    <span>
                      {characterOf(voice)} / {styleOf(voice)}
                    </span>
                    <small>{[textOf(voice.language), textOf(voice.gender) || "Voice", kindOf(voice)].join(" · ")}</small>
                    {tags.length ? <small className="vm-card-tags">{tags.join(" · ")}</small> : null}
                    {voiceRating(voice) ? <Stars rating={voiceRating(voice)} /> : <small className="vm-unrated">Not rated</small>}
                  </div>
                  <button
                    type="button"
                    className="vp-preview"
                    aria-label={playing ? "Pause preview" : "Preview"}
                    onClick={(event) => {
                      event.stopPropagation();
                      if (playing) props.onPausePreview();
                      else props.onPreview(voice);
                    }}
                  >
                    {playing ? <Pause size={13} /> : <Play size={13} />}
                  </button>
                </div>
              );
            })}
          </div>
        </section>

        {selected ? (
          <VoiceInspector
            voice={selected}
            voices={voices}
            characters={characters}
            busy={busy}
            onPatch={patch}
            onClose={() => setSelectedKey(null)}
          />
        ) : null}
      </div>

      {newCharacterOpen ? (
        <NewCharacterDialog
          existing={characters}
          onCreated={(names, created) => {
            setEngineCharacters(names);
            setCharacter(names.find((name) => name.toLowerCase() === created.toLowerCase()) ?? created);
            setStyle(ALL);
            setNewCharacterOpen(false);
          }}
          onClose={() => setNewCharacterOpen(false)}
        />
      ) : null}
    </div>
  );
}

interface VoiceInspectorProps {
  voice: VoiceInfo;
  voices: readonly VoiceInfo[];
  characters: readonly string[];
  busy: boolean;
  onPatch: (fields: Record<string, unknown>) => void;
  onClose: () => void;
}

function VoiceInspector({ voice, voices, characters, busy, onPatch, onClose }: VoiceInspectorProps) {
  const name = voiceName(voice);
  const style = textOf(voice.style);
  const customTags = stringList(voice.custom_tags).join(", ");
  const [nameField, setNameField] = useState(name);
  const [styleField, setStyleField] = useState(style);
  const [tagsField, setTagsField] = useState(customTags);

  useEffect(() => {
    setNameField(name);
    setStyleField(style);
    setTagsField(customTags);
  }, [voice.id, voice.engine, name, style, customTags]);

  const rating = voiceRating(voice);
  const models = cloningModelsOf(voice, voices);
  const chooseThumbnail = async () => {
    const path = await chooseCoverImage();
    if (path) onPatch({ thumbnail_source_path: path });
  };

  return (
    <aside className="vm-inspector" aria-label="Voice details">
      <header>
        <VoiceAvatar voice={voice} className={`vm-inspector-avatar ${voiceToneClass(voice)}`} fallback={isCustomVoice(voice) ? "★" : undefined} />
        <div>
          <strong>{name}</strong>
          <small>{kindOf(voice)}</small>
        </div>
        <button type="button" className="modal-close" aria-label="Close details" onClick={onClose}>
          <X size={15} />
        </button>
      </header>
      <div className="vm-inspector-row">
        <GlassButton disabled={busy} onClick={() => void chooseThumbnail()}>
          <ImagePlus size={13} /> Change thumbnail
        </GlassButton>
        <GlassButton disabled={busy} onClick={() => onPatch({ remove_thumbnail: true })}>
          Use original thumbnail
        </GlassButton>
      </div>
      <label className="vm-field">
        <span>Voice name</span>
        <input
          value={nameField}
          disabled={busy}
          onChange={(event) => setNameField(event.target.value)}
          onBlur={() => {
            const next = nameField.trim();
            if (next && next !== name) onPatch({ name: next });
          }}
        />
      </label>
      <label className="vm-field">
        <span>Character</span>
        <select
          value={characterOf(voice)}
          disabled={busy}
          onChange={(event) => onPatch({ character: event.target.value === UNASSIGNED ? "" : event.target.value })}
        >
          {[UNASSIGNED, ...characters.filter((candidate) => candidate !== UNASSIGNED)].map((candidate) => (
            <option key={candidate}>{candidate}</option>
          ))}
        </select>
      </label>
      <label className="vm-field">
        <span>Style</span>
        <input
          value={styleField}
          disabled={busy}
          placeholder="Normal"
          onChange={(event) => setStyleField(event.target.value)}
          onBlur={() => {
            if (styleField !== style) onPatch({ style: styleField });
          }}
        />
      </label>
      <div className="vm-field">
        <span>Rating</span>
        <div className="vm-rating">
          {[1, 2, 3, 4, 5].map((star) => (
            <button
              key={star}
              type="button"
              disabled={busy}
              className={star <= rating ? "is-on" : ""}
              aria-label={`Rate ${countOf(star, "star")}`}
              onClick={() => onPatch({ rating: nextRating(rating, star) })}
            >
              ★
            </button>
          ))}
        </div>
      </div>
      <label className="vm-field">
        <span>Custom tags · up to 5</span>
        <div className="vm-inspector-row">
          <input value={tagsField} placeholder="Hero, Calm, Narrator" disabled={busy} onChange={(event) => setTagsField(event.target.value)} />
          <GlassButton disabled={busy} onClick={() => onPatch({ custom_tags: parseCustomTags(tagsField) })}>
            Apply tags
          </GlassButton>
        </div>
        <small>Separate tags with commas</small>
      </label>
      <dl className="vm-facts">
        <dt>Language</dt>
        <dd>{textOf(voice.language)}</dd>
        <dt>Gender</dt>
        <dd>{textOf(voice.gender) || "Unknown"}</dd>
        <dt>{models.length ? "Cloning models" : "No compatible cloning model found"}</dt>
        <dd>{models.join(", ")}</dd>
      </dl>
    </aside>
  );
}
