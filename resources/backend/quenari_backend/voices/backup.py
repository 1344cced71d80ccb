"""Portable backups of the voice library: one ZIP file with every saved voice and the library's metadata.

A backup holds:

  quenari-voice-backup.json        format, characters and the entries of library.json
  voices/<id>/voice.json           each saved voice ...
  voices/<id>/reference.wav        ... with its recording
  thumbnails/<hash>.<ext>          the thumbnails the entries name

Export writes the ZIP under a temporary name beside the chosen file, then
renames it into place. The chosen file must end in .zip and lie in the data
root, the home folder or a mount folder; a link or a folder there is not
replaced.

Restore reads the ZIP as untrusted. Every entry name is checked component by
component: an absolute name, a drive, a backslash, "." or "..", an empty
component, a link or another special file, or an encrypted entry refuses the
whole backup, as do more than MAX_ENTRIES entries and entries larger than
their kind allows. Everything is then read into a stage folder beside the
library and checked (each voice's JSON, its recording as a WAV file, each
thumbnail as an image of its extension); only when all of it is good is it
swapped in, voice by voice, with every replaced voice kept until the swap is
done and put back should it fail. A broken or hostile backup changes nothing.
Saved voices of the backup replace voices with the same id; library entries
of the backup replace those of the same key; characters are joined.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import stat
import uuid
import wave
import zipfile
from datetime import datetime, timezone
from io import BytesIO
from pathlib import Path

from ..models.layout import write_text_replacing
from .images import MAX_IMAGE_BYTES, image_kind
from .library import (
    LIBRARY_FILE,
    REFERENCE_FILE,
    REPLACED_FOLDER,
    RESTORE_PREFIX,
    THUMBNAIL_NAME,
    THUMBNAILS_FOLDER,
    VOICE_FILE,
    VOICES_FOLDER,
    InvalidVoice,
    LibraryUnwritable,
    VoiceLibrary,
    checked_library,
    checked_voice,
    thumbnail_name,
    valid_saved_id,
)

MANIFEST = "quenari-voice-backup.json"
FORMAT = 1
MAX_PATH_CHARS = 4096
MAX_ENTRIES = 20_000
MAX_BACKUP_BYTES = 8 * 1024**3
LIMITS = {"manifest": 16 * 1024**2, "voice": 64 * 1024, "reference": 24 * 1024**2, "thumbnail": MAX_IMAGE_BYTES}
MAX_TOTAL_BYTES = 4 * 1024**3
MIN_RATE, MAX_RATE = 8000, 96000
MAX_REFERENCE_SECONDS = 120
ZIP_MAGIC = (b"PK\x03\x04", b"PK\x05\x06")
_VOICE_ENTRY = re.compile(r"^voices/([^/]+)/(voice\.json|reference\.wav)$")
_THUMBNAIL_ENTRY = re.compile(r"^thumbnails/([^/]+)$")
_DRIVE = re.compile(r"^[A-Za-z]:")


class BackupRefused(ValueError):
    """A backup file that cannot be written or restored; the message says why and nothing was changed."""


# --- export ------------------------------------------------------------------------------


def export_path(value: object, places_check) -> Path:
    """The file a backup is written to; raises BackupRefused."""
    if not isinstance(value, str) or not value.strip():
        raise BackupRefused("Field 'path' must name the backup file to write.")
    text = value.strip()
    if "\x00" in text or len(text) > MAX_PATH_CHARS or not os.path.isabs(text):
        raise BackupRefused("Field 'path' must be an absolute path.")
    path = Path(os.path.normpath(text))
    if path.suffix.lower() != ".zip":
        raise BackupRefused(f"{path.name} is not a ZIP file name (it must end in .zip).")
    folder = Path(os.path.realpath(path.parent))
    if not folder.is_dir():
        raise BackupRefused(f"The folder {path.parent} does not exist.")
    if not places_check(folder):
        raise BackupRefused("Save the backup inside your home folder, the Quenari data folder or a mounted drive.")
    target = folder / path.name
    try:
        info = target.lstat()
    except FileNotFoundError:
        return target
    if not stat.S_ISREG(info.st_mode):
        raise BackupRefused(f"{path.name} exists and is not a file; choose another name.")
    return target


def export_backup(library: VoiceLibrary, target: Path) -> int:
    """Writes the backup to `target` (checked by export_path); answers how many saved voices it holds."""
    partial = target.with_name(f".{target.name}.{uuid.uuid4().hex[:8]}.part")
    with library.lock:
        data = library.library()
        voices = library.saved_voices()
        try:
            handle = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
            with os.fdopen(handle, "wb") as raw, zipfile.ZipFile(raw, "w", zipfile.ZIP_DEFLATED) as archive:
                manifest = {"format": FORMAT, "exported_at": datetime.now(timezone.utc).isoformat(timespec="seconds"),
                            "characters": data["characters"], "entries": data["entries"],
                            "voices": [voice["id"] for voice in voices]}
                archive.writestr(MANIFEST, json.dumps(manifest, ensure_ascii=False, indent=1))
                for voice in voices:
                    folder = library.voice_folder(voice["id"])
                    archive.writestr(f"{VOICES_FOLDER}/{voice['id']}/{VOICE_FILE}",
                                     json.dumps(voice, ensure_ascii=False, indent=1))
                    archive.write(folder / REFERENCE_FILE, f"{VOICES_FOLDER}/{voice['id']}/{REFERENCE_FILE}",
                                  zipfile.ZIP_STORED)
                for entry in data["entries"].values():
                    thumbnail = library.root / THUMBNAILS_FOLDER / entry.get("thumbnail", "")
                    if entry.get("thumbnail") and thumbnail.is_file() and not thumbnail.is_symlink():
                        archive.write(thumbnail, f"{THUMBNAILS_FOLDER}/{entry['thumbnail']}", zipfile.ZIP_STORED)
            os.replace(partial, target)
        except OSError as error:
            raise BackupRefused(f"The backup could not be written: {error.strerror or error}") from None
        finally:
            partial.unlink(missing_ok=True)
    return len(voices)


# --- restore -----------------------------------------------------------------------------


def backup_file(value: object) -> Path:
    """The ZIP file a restore reads; raises BackupRefused."""
    if not isinstance(value, str) or not value.strip():
        raise BackupRefused("Field 'path' must name a backup file.")
    text = value.strip()
    if "\x00" in text or len(text) > MAX_PATH_CHARS or not os.path.isabs(text):
        raise BackupRefused("Field 'path' must be an absolute path to a backup file.")
    name = Path(text).name
    path = Path(os.path.realpath(text))
    if path.suffix.lower() != ".zip":
        raise BackupRefused(f"{name} is not a ZIP file.")
    try:
        info = os.stat(path)
        if not stat.S_ISREG(info.st_mode):
            raise BackupRefused(f"{name} is not a file.")
        if info.st_size > MAX_BACKUP_BYTES:
            raise BackupRefused(f"{name} is too large for a voice backup.")
        with open(path, "rb") as handle:
            head = handle.read(4)
    except FileNotFoundError:
        raise BackupRefused(f"{name} was not found.") from None
    except OSError as error:
        raise BackupRefused(f"{name} cannot be read: {error.strerror or error}.") from None
    if head not in ZIP_MAGIC:
        raise BackupRefused(f"{name} is not a ZIP file.")
    return path


def entry_parts(info: zipfile.ZipInfo) -> list[str]:
    """The entry's name components; raises BackupRefused for a name or kind that would leave the folder."""
    name = info.filename
    shown = name[:120]
    if "\x00" in name or "\\" in name or name.startswith("/") or _DRIVE.match(name):
        raise BackupRefused(f"The backup holds an entry outside the voice folder: {shown}")
    parts = name[:-1].split("/") if info.is_dir() else name.split("/")
    if any(part in ("", ".", "..") for part in parts):
        raise BackupRefused(f"The backup holds an entry outside the voice folder: {shown}")
    kind = stat.S_IFMT(info.external_attr >> 16)
    if kind not in (0, stat.S_IFREG, stat.S_IFDIR):
        raise BackupRefused(f"The backup holds a link or special file: {shown}")
    if info.flag_bits & 0x1:
        raise BackupRefused(f"The backup holds an encrypted entry: {shown}")
    return parts


