"""The voice library: saved voices (clones and designed voices) and what the user keeps about every voice.

Layout under the voice folder (`QUENARI_VOICE_STORAGE_ROOT`), written by the engine only:

  library/library.json                 characters, and per library key the name given, character,
                                       style, rating, custom tags and thumbnail
  library/voices/<id>/voice.json       a saved voice: name, language, gender, tags, reference text,
                                       its measure (no pitch for a whisper) and the espeak-ng settings
                                       fitted to it
  library/voices/<id>/reference.wav    the recording it was made from (24 kHz mono): its preview
  library/thumbnails/<hash>.<ext>      thumbnails chosen for voices

A library key names one voice across engines: "<engine>:<voice id>" for a
catalogue voice; a saved voice's id for the saved voice, which the voice list
offers as a `chatterbox` voice and again for every other engine that clones
and speaks its language, all under that key. Files are written under a
temporary name and renamed into place; one lock orders every change. Nothing
from a request becomes a path: keys and ids are looked up among the catalogue
and the saved voices, and thumbnails are named by a hash of their key.

A library.json that cannot be read is moved aside (library.json.damaged-<time>)
and the library starts empty; the voice list then carries a notice naming the
copy. When it cannot be moved aside either, nothing writes library.json (which
would lose what it holds): changes to the library are refused with that notice,
and every later read tries again to read it or move it aside.
"""

from __future__ import annotations

import errno
import hashlib
import json
import logging
import os
import re
import shutil
import stat
import threading
import time
import uuid
import wave
from dataclasses import dataclass
from pathlib import Path
from typing import Any
from urllib.parse import quote

from ..models.layout import real_folder, write_text_replacing
from ..speech.catalogue import ENGINES, Engine, Voice, resolve_language
from .images import IMAGE_TYPES

log = logging.getLogger("quenari_backend.voices")

LIBRARY_FOLDER = "library"
LIBRARY_FILE = "library.json"
VOICES_FOLDER = "voices"
THUMBNAILS_FOLDER = "thumbnails"
VOICE_FILE = "voice.json"
REFERENCE_FILE = "reference.wav"
RESTORE_PREFIX = ".restore-"  # stage folders of restores, beside the library
REPLACED_FOLDER = "replaced"
HOME_ENGINE = "chatterbox"  # saved voices are this engine's voices; the others that clone share them
REFERENCE_RATE = 24000

MAX_NAME_CHARS = 100
MAX_LANGUAGE_CHARS = 40
MAX_TAG_CHARS = 60
MAX_TAGS = 20
MAX_CUSTOM_TAGS = 5
MAX_REFERENCE_TEXT_CHARS = 5000
MAX_RATING = 5
CLONE_TAG, DESIGN_TAG = "Voice Clone", "Voice Design"

_SAVED_ID = re.compile(r"^voice_[0-9a-f]{24}$")
_VARIANT = re.compile(r"^[A-Za-z0-9_-]{1,32}$")
THUMBNAIL_NAME = re.compile(r"^[0-9a-f]{32}\.(png|jpg|webp)$")
GENDERS = {"female": "Female", "male": "Male", "": ""}


class InvalidVoice(ValueError):
    """A change or a saved voice the library refuses; the message names what is wrong."""


class VoiceMissing(LookupError):
    """No voice has this id or library key."""


class LibraryUnwritable(RuntimeError):
    """library.json could not be read nor moved aside: writing it would lose what it holds."""


@dataclass(frozen=True)
class Thumbnail:
    path: Path
    content_type: str


def new_voice_id() -> str:
    return f"voice_{uuid.uuid4().hex[:24]}"


def valid_saved_id(value: str) -> bool:
    return bool(_SAVED_ID.match(value))


def thumbnail_name(key: str, extension: str) -> str:
    return f"{hashlib.sha256(key.encode('utf-8')).hexdigest()[:32]}.{extension}"


# --- checked values ----------------------------------------------------------------


