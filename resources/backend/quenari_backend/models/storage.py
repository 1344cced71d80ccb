"""The model folder: the engine's default one, the one in use, and moving models between them.

The default folder is the host's (`QUENARI_MODEL_STORAGE_ROOT`). The interface
may choose another one; it must be an absolute path inside the data root, the
user's home folder or a mount folder (/media, /mnt, /run/media), so a request
can never point the engine's writes and deletes at system folders. The choice
lives as long as the engine; the interface applies it again at every start.
A chosen folder is kept with its links resolved.
"""

from __future__ import annotations

import os
import shutil
import threading
from pathlib import Path
from typing import Callable

from ..jobs import JobControl, JobFailure
from .layout import HUB_FOLDER, managed_repositories, real_folder

MOUNT_FOLDERS = (Path("/media"), Path("/mnt"), Path("/run/media"))
OUTSIDE_ALLOWED = (
    "Choose a model folder inside your home folder, the Quenari data folder or a mounted drive (/media, /mnt)."
)


class StorageRefused(ValueError):
    """A model folder the engine will not use; the message is shown as it is."""


def _real(path: Path) -> Path:
    return Path(os.path.realpath(path))


def _within(path: Path, folder: Path) -> bool:
    return path == folder or folder in path.parents


def user_places(settings, home: Path | None = None) -> list[Path]:
    """Where a request may have the engine write: the data root, the home folder and the mount folders."""
    places = [settings.data_root] if settings.data_root else []
    home = home if home is not None else Path(os.path.expanduser("~"))
    if home.is_absolute() and _real(home) != Path("/"):
        places.append(home)
    return [*places, *MOUNT_FOLDERS]


def within_places(real: Path, places: list[Path]) -> bool:
    """True when a path (its links resolved) lies inside one of the places (never "/" itself)."""
    return real != Path("/") and any(_within(real, _real(place)) for place in places)


class ModelStorage:
    def __init__(self, default_root: Path, allowed_roots: list[Path]) -> None:
        self.default_root = default_root
        self._allowed = [_real(root) for root in allowed_roots]
        self._root = default_root
        self._lock = threading.Lock()

    @classmethod
    def from_settings(cls, settings, home: Path | None = None) -> "ModelStorage":
        default = settings.model_root or settings.output_root.parent / "models"
        return cls(default, [default, *user_places(settings, home)])

    @property
    def root(self) -> Path:
        with self._lock:
            return self._root

    def info(self) -> dict:
        return {"root": str(self.root), "default_root": str(self.default_root)}

    def set_root(self, text) -> dict:
        """Uses `text` as the model folder (empty: the default), creating it when missing."""
        if text is not None and not isinstance(text, str):
            raise StorageRefused("root must be a folder path.")
        text = (text or "").strip()
        if not text:
            with self._lock:
                self._root = self.default_root
            return self.info()
        if "\x00" in text or not os.path.isabs(text):
            raise StorageRefused("Choose an absolute folder path for model storage.")
        candidate = Path(os.path.normpath(text))
        real = _real(candidate)
        if real != _real(self.default_root) and not within_places(real, self._allowed):
            raise StorageRefused(OUTSIDE_ALLOWED)
        try:
            candidate.mkdir(parents=True, exist_ok=True)
        except OSError as error:
            raise StorageRefused(f"Could not create the model folder: {error.strerror or error}") from None
        if not candidate.is_dir() or not os.access(candidate, os.W_OK | os.X_OK):
            raise StorageRefused("The model folder is not a writable folder.")
        with self._lock:  # resolved once, so a link swapped in later cannot move the folder
            self._root = _real(candidate)
        return self.info()


class MoveProgress:
    """Counters of one move job, read by its status endpoint."""

    def __init__(self) -> None:
        self.moved = 0
        self.skipped = 0


def move_default_models(
    storage: ModelStorage,
    busy: Callable[[Path], bool],
    progress: MoveProgress,
    control: JobControl,
) -> dict:
    """Moves every managed repository from the default folder into the current one.

    A repository already present in the target, or one a download is writing, is skipped.
    """
    source, target = storage.default_root, storage.root
    if _real(source) == _real(target):
        return {"message": "Models already use the default folder."}
    repositories = managed_repositories(source)
    total = len(repositories)
    control.report(0, total, "Moving existing model files...")
    for index, repo in enumerate(repositories, start=1):
        control.token.check()
        relative = repo.relative_to(source)
        destination = target / relative
        if busy(repo) or destination.exists():
            progress.skipped += 1
        else:
            try:
                real_folder(target, destination.parent)
                shutil.move(str(repo), str(destination))
            except OSError as error:
                raise JobFailure(f"Could not move {repo.name}: {error.strerror or error}") from None
            progress.moved += 1
        control.report(index, total, f"Moved {index} of {total} model folders")
    hub = source / HUB_FOLDER
    try:
        hub.rmdir()  # only when it is empty
    except OSError:
        pass
    message = f"Moved {progress.moved} model folder{'s' if progress.moved != 1 else ''} to {target}."
    if progress.skipped:
        message += f" Skipped {progress.skipped} already present or in use."
    return {"message": message}
