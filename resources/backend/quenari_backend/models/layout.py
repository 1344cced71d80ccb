"""Where a repository's files live in the model folder, and which of them are complete.

Hub cache layout (every catalogue entry): `<root>/hub/models--<org>--<name>/`
with `refs/main` naming the snapshot and the files under
`snapshots/<commit>/`. Repository-folder layout: `<root>/<org>--<name>/` with
the files directly inside. Either way the repository folder also holds
`.quenari/<model key>.json`, the manifest of one finished download: which
files it made. A model counts as downloaded when its manifest exists and all
its files are complete; partial files carry the suffix ".incomplete" until
they are renamed into place.

Deletes go through `remove_file` and `remove_repository`, which refuse any
path outside the repository folder and never follow a symbolic link.
"""

from __future__ import annotations

import fnmatch
import hashlib
import json
import os
import re
import shutil
import stat
import tempfile
from dataclasses import dataclass
from pathlib import Path

from .requests import HUB_LAYOUT, ModelRequest, valid_key

HUB_FOLDER = "hub"
MANIFEST_FOLDER = ".quenari"
PARTIAL_SUFFIX = ".incomplete"
WILDCARD_STANDIN = "default"
_COMMIT = re.compile(r"^[0-9a-f]{40}$")


def inside(path: Path, folder: Path) -> bool:
    """True when `path` (its links resolved) is `folder` or lies within it."""
    real, base = os.path.realpath(path), os.path.realpath(folder)
    return real == base or real.startswith(base.rstrip(os.sep) + os.sep)


def repository_folder(root: Path, model_id: str, layout: str) -> Path:
    org, name = model_id.split("/")
    if layout == HUB_LAYOUT:
        return root / HUB_FOLDER / f"models--{org}--{name}"
    return root / f"{org}--{name}"


def repository_folders(root: Path, model_id: str) -> list[Path]:
    """The folders the repository may occupy under `root`, hub layout first."""
    return [repository_folder(root, model_id, layout) for layout in (HUB_LAYOUT, "quenariRepoFolder")]


def managed_repositories(root: Path) -> list[Path]:
    """Every repository folder under `root` the engine manages (no symbolic links)."""
    found: list[Path] = []
    hub = root / HUB_FOLDER
    for folder, pattern, needs_manifest in ((hub, "models--*--*", False), (root, "*--*", True)):
        try:
            entries = sorted(os.scandir(folder), key=lambda entry: entry.name)
        except OSError:
            continue
        for entry in entries:
            if not fnmatch.fnmatchcase(entry.name, pattern) or not entry.is_dir(follow_symlinks=False):
                continue
            path = Path(entry.path)
            if needs_manifest and not (path / MANIFEST_FOLDER).is_dir():
                continue
            found.append(path)
    return found


def commit_for(model_id: str) -> str:
    return hashlib.sha1(model_id.encode("utf-8")).hexdigest()


def snapshot_folders(repo: Path, layout: str) -> list[Path]:
    if layout != HUB_LAYOUT:
        return [repo]
    snapshots = repo / "snapshots"
    try:
        return sorted(
            Path(entry.path) for entry in os.scandir(snapshots) if entry.is_dir(follow_symlinks=False)
        )
    except OSError:
        return []


def prepare_snapshot(repo: Path, layout: str, model_id: str) -> Path:
    """The folder new files go to; creates it (and the hub's `refs/main`) when missing."""
    if layout != HUB_LAYOUT:
        repo.mkdir(parents=True, exist_ok=True)
        return repo
    refs = repo / "refs" / "main"
    try:
        commit = refs.read_text("ascii").strip()
    except OSError:
        commit = ""
    if not _COMMIT.match(commit):
        commit = commit_for(model_id)
        refs.parent.mkdir(parents=True, exist_ok=True)
        refs.write_text(commit, "ascii")
    snapshot = repo / "snapshots" / commit
    snapshot.mkdir(parents=True, exist_ok=True)
    return snapshot


def _regular_file_size(path: Path, repo: Path) -> int | None:
    try:
        info = path.lstat()
    except OSError:
        return None
    if stat.S_ISLNK(info.st_mode):  # a link counts only when it stays inside the repository
        if not inside(path, repo):
            return None
        try:
            info = path.stat()
        except OSError:
            return None
    return info.st_size if stat.S_ISREG(info.st_mode) else None


def find_file(repo: Path, layout: str, pattern: str) -> tuple[str, int] | None:
    """A complete file for the pattern (a path, possibly with "*") in any snapshot: (path, size)."""
    for snapshot in snapshot_folders(repo, layout):
        if "*" not in pattern:
            size = _regular_file_size(snapshot / pattern, repo)
            if size is not None:
                return pattern, size
            continue
        for match in sorted(snapshot.glob(pattern)):
            relative = match.relative_to(snapshot).as_posix()
            if relative.endswith(PARTIAL_SUFFIX):
                continue
            size = _regular_file_size(match, repo)
            if size is not None:
                return relative, size
    return None