def text_field(body: dict, name: str, limit: int, required: bool = False) -> str | None:
    """A trimmed text field (None when absent); too long, not text or a required one blank is refused."""
    value = body.get(name)
    if value is None:
        if required:
            raise InvalidVoice(f"Field '{name}' is required.")
        return None
    if not isinstance(value, str):
        raise InvalidVoice(f"Field '{name}' must be a string.")
    value = " ".join(value.split())
    if required and not value:
        raise InvalidVoice(f"Field '{name}' must not be empty.")
    if len(value) > limit:
        raise InvalidVoice(f"Field '{name}' is too long (at most {limit} characters).")
    return value


def tag_list(body: dict, name: str, most: int) -> list[str] | None:
    """Trimmed, non-empty tags without repeats (ignoring case); None when absent."""
    value = body.get(name)
    if value is None:
        return None
    if not isinstance(value, list) or not all(isinstance(item, str) for item in value):
        raise InvalidVoice(f"Field '{name}' must be a list of texts.")
    tags: list[str] = []
    for item in value:
        tag = " ".join(item.split())
        if not tag or tag.casefold() in (known.casefold() for known in tags):
            continue
        if len(tag) > MAX_TAG_CHARS:
            raise InvalidVoice(f"A tag in '{name}' is too long (at most {MAX_TAG_CHARS} characters).")
        tags.append(tag)
    if len(tags) > most:
        raise InvalidVoice(f"Field '{name}' holds more than {most} tags.")
    return tags


def gender_field(body: dict) -> str | None:
    value = text_field(body, "gender", 20)
    if value is None:
        return None
    if value.lower() not in GENDERS:
        raise InvalidVoice("Field 'gender' must be male or female.")
    return GENDERS[value.lower()]


def _number(data: dict, name: str, low: float, high: float) -> float:
    value = data.get(name)
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not low <= value <= high:
        raise InvalidVoice(f"'{name}' must be a number from {low:g} to {high:g}.")
    return float(value)


def checked_voice(data: Any) -> dict:
    """A saved voice's record (voice.json) with every field checked; raises InvalidVoice."""
    if not isinstance(data, dict):
        raise InvalidVoice("a saved voice must be a JSON object")
    voice_id = data.get("id")
    if not isinstance(voice_id, str) or not valid_saved_id(voice_id):
        raise InvalidVoice("a saved voice has no valid id")
    profile = data.get("profile")
    if not isinstance(profile, dict) or not isinstance(profile.get("variant"), str) or not _VARIANT.match(
            profile["variant"]):
        raise InvalidVoice(f"saved voice {voice_id} has no valid voice settings")
    created = data.get("created_at")
    return {
        "id": voice_id,
        "name": text_field(data, "name", MAX_NAME_CHARS, required=True),
        "language": text_field(data, "language", MAX_LANGUAGE_CHARS) or "auto",
        "gender": gender_field({"gender": data.get("gender") or ""}),
        "tags": with_origin_tag(tag_list(data, "tags", MAX_TAGS) or []),
        "reference_text": text_field(data, "reference_text", MAX_REFERENCE_TEXT_CHARS) or "",
        "created_at": created if isinstance(created, str) and len(created) <= 40 else "",
        "profile": {
            "pitch_hz": None if profile.get("pitch_hz") is None else _number(profile, "pitch_hz", 40, 1000),
            "speech_seconds": _number(profile, "speech_seconds", 0, 600),
            "level_db": _number(profile, "level_db", -120, 0),
            "variant": profile["variant"],
            "pitch": round(_number(profile, "pitch", 0, 99)),
            "wpm": round(_number(profile, "wpm", 80, 450)),
            "range": round(_number(profile, "range", 0, 100)),
            "shift": _number(profile, "shift", 0.25, 4.0),
        },
    }


def checked_library(data: Any) -> dict:
    """library.json with unusable parts dropped: characters and entries whose values are well formed."""
    data = data if isinstance(data, dict) else {}
    characters = []
    for name in data.get("characters") or []:
        if isinstance(name, str) and 0 < len(name.strip()) <= MAX_NAME_CHARS and name.strip().casefold() not in (
                known.casefold() for known in characters):
            characters.append(name.strip())
    entries = {}
    raw = data.get("entries")
    for key, entry in (raw.items() if isinstance(raw, dict) else ()):
        if not isinstance(key, str) or not isinstance(entry, dict):
            continue
        try:
            checked = {name: value for name, value in entry_changes(entry, allow_thumbnail_name=True).items()
                       if value is not None}
        except InvalidVoice:
            continue
        if checked:
            entries[key] = checked
    return {"characters": characters, "entries": entries}


