"""Generated audio: files in the engine's output folder, named and found by id only.

An id is checked against a strict pattern before it becomes a file name, and a
served file must be a regular file directly inside the output folder, so no
request can reach any other file.
"""

from __future__ import annotations

import os
import re
import stat
import uuid
import wave
from pathlib import Path
from typing import Iterable

_ID = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_-]{0,95}$")
AUDIO_URL_PREFIX = "/v1/audio/"
EXTENSION = ".wav"


def new_audio_id(kind: str = "tts") -> str:
    return f"{kind}_{uuid.uuid4().hex}"


def valid_audio_id(audio_id: str) -> bool:
    return bool(_ID.match(audio_id))


class AudioStore:
    def __init__(self, folder: Path) -> None:
        self.folder = folder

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

    def write_joined_wav(self, audio_id: str, parts: Iterable[Path]) -> tuple[int, float]:
        """Joins WAV parts of one format into the item's file; answers (sample rate, seconds).

        The file appears under its final name only when complete.
        """
        target = self.path_for(audio_id)
        partial = target.with_name(target.name + ".part")
        params = None
        frames = 0
        try:
            with wave.open(str(partial), "wb") as out:
                for part in parts:
                    with wave.open(str(part), "rb") as src:
                        shape = (src.getnchannels(), src.getsampwidth(), src.getframerate())
                        if params is None:
                            params = shape
                            out.setnchannels(shape[0])
                            out.setsampwidth(shape[1])
                            out.setframerate(shape[2])
                        elif shape != params:
                            raise ValueError("speech pieces differ in audio format")
                        count = src.getnframes()
                        out.writeframes(src.readframes(count))
                        frames += count
                if params is None:
                    raise ValueError("no speech pieces to join")
            os.replace(partial, target)
        finally:
            partial.unlink(missing_ok=True)
        rate = params[2]
        return rate, frames / rate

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