def complete_files(repo: Path, layout: str, patterns: tuple[str, ...]) -> list[tuple[str, int]] | None:
    """Every pattern's file with its size, or None when one is missing."""
    found = []
    for pattern in patterns:
        match = find_file(repo, layout, pattern)
        if match is None:
            return None
        found.append(match)
    return found


def concrete_name(pattern: str) -> str:
    """The name a download gives the file of a pattern ("voices/*.pt" becomes "voices/default.pt")."""
    return pattern.replace("*", WILDCARD_STANDIN)


# --- manifests -------------------------------------------------------------------


@dataclass(frozen=True)
class Manifest:
    model_key: str
    model_id: str
    files: tuple[str, ...]
    base_model_key: str | None
    quantization: str | None
    runtime_format: str
    layout: str


def manifest_path(repo: Path, key: str) -> Path:
    return repo / MANIFEST_FOLDER / f"{key}.json"


def write_manifest(repo: Path, request: ModelRequest, files: list[tuple[str, int]], completed_at: str) -> None:
    folder = repo / MANIFEST_FOLDER
    folder.mkdir(parents=True, exist_ok=True)
    record = {
        "model_key": request.model_key,
        "base_model_key": request.base_model_key,
        "model_id": request.model_id,
        "quantization": request.quantization,
        "runtime_format": request.runtime_format,
        "storage_layout": request.storage_layout,
        "files": [{"path": path, "size": size} for path, size in files],
        "completed_at": completed_at,
    }
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".manifest-", suffix=".tmp")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            json.dump(record, out, indent=2)
        os.replace(temporary, manifest_path(repo, request.model_key))
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise


def read_manifest(repo: Path, key: str) -> Manifest | None:
    try:
        record = json.loads(manifest_path(repo, key).read_text("utf-8"))
        files = tuple(str(item["path"]) for item in record["files"])
        return Manifest(
            model_key=key,
            model_id=str(record["model_id"]),
            files=files,
            base_model_key=record.get("base_model_key"),
            quantization=record.get("quantization"),
            runtime_format=str(record.get("runtime_format") or ""),
            layout=str(record.get("storage_layout") or HUB_LAYOUT),
        )
    except (OSError, ValueError, KeyError, TypeError):
        return None


def manifests(repo: Path) -> list[Manifest]:
    try:
        names = sorted(entry.name for entry in os.scandir(repo / MANIFEST_FOLDER) if entry.name.endswith(".json"))
    except OSError:
        return []
    found = []
    for name in names:
        key = name[: -len(".json")]
        manifest = read_manifest(repo, key) if valid_key(key) else None
        if manifest is not None:
            found.append(manifest)
    return found


# --- confined deletes ------------------------------------------------------------


def remove_file(path: Path, repo: Path) -> bool:
    """Removes one file or link inside the repository folder (the link itself, never its target)."""
    if not inside(path.parent, repo):
        return False
    try:
        info = path.lstat()
    except OSError:
        return False
    if stat.S_ISDIR(info.st_mode):
        return False
    path.unlink()
    return True


def remove_partials(repo: Path, layout: str, names: tuple[str, ...]) -> None:
    """Removes the partial files a download of these names left."""
    for snapshot in snapshot_folders(repo, layout):
        for name in names:
            target = snapshot / name
            try:
                siblings = list(os.scandir(target.parent))
            except OSError:
                continue
            for entry in siblings:
                if entry.name.startswith(target.name + ".") and entry.name.endswith(PARTIAL_SUFFIX):
                    remove_file(Path(entry.path), repo)


def has_model_files(repo: Path) -> bool:
    """True when any file besides the hub's refs and the manifests is left in the repository."""
    for folder, subfolders, files in os.walk(repo):
        if Path(folder) == repo:
            subfolders[:] = [name for name in subfolders if name not in ("refs", MANIFEST_FOLDER)]
        if files:
            return True
    return False


def prune_empty_folders(repo: Path, layout: str) -> None:
    """Removes empty folders below the snapshots, then the repository itself when nothing is left."""
    for snapshot in snapshot_folders(repo, layout):
        for folder, _subfolders, _files in os.walk(snapshot, topdown=False):
            if Path(folder) != repo and Path(folder).name != MANIFEST_FOLDER:
                try:
                    os.rmdir(folder)
                except OSError:
                    pass
    if not has_model_files(repo) and not manifests(repo):
        remove_repository(repo, repo.parent)


def remove_repository(repo: Path, parent: Path) -> bool:
    """Removes a whole repository folder that is a real folder directly inside `parent`."""
    if repo.parent != parent or not inside(repo, parent) or repo.is_symlink() or not repo.is_dir():
        return False
    shutil.rmtree(repo)
    return True


def folder_size(folder: Path) -> int:
    """Bytes of the regular files below `folder`, links not followed."""
    total = 0
    stack = [folder]
    while stack:
        current = stack.pop()
        try:
            entries = list(os.scandir(current))
        except OSError:
            continue
        for entry in entries:
            try:
                if entry.is_dir(follow_symlinks=False):
                    stack.append(Path(entry.path))
                elif entry.is_file(follow_symlinks=False):
                    total += entry.stat(follow_symlinks=False).st_size
            except OSError:
                continue
    return total