def entry_changes(body: dict, allow_thumbnail_name: bool = False) -> dict:
    """The library fields a body sets (None: cleared)."""
    changes: dict[str, Any] = {}
    for name in ("name", "character", "style"):
        value = text_field(body, name, MAX_NAME_CHARS)
        if value is not None:
            if name == "name" and not value:
                raise InvalidVoice("Field 'name' must not be empty.")
            changes[name] = value or None
    if "rating" in body:
        rating = body["rating"]
        if isinstance(rating, bool) or not isinstance(rating, int) or not 0 <= rating <= MAX_RATING:
            raise InvalidVoice(f"Field 'rating' must be a whole number from 0 to {MAX_RATING}.")
        changes["rating"] = rating or None
    tags = tag_list(body, "custom_tags", MAX_CUSTOM_TAGS)
    if tags is not None:
        changes["custom_tags"] = tags or None
    if allow_thumbnail_name and "thumbnail" in body:
        name = body["thumbnail"]
        if not isinstance(name, str) or not THUMBNAIL_NAME.match(name):
            raise InvalidVoice("invalid thumbnail name")
        changes["thumbnail"] = name
    return changes


def with_origin_tag(tags: list[str]) -> list[str]:
    """A saved voice's tags, marked "Voice Clone" unless they say how it was made."""
    if any(tag.casefold() in (CLONE_TAG.casefold(), DESIGN_TAG.casefold()) for tag in tags):
        return tags
    return merged_tags(tags, [CLONE_TAG])


def merged_tags(tags: list[str], extra: list[str]) -> list[str]:
    out = list(tags)
    for tag in extra:
        if tag.casefold() not in (known.casefold() for known in out):
            out.append(tag)
    return out


def speakable_language(language: str) -> str:
    """A language code the engines accept for a saved voice's own language ("en" when espeak-ng has none)."""
    try:
        found = resolve_language(language)
    except KeyError:
        found = None
    return found[0] if found else "en"


def engines_for(language: str) -> list[Engine]:
    """The engines that offer a saved voice: its own engine first, then every engine that clones and
    speaks its language."""
    try:
        found = resolve_language(language)
    except KeyError:
        found = None
    home = ENGINES[HOME_ENGINE]
    others = [engine for engine in ENGINES.values()
              if engine.clones and engine is not home and (found is None or found[0] in engine.languages)]
    return [home, *others]


# --- the library ---------------------------------------------------------------------


