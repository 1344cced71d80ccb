"""Folders and programs the engine uses, taken from the environment the host sets.

The host passes every folder as a QUENARI_* variable. When the engine is started
by hand (development), missing variables fall back to the data root's layout:
`$QUENARI_DATA_ROOT`, else `$XDG_DATA_HOME/Quenari - Zazud Arori DI`.
"""

from __future__ import annotations

import os
import shutil
from dataclasses import dataclass
from pathlib import Path

from .security import ALLOWED_ORIGINS_VARIABLE, APP_ORIGINS, allowed_origins

DATA_ROOT_NAME = "Quenari - Zazud Arori DI"
OUTPUT_FOLDER = "outputs"
WORK_FOLDER = "work"


def default_data_root(env: dict[str, str]) -> Path:
    if env.get("QUENARI_DATA_ROOT"):
        return Path(env["QUENARI_DATA_ROOT"])
    xdg = env.get("XDG_DATA_HOME") or str(Path.home() / ".local" / "share")
    return Path(xdg) / DATA_ROOT_NAME


def find_program(name: str, env: dict[str, str]) -> str | None:
    fallback = f"/usr/bin/{name}"
    return shutil.which(name, path=env.get("PATH")) or (fallback if os.access(fallback, os.X_OK) else None)


@dataclass(frozen=True)
class Settings:
    output_root: Path  # the engine's own folder (`runtime` in the data root)
    espeak: str | None  # the espeak-ng program, None when it is not installed
    festival: str | None = None  # festival, None when it is not installed
    ffmpeg: str | None = None  # ffmpeg and ffprobe, None when not installed
    ffprobe: str | None = None
    recogniser: str | None = None  # pocketsphinx_batch, None when it is not installed
    data_root: Path | None = None  # the host's data root
    model_root: Path | None = None  # the default model folder (`models` in the data root)
    voice_root: Path | None = None  # saved voices (`voices` in the data root)
    origins: frozenset[str] = APP_ORIGINS  # browser origins that may call the engine

    @property
    def audio_dir(self) -> Path:
        """Generated audio, one file per id."""
        return self.output_root / OUTPUT_FOLDER

    @property
    def work_dir(self) -> Path:
        """Scratch files of renders in progress; emptied at start."""
        return self.output_root / WORK_FOLDER

    @classmethod
    def from_env(cls, env: dict[str, str] | None = None) -> "Settings":
        env = dict(os.environ if env is None else env)
        data_root = default_data_root(env).absolute()
        output = env.get("QUENARI_OUTPUT_ROOT")
        output_root = Path(output) if output else data_root / "runtime"
        models = env.get("QUENARI_MODEL_STORAGE_ROOT")
        voices = env.get("QUENARI_VOICE_STORAGE_ROOT")
        return cls(
            output_root=output_root.absolute(),
            espeak=find_program("espeak-ng", env),
            festival=find_program("festival", env),
            ffmpeg=find_program("ffmpeg", env),
            ffprobe=find_program("ffprobe", env),
            recogniser=find_program("pocketsphinx_batch", env),
            data_root=data_root,
            model_root=(Path(models) if models else data_root / "models").absolute(),
            voice_root=(Path(voices) if voices else data_root / "voices").absolute(),
            origins=allowed_origins(env.get(ALLOWED_ORIGINS_VARIABLE)),
        )

    def prepare(self) -> None:
        """Creates the engine's folders and clears scratch files a previous run left."""
        self.audio_dir.mkdir(parents=True, exist_ok=True)
        if self.work_dir.is_dir():
            shutil.rmtree(self.work_dir, ignore_errors=True)
        self.work_dir.mkdir(parents=True, exist_ok=True)
