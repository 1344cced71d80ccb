"""Generated audio: files in the engine's output folder, named and found by id only.

An id is checked against a strict pattern before it becomes a file name, and a
served or deleted file must be a regular file directly inside the output
folder, so no request can reach any other file.

The interface's history refers to audio by id for as long as the user keeps
it, and the engine cannot see that history, so old audio is removed only to
keep the folder within a size: once it holds more than KEEP_BYTES, audio older
than PRUNE_AFTER_SECONDS goes, oldest first, until it is back within the bound.
Newer audio is never removed by this. It runs at start and after renders, at
most every PRUNE_INTERVAL_SECONDS.
"""

from __future__ import annotations

import logging
import os
import re
import stat
import threading
import time
import uuid
import wave
from pathlib import Path
from typing import Iterable, NamedTuple

log = logging.getLogger("quenari_backend.audio")

_ID = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_-]{0,95}$")
AUDIO_URL_PREFIX = "/v1/audio/"
EXTENSION = ".wav"

KEEP_BYTES = 2 * 1024**3
PRUNE_AFTER_SECONDS = 30 * 24 * 3600
PRUNE_INTERVAL_SECONDS = 10 * 60


class AudioFile(NamedTuple):
    path: Path
    size: int
    modified: float


def new_audio_id(kind: str = "tts") -> str:
    return f"{kind}_{uuid.uuid4().hex}"


def valid_audio_id(audio_id: str) -> bool:
    return bool(_ID.match(audio_id))


class AudioStore:
    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self._prune_lock = threading.Lock()
        self._last_prune: float | None = None

    def files(self) -> list[AudioFile]:
        """Every audio item in the folder: regular files named by an id (links and other files are not ours)."""
        found = []
        try:
            entries = list(os.scandir(self.folder))
        except OSError:
            return []
        for entry in entries:
            if not entry.name.endswith(EXTENSION) or not valid_audio_id(entry.name[: -len(EXTENSION)]):
                continue
            try:
                info = entry.stat(follow_symlinks=False)
            except OSError:
                continue
            if stat.S_ISREG(info.st_mode):
                found.append(AudioFile(Path(entry.path), info.st_size, info.st_mtime))
        return found

    def clear(self) -> int:
        """Deletes every audio item; answers how many."""
        return sum(1 for item in self.files() if _unlink(item.path))

    def prune(self, now: float | None = None) -> int:
        """Removes old audio while the folder is over its size bound; answers how many files went."""
        with self._prune_lock:
            self._last_prune = time.monotonic()
            now = time.time() if now is None else now
            items = sorted(self.files(), key=lambda item: item.modified)
            total = sum(item.size for item in items)
            removed = 0
            for item in items:
                if total <= KEEP_BYTES or now - item.modified < PRUNE_AFTER_SECONDS:
                    break
                if _unlink(item.path):
                    total -= item.size
                    removed += 1
        if removed:
            log.info("removed %d old audio file(s) to keep generated audio within %d MiB", removed, KEEP_BYTES >> 20)
        return removed

    def prune_now_and_then(self) -> None:
        last = self._last_prune
        if last is None or time.monotonic() - last >= PRUNE_INTERVAL_SECONDS:
            self.prune()

    def path_for(self, audio_id: str) -> Path:
        if not valid_audio_id(audio_id):
            raise ValueError(f"invalid audio id: {audio_id!r}")
        return self.folder / f"{audio_id}{EXTENSION}"

    def find(self, audio_id: str) -> Path | None:
        """The file of an existing audio item, or None."""
        if not valid_audio_id(audio_id):
            return None
        path = self.path_for(audio_id)
        try:
            info = path.lstat()
        except OSError:
            return None
        return path if stat.S_ISREG(info.st_mode) else None

    def adopt_wav(self, audio_id: str, wav: Path) -> tuple[int, float]:
        """Moves a finished WAV file (on the same file system) in as the item's file; answers (rate, seconds)."""
        with wave.open(str(wav), "rb") as source:
            rate, frames = source.getframerate(), source.getnframes()
        os.replace(wav, self.path_for(audio_id))
        self.prune_now_and_then()
        return rate, frames / rate

    def write_wav(self, audio_id: str, frames: bytes, rate: int, channels: int = 1, width: int = 2) -> float:
        """Writes PCM frames as the item's file, which appears under its final name only when complete."""
        target = self.path_for(audio_id)
        partial = target.with_name(target.name + ".part")
        try:
            with wave.open(str(partial), "wb") as out:
                out.setnchannels(channels)
                out.setsampwidth(width)
                out.setframerate(rate)
                out.writeframes(frames)
            os.replace(partial, target)
        finally:
            partial.unlink(missing_ok=True)
        self.prune_now_and_then()
        return len(frames) / (channels * width) / rate

    @staticmethod
    def join_wav(out: Path, parts: Iterable[Path | float]) -> tuple[int, float]:
        """Joins WAV parts of one format, with silences (seconds) between them, into `out`; answers
        (sample rate, seconds)."""
        params = None
        frames = 0
        pending_silence = 0.0
        with wave.open(str(out), "wb") as target:
            for part in parts:
                if not isinstance(part, Path):
                    pending_silence += float(part)
                    continue
                with wave.open(str(part), "rb") as src:
                    shape = (src.getnchannels(), src.getsampwidth(), src.getframerate())
                    if params is None:
                        params = shape
                        target.setnchannels(shape[0])
                        target.setsampwidth(shape[1])
                        target.setframerate(shape[2])
                    elif shape != params:
                        raise ValueError("speech pieces differ in audio format")
                    silent = round(pending_silence * shape[2])
                    target.writeframes(b"\0" * silent * shape[0] * shape[1])
                    pending_silence = 0.0
                    count = src.getnframes()
                    target.writeframes(src.readframes(count))
                    frames += count + silent
            if params is None:
                raise ValueError("no speech pieces to join")
            silent = round(pending_silence * params[2])
            target.writeframes(b"\0" * silent * params[0] * params[1])
            frames += silent
        return params[2], frames / params[2]

    def audio_item(
        self, audio_id: str, engine: str, voice: str, voice_name: str, sample_rate: int, duration: float
    ) -> dict:
        return {
            "id": audio_id,
            "engine": engine,
            "voice": voice,
            "voice_name": voice_name,
            "output_path": str(self.path_for(audio_id)),
            "audio_url": f"{AUDIO_URL_PREFIX}{audio_id}",
            "sample_rate": sample_rate,
            "duration_seconds": round(duration, 3),
        }


def _unlink(path: Path) -> bool:
    try:
        path.unlink()
    except OSError:
        return False
    return True