class VoiceLibrary:
    def __init__(self, voice_root: Path) -> None:
        self.root = voice_root / LIBRARY_FOLDER
        self.lock = threading.RLock()
        self._saved: dict[str, dict] | None = None
        self._library: dict | None = None
        # What the user is told about an unreadable library.json (None: nothing to tell); `_stuck` holds the
        # refusal while that file could not be moved aside.
        self._notice: str | None = None
        self._stuck: str | None = None

    # -- files (lock held) --

    def folder(self, *parts: str) -> Path:
        """A folder of the library, created (refusing a link in the way)."""
        return real_folder(self.root.parent, self.root.joinpath(*parts))

    def voice_folder(self, voice_id: str) -> Path:
        if not valid_saved_id(voice_id):
            raise VoiceMissing(voice_id)
        return self.root / VOICES_FOLDER / voice_id

    def _read_library(self) -> dict:
        if self._library is None or self._stuck is not None:
            self._library = checked_library(self._load_library())
        return self._library

    def _load_library(self) -> Any:
        """library.json's content; an unreadable one is moved aside ({} then), or, when that fails, left
        where it is with writing refused until a later read can read it or move it aside."""
        path = self.root / LIBRARY_FILE
        was_stuck, self._stuck = self._stuck is not None, None
        try:
            data = json.loads(path.read_text("utf-8"))
            if not isinstance(data, dict):
                raise ValueError("it does not hold a JSON object")
        except FileNotFoundError:
            data = {}
        except (OSError, ValueError) as error:
            try:
                copy = _keep_aside(path)
            except OSError as refusal:
                reason = refusal.strerror or str(refusal)
                if not was_stuck:
                    log.error("voice library %s cannot be read (%s) nor moved aside (%s); changes to the library "
                              "are refused", path, error, reason)
                self._stuck = self._notice = (
                    f"The voice library could not be read, and its file could not be set aside ({reason}). "
                    f"Changes to the voice library are refused until it can be, so that {path} is not written "
                    "over; move or repair that file.")
                return {}
            log.warning("voice library %s cannot be read (%s); it is kept as %s and a new one started", path, error,
                        copy)
            self._notice = (f"The voice library could not be read, so its characters, ratings, tags and thumbnails "
                            f"start empty. The unreadable file was kept as {copy}.")
            return {}
        if was_stuck:  # the user repaired or removed the file
            self._notice = None
        return data

    def _writable(self) -> None:
        """Raises LibraryUnwritable while library.json could not be read nor moved aside (lock held)."""
        self._read_library()
        if self._stuck is not None:
            raise LibraryUnwritable(self._stuck)

    def _write_library(self, data: dict) -> None:
        self._writable()
        write_text_replacing(self.folder(), LIBRARY_FILE, json.dumps(data, ensure_ascii=False, indent=1))
        self._library = data

    def _read_saved(self) -> dict[str, dict]:
        if self._saved is None:
            found: dict[str, dict] = {}
            voices = self.root / VOICES_FOLDER
            try:
                entries = sorted(os.scandir(voices), key=lambda entry: entry.name)
            except OSError:
                entries = []
            for entry in entries:
                if not valid_saved_id(entry.name) or not entry.is_dir(follow_symlinks=False):
                    continue
                try:
                    voice = checked_voice(json.loads(Path(entry.path, VOICE_FILE).read_text("utf-8")))
                except (OSError, ValueError) as error:
                    log.warning("saved voice %s is skipped: %s", entry.name, error)
                    continue
                if voice["id"] == entry.name:
                    found[voice["id"]] = voice
            self._saved = dict(sorted(found.items(), key=lambda item: (item[1]["created_at"], item[0])))
        return self._saved

    def remove_stale_restores(self) -> None:
        """Removes the stage folders a restore left when the engine stopped during it. One stopped while it
        swapped voices in keeps the voices it replaced (in its `replaced` folder), so it stays for the user."""
        try:
            entries = list(os.scandir(self.root.parent))
        except OSError:
            return
        for entry in entries:
            if entry.name.startswith(RESTORE_PREFIX) and entry.is_dir(follow_symlinks=False):
                if os.path.lexists(os.path.join(entry.path, REPLACED_FOLDER)):
                    log.warning("an interrupted voice restore kept replaced voices in %s", entry.path)
                else:
                    shutil.rmtree(entry.path, ignore_errors=True)

    def notice(self) -> str | None:
        """What the user should be told about the library file: it could not be read, and where its copy is
        or why changes are refused; None when all is well."""
        with self.lock:
            self._read_library()
            return self._notice

    def check_writable(self) -> None:
        """Raises LibraryUnwritable while changes to the library would write over an unreadable file."""
        with self.lock:
            self._writable()

    def forget(self) -> None:
        """Drops what was read, so the next read sees the files (after a restore)."""
        with self.lock:
            self._saved = None
            self._library = None

    # -- reading --

    def library(self) -> dict:
        with self.lock:
            return json.loads(json.dumps(self._read_library()))

    def saved_voices(self) -> list[dict]:
        with self.lock:
            return list(self._read_saved().values())

    def saved(self, voice_id: str) -> dict:
        with self.lock:
            voice = self._read_saved().get(voice_id)
        if voice is None:
            raise VoiceMissing(voice_id)
        return voice

    def reference(self, voice_id: str) -> Path:
        self.saved(voice_id)
        return self.voice_folder(voice_id) / REFERENCE_FILE

    def records(self) -> list[dict]:
        """Every voice as the voice list shows it: catalogue voices, then saved voices for each engine."""
        with self.lock:
            entries = self._read_library()["entries"]
            saved = list(self._read_saved().values())
            out = [self._catalogue_record(engine, voice, entries.get(f"{engine.id}:{voice.id}", {}))
                   for engine in ENGINES.values() for voice in engine.voices]
            for voice in saved:
                entry = entries.get(voice["id"], {})
                out.extend(self._saved_record(engine.id, voice, entry) for engine in engines_for(voice["language"]))
        return out

    def saved_record(self, voice_id: str) -> dict:
        voice = self.saved(voice_id)
        with self.lock:
            return self._saved_record(HOME_ENGINE, voice, self._read_library()["entries"].get(voice_id, {}))

    def speaking_voice(self, voice_id: str) -> Voice | None:
        """A saved voice as the engines speak it; None for an unknown id."""
        try:
            voice = self.saved(voice_id)
        except VoiceMissing:
            return None
        profile = voice["profile"]
        return Voice(
            id=voice["id"], name=voice["name"], gender=voice["gender"] or "Female",
            language=speakable_language(voice["language"]), variant=profile["variant"], pitch=profile["pitch"],
            tags=tuple(voice["tags"]), wpm=profile["wpm"], range=profile["range"], shift=profile["shift"],
            level_db=profile["level_db"],
        )

    def characters(self) -> list[str]:
        with self.lock:
            return sorted(self._read_library()["characters"], key=str.casefold)

    def thumbnail(self, key: str) -> Thumbnail | None:
        with self.lock:
            name = self._read_library()["entries"].get(key, {}).get("thumbnail")
        if not name:
            return None
        path = self.root / THUMBNAILS_FOLDER / name
        try:
            if not stat.S_ISREG(path.lstat().st_mode):
                return None
        except OSError:
            return None
        return Thumbnail(path, IMAGE_TYPES[name.rsplit(".", 1)[1]])

    def _catalogue_record(self, engine: Engine, voice: Voice, entry: dict) -> dict:
        key = f"{engine.id}:{voice.id}"
        record = voice.record(engine.id)
        record.update(self._entry_fields(key, entry, record["tags"]))
        record["name"] = entry.get("name") or voice.name
        record["preview_path"] = None
        return record

    def _saved_record(self, engine_id: str, voice: dict, entry: dict) -> dict:
        record = {
            "id": voice["id"],
            "engine": engine_id,
            "name": voice["name"],
            "language": voice["language"],
            "gender": voice["gender"] or None,
        }
        record.update(self._entry_fields(voice["id"], entry, voice["tags"]))
        record.update({
            "preview_path": str(self.voice_folder(voice["id"]) / REFERENCE_FILE),
            "reference_text": voice["reference_text"],
            "created_at": voice["created_at"],
        })
        return record

    def _entry_fields(self, key: str, entry: dict, tags: list[str]) -> dict:
        custom = entry.get("custom_tags") or []
        avatar = None
        if entry.get("thumbnail"):
            try:
                version = (self.root / THUMBNAILS_FOLDER / entry["thumbnail"]).lstat().st_mtime_ns
                avatar = f"/v1/voices/library/{quote(key, safe='')}/thumbnail?v={version}"
            except OSError:
                pass
        return {
            "tags": merged_tags(list(tags), custom),
            "custom_tags": custom,
            "library_key": key,
            "character": entry.get("character"),
            "style": entry.get("style"),
            "rating": entry.get("rating"),
            "avatar_url": avatar,
        }

    # -- changes --

    def add_character(self, name: str) -> list[str]:
        with self.lock:
            self._writable()
            data = self.library()
            if name.casefold() in (known.casefold() for known in data["characters"]):
                raise InvalidVoice("A character with this name already exists.")
            data["characters"].append(name)
            self._write_library(data)
            return self.characters()

    def known_key(self, key: str) -> bool:
        if ":" in key:
            engine_id, _, voice_id = key.partition(":")
            engine = ENGINES.get(engine_id)
            return engine is not None and engine.voice(voice_id) is not None
        with self.lock:
            return key in self._read_saved()

    def update_entry(self, key: str, changes: dict, thumbnail: tuple[bytes, str] | None = None,
                     remove_thumbnail: bool = False) -> None:
        """Applies a library patch to the voice with this key; a saved voice's name is its own."""
        with self.lock:
            if not self.known_key(key):
                raise VoiceMissing(key)
            self._writable()
            data = self.library()
            entry = data["entries"].setdefault(key, {})
            if "name" in changes and ":" not in key:
                self._change_saved(key, {"name": changes.pop("name")})
            old_thumbnail = entry.get("thumbnail")
            if remove_thumbnail:
                entry.pop("thumbnail", None)
            if thumbnail is not None:
                content, extension = thumbnail
                name = thumbnail_name(key, extension)
                _write_bytes(self.folder(THUMBNAILS_FOLDER), name, content)
                entry["thumbnail"] = name
            for field, value in changes.items():
                if value is None:
                    entry.pop(field, None)
                else:
                    entry[field] = value
            if not entry:
                del data["entries"][key]
            self._write_library(data)
            if old_thumbnail and old_thumbnail != entry.get("thumbnail"):
                (self.root / THUMBNAILS_FOLDER / old_thumbnail).unlink(missing_ok=True)

    def create(self, voice: dict, reference: bytes) -> dict:
        """Stores a new saved voice (voice.json as `checked_voice` reads it) with its reference recording
        (16-bit mono PCM at REFERENCE_RATE)."""
        voice = checked_voice(voice)
        with self.lock:
            folder = self.folder(VOICES_FOLDER, voice["id"])
            write_wav(folder / REFERENCE_FILE, reference, REFERENCE_RATE)
            write_text_replacing(folder, VOICE_FILE, json.dumps(voice, ensure_ascii=False, indent=1))
            self._read_saved()[voice["id"]] = voice
        return self.saved_record(voice["id"])

    def update_saved(self, voice_id: str, changes: dict) -> dict:
        with self.lock:
            self._change_saved(voice_id, changes)
        return self.saved_record(voice_id)

    def _change_saved(self, voice_id: str, changes: dict) -> None:
        voice = dict(self.saved(voice_id))
        voice.update({name: value for name, value in changes.items() if value is not None})
        voice = checked_voice(voice)
        write_text_replacing(self.folder(VOICES_FOLDER, voice_id), VOICE_FILE,
                             json.dumps(voice, ensure_ascii=False, indent=1))
        self._read_saved()[voice_id] = voice

    def delete_saved(self, voice_id: str) -> None:
        with self.lock:
            self.saved(voice_id)
            self._writable()
            folder = self.voice_folder(voice_id)
            if folder.is_dir() and not folder.is_symlink():
                shutil.rmtree(folder)
            self._read_saved().pop(voice_id, None)
            data = self.library()
            entry = data["entries"].pop(voice_id, None)
            self._write_library(data)
            if entry and entry.get("thumbnail"):
                (self.root / THUMBNAILS_FOLDER / entry["thumbnail"]).unlink(missing_ok=True)


def write_wav(path: Path, frames: bytes, rate: int) -> None:
    """Writes 16-bit mono PCM as a WAV file under a temporary name, then renames it into place."""
    partial = path.with_name(f".{path.name}.{uuid.uuid4().hex[:8]}.part")
    try:
        with wave.open(str(partial), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(rate)
            out.writeframes(frames)
        os.replace(partial, path)
    finally:
        partial.unlink(missing_ok=True)


def _write_bytes(folder: Path, name: str, content: bytes) -> None:
    partial = folder / f".{name}.{uuid.uuid4().hex[:8]}.part"
    try:
        with open(partial, "xb") as out:
            out.write(content)
        os.replace(partial, folder / name)
    finally:
        partial.unlink(missing_ok=True)


def _keep_aside(path: Path) -> Path:
    """Moves an unreadable file to a new name beside it (never over an earlier copy); answers that name.
    Raises OSError when it cannot be moved."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    for number in range(1, 1000):
        copy = path.with_name(f"{path.name}.damaged-{stamp}" + (f"-{number}" if number > 1 else ""))
        if not os.path.lexists(copy):
            os.rename(path, copy)
            return copy
    raise FileExistsError(errno.EEXIST, "too many copies of the damaged file", str(path))