def _read(archive: zipfile.ZipFile, info: zipfile.ZipInfo, limit: int) -> bytes:
    if info.file_size > limit:
        raise BackupRefused(f"{info.filename[:120]} is larger than a voice backup allows.")
    with archive.open(info) as source:
        content = source.read(limit + 1)
    if len(content) > limit:
        raise BackupRefused(f"{info.filename[:120]} is larger than a voice backup allows.")
    return content


def _check_reference(content: bytes, voice_id: str) -> None:
    try:
        with wave.open(BytesIO(content)) as clip:
            good = (clip.getnchannels() == 1 and clip.getsampwidth() == 2
                    and MIN_RATE <= clip.getframerate() <= MAX_RATE
                    and 0 < clip.getnframes() <= MAX_REFERENCE_SECONDS * clip.getframerate()
                    and len(clip.readframes(clip.getnframes())) == clip.getnframes() * 2)
    except (wave.Error, EOFError):
        good = False
    if not good:
        raise BackupRefused(f"The recording of saved voice {voice_id} in the backup is damaged.")


def _stage(archive: zipfile.ZipFile, stage: Path) -> tuple[dict, list[str], set[str]]:
    """Reads and checks the whole backup into `stage`; answers (its library data, voice ids, thumbnails)."""
    infos = archive.infolist()
    if len(infos) > MAX_ENTRIES:
        raise BackupRefused("The backup holds too many entries.")
    seen: set[str] = set()
    manifest = None
    voices: dict[str, dict[str, bytes]] = {}
    thumbnails: set[str] = set()
    total = 0
    for info in infos:
        parts = entry_parts(info)
        if info.filename in seen:
            raise BackupRefused(f"The backup holds {info.filename[:120]} twice.")
        seen.add(info.filename)
        total += info.file_size
        if total > MAX_TOTAL_BYTES:
            raise BackupRefused("The backup is larger than a voice backup allows.")
        if info.is_dir():
            continue
        name = "/".join(parts)
        voice_match, thumbnail_match = _VOICE_ENTRY.match(name), _THUMBNAIL_ENTRY.match(name)
        if name == MANIFEST:
            manifest = _read(archive, info, LIMITS["manifest"])
        elif voice_match:
            voice_id, file = voice_match.groups()
            if not valid_saved_id(voice_id):
                raise BackupRefused(f"The backup holds a saved voice with an invalid id: {voice_id[:60]}")
            kind = "voice" if file == VOICE_FILE else "reference"
            voices.setdefault(voice_id, {})[file] = _read(archive, info, LIMITS[kind])
        elif thumbnail_match:
            file = thumbnail_match.group(1)
            content = _read(archive, info, LIMITS["thumbnail"])
            if not THUMBNAIL_NAME.match(file) or image_kind(content[:16]) != file.rsplit(".", 1)[1]:
                raise BackupRefused(f"The thumbnail {file[:60]} in the backup is not a valid image.")
            _write_new(stage / THUMBNAILS_FOLDER, file, content)
            thumbnails.add(file)
    if manifest is None:
        raise BackupRefused("This ZIP file is not a Quenari voice backup.")
    try:
        data = json.loads(manifest.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise BackupRefused("The backup's description is damaged.") from None
    if not isinstance(data, dict) or data.get("format") != FORMAT:
        raise BackupRefused("This voice backup was written in a format this version cannot read.")
    for voice_id, files in voices.items():
        if set(files) != {VOICE_FILE, REFERENCE_FILE}:
            raise BackupRefused(f"Saved voice {voice_id} in the backup is incomplete.")
        try:
            voice = checked_voice(json.loads(files[VOICE_FILE].decode("utf-8")))
        except (UnicodeDecodeError, ValueError) as error:
            raise BackupRefused(f"Saved voice {voice_id} in the backup is damaged: {error}") from None
        if voice["id"] != voice_id:
            raise BackupRefused(f"Saved voice {voice_id} in the backup is damaged: its id differs.")
        _check_reference(files[REFERENCE_FILE], voice_id)
        folder = stage / VOICES_FOLDER / voice_id
        _write_new(folder, REFERENCE_FILE, files[REFERENCE_FILE])
        _write_new(folder, VOICE_FILE, json.dumps(voice, ensure_ascii=False, indent=1).encode("utf-8"))
    return checked_library(data), sorted(voices), thumbnails


def restore_backup(library: VoiceLibrary, path: Path) -> int:
    """Restores a backup into the library; answers how many saved voices it held. Raises BackupRefused
    (nothing changed)."""
    library.folder()
    stage = library.root.parent / f"{RESTORE_PREFIX}{uuid.uuid4().hex[:12]}"
    stage.mkdir()
    try:
        try:
            with zipfile.ZipFile(path) as archive:
                data, voice_ids, thumbnails = _stage(archive, stage)
        except (zipfile.BadZipFile, zipfile.LargeZipFile, NotImplementedError, EOFError, OSError) as error:
            raise BackupRefused(f"{path.name} is damaged or not a readable ZIP file ({error}).") from None
        with library.lock:
            try:
                library.check_writable()
            except LibraryUnwritable as error:
                raise BackupRefused(str(error)) from None
            _swap_in(library, stage, data, voice_ids, thumbnails)
        return len(voice_ids)
    finally:
        shutil.rmtree(stage, ignore_errors=True)


def _swap_in(library: VoiceLibrary, stage: Path, data: dict, voice_ids: list[str], thumbnails: set[str]) -> None:
    """Moves the staged voices and thumbnails into the library and merges its metadata (lock held)."""
    moves = [(stage / VOICES_FOLDER / voice_id, library.folder(VOICES_FOLDER) / voice_id) for voice_id in voice_ids]
    moves += [(stage / THUMBNAILS_FOLDER / name, library.folder(THUMBNAILS_FOLDER) / name) for name in thumbnails]
    kept = stage / REPLACED_FOLDER
    kept.mkdir()
    done: list[tuple[Path, Path, Path | None]] = []
    merged = library.library()
    try:
        for number, (staged, target) in enumerate(moves):
            previous = None
            if os.path.lexists(target):
                previous = kept / str(number)
                os.replace(target, previous)
            os.replace(staged, target)
            done.append((staged, target, previous))
        library.forget()
        for key, entry in data["entries"].items():
            if entry.get("thumbnail") and (entry["thumbnail"] not in thumbnails or entry["thumbnail"] != thumbnail_name(
                    key, entry["thumbnail"].rsplit(".", 1)[1])):
                entry.pop("thumbnail")
            if library.known_key(key):
                merged["entries"][key] = entry
        for name in data["characters"]:
            if name.casefold() not in (known.casefold() for known in merged["characters"]):
                merged["characters"].append(name)
        write_text_replacing(library.folder(), LIBRARY_FILE, json.dumps(merged, ensure_ascii=False, indent=1))
    except (OSError, InvalidVoice) as error:
        for staged, target, previous in reversed(done):
            os.replace(target, staged)
            if previous is not None:
                os.replace(previous, target)
        library.forget()
        raise BackupRefused(f"The backup could not be restored: {getattr(error, 'strerror', None) or error}") from None
    library.forget()


def _write_new(folder: Path, name: str, content: bytes) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / name, "xb") as out:
        out.write(content)
