"""Where a model's files live in the model folder, our manifests of them, and confined writes and deletes.

Hub cache layout (every catalogue entry): `<root>/hub/models--<org>--<name>/`
with `refs/main` naming the snapshot and the files under
`snapshots/<commit>/`. Repository-folder layout: `<root>/<org>--<name>/` with
the files directly inside. Either way the repository folder holds
`.quenari/<model key>.json`, the manifest of one download: the folder and the
files (with their sizes) it writes. The manifest is written before the first
file and marked complete after the last, so every file the engine ever wrote
is listed by a manifest of ours. A model is downloaded when its manifest is
complete and every file it lists is a regular file of the listed size.

The model folder may be shared with other programs (a hub cache), so:
- only repositories that hold a manifest folder of ours are managed;
- deletes remove only files a manifest of ours lists, the manifests, a
  `refs/main` we wrote, and folders left empty, never a whole tree;
- no write or delete goes through a symbolic link below the model folder.
"""

from __future__ import annotations

import fnmatch
import hashlib
import json
import os
import re
import stat
import tempfile
import uuid
from dataclasses import dataclass
from pathlib import Path

from .requests import HUB_LAYOUT, REPO_FOLDER_LAYOUT, InvalidModelRequest, check_file_path, valid_key

HUB_FOLDER = "hub"
MANIFEST_FOLDER = ".quenari"
PARTIAL_SUFFIX = ".incomplete"
_COMMIT = re.compile(r"^[0-9a-f]{40}$")
_SNAPSHOT = re.compile(r"^snapshots/[0-9a-f]{40}$")


class LinkRefused(OSError):
    """A symbolic link stands where the model folder needs a real folder."""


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
    return [repository_folder(root, model_id, layout) for layout in (HUB_LAYOUT, REPO_FOLDER_LAYOUT)]


def _is_real_folder(path: Path) -> bool:
    try:
        return stat.S_ISDIR(path.lstat().st_mode)
    except OSError:
        return False


def managed_repositories(root: Path) -> list[Path]:
    """Every repository folder under `root` that holds our manifests (links are never followed)."""
    found: list[Path] = []
    hub = root / HUB_FOLDER
    for folder, pattern in ((hub, "models--*--*"), (root, "*--*")):
        if folder == hub and not _is_real_folder(hub):
            continue
        try:
            entries = sorted(os.scandir(folder), key=lambda entry: entry.name)
        except OSError:
            continue
        for entry in entries:
            path = Path(entry.path)
            if (fnmatch.fnmatchcase(entry.name, pattern) and entry.is_dir(follow_symlinks=False)
                    and _is_real_folder(path / MANIFEST_FOLDER)):
                found.append(path)
    return found


def commit_for(model_id: str) -> str:
    return hashlib.sha1(model_id.encode("utf-8")).hexdigest()


# --- confined writes -------------------------------------------------------------


def _relative_below(root: Path, path: Path) -> Path | None:
    """`path` relative to `root` when it lies below it by its text (no ".." on the way), else None."""
    try:
        relative = path.relative_to(root)
    except ValueError:
        return None
    return None if ".." in relative.parts else relative


def no_link_between(root: Path, path: Path) -> bool:
    """True when every folder from `root` down to `path`'s parent is a real folder, not a link."""
    relative = _relative_below(root, path)
    if relative is None:
        return False
    folder = root
    for part in relative.parts[:-1]:
        folder = folder / part
        if not _is_real_folder(folder):
            return False
    return True


def real_folder(root: Path, folder: Path) -> Path:
    """Creates `folder` below `root` one level at a time; refuses a link or a file in the way."""
    relative = folder.relative_to(root)
    if ".." in relative.parts:
        raise LinkRefused(f"{folder} lies outside the model folder")
    root.mkdir(parents=True, exist_ok=True)
    current = root
    for part in relative.parts:
        current = current / part
        try:
            os.mkdir(current)
        except FileExistsError:
            if not _is_real_folder(current):
                raise LinkRefused(f"{current} is a link or a file, not a folder of the model folder") from None
    return folder


def write_text_replacing(folder: Path, name: str, text: str) -> None:
    """Writes a small file under a temporary name, then renames it over `name` (a link there is replaced)."""
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=f".{name}-", suffix=".tmp")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            out.write(text)
        os.replace(temporary, folder / name)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise


def prepare_snapshot(root: Path, repo: Path, layout: str, model_id: str) -> str:
    """The folder new files go to, relative to the repository ("" or "snapshots/<commit>"); creates it."""
    if layout != HUB_LAYOUT:
        real_folder(root, repo)
        return ""
    refs = real_folder(root, repo / "refs")
    try:
        commit = (refs / "main").read_text("ascii").strip() if _is_regular(refs / "main") else ""
    except (OSError, UnicodeDecodeError):
        commit = ""
    if not _COMMIT.match(commit):
        commit = commit_for(model_id)
        write_text_replacing(refs, "main", commit)
    folder = f"snapshots/{commit}"
    real_folder(root, repo / folder)
    return folder


def open_partial(target: Path) -> tuple[Path, int]:
    """A new partial file beside `target`, opened for writing without following any link."""
    partial = target.with_name(f"{target.name}.{uuid.uuid4().hex[:8]}{PARTIAL_SUFFIX}")
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    return partial, os.open(partial, flags, 0o644)


# --- manifests -------------------------------------------------------------------


@dataclass(frozen=True)
class Manifest:
    model_key: str
    model_id: str
    folder: str  # where the files are, relative to the repository
    files: tuple[tuple[str, int], ...]  # (path inside the folder, size)
    base_model_key: str | None = None
    quantization: str | None = None
    runtime_format: str = ""
    layout: str = HUB_LAYOUT
    complete: bool = False


def manifest_path(repo: Path, key: str) -> Path:
    return repo / MANIFEST_FOLDER / f"{key}.json"


def write_manifest(root: Path, repo: Path, manifest: Manifest, completed_at: str | None = None) -> None:
    folder = real_folder(root, repo / MANIFEST_FOLDER)
    record = {
        "model_key": manifest.model_key,
        "base_model_key": manifest.base_model_key,
        "model_id": manifest.model_id,
        "quantization": manifest.quantization,
        "runtime_format": manifest.runtime_format,
        "storage_layout": manifest.layout,
        "folder": manifest.folder,
        "files": [{"path": path, "size": size} for path, size in manifest.files],
        "complete": manifest.complete,
        "completed_at": completed_at,
    }
    write_text_replacing(folder, f"{manifest.model_key}.json", json.dumps(record, indent=2))


def read_manifest(repo: Path, key: str) -> Manifest | None:
    """The manifest of a key, or None when it is missing, unreadable or names paths it may not."""
    path = manifest_path(repo, key)
    if not _is_regular(path):
        return None
    try:
        record = json.loads(path.read_text("utf-8"))
        folder = str(record.get("folder") or "")
        if folder and not _SNAPSHOT.match(folder):
            return None
        files = tuple((check_file_path(item["path"]), int(item["size"])) for item in record["files"])
        return Manifest(
            model_key=key,
            model_id=str(record["model_id"]),
            folder=folder,
            files=files,
            base_model_key=record.get("base_model_key"),
            quantization=record.get("quantization"),
            runtime_format=str(record.get("runtime_format") or ""),
            layout=str(record.get("storage_layout") or HUB_LAYOUT),
            complete=record.get("complete") is True,
        )
    except (OSError, ValueError, KeyError, TypeError, InvalidModelRequest):
        return None


def manifest_keys(repo: Path) -> list[str]:
    try:
        names = sorted(entry.name for entry in os.scandir(repo / MANIFEST_FOLDER) if entry.name.endswith(".json"))
    except OSError:
        return []
    return [name[: -len(".json")] for name in names if valid_key(name[: -len(".json")])]


def manifests(repo: Path) -> list[Manifest]:
    found = (read_manifest(repo, key) for key in manifest_keys(repo))
    return [manifest for manifest in found if manifest is not None]


def _is_regular(path: Path) -> bool:
    try:
        return stat.S_ISREG(path.lstat().st_mode)
    except OSError:
        return False


def regular_size(root: Path, path: Path) -> int | None:
    """The size of a regular file reached without any link below `root`, else None."""
    if not no_link_between(root, path):
        return None
    try:
        info = path.lstat()
    except OSError:
        return None
    return info.st_size if stat.S_ISREG(info.st_mode) else None


def is_complete(root: Path, repo: Path, manifest: Manifest) -> bool:
    """The manifest is marked complete and every file it lists is there with its size, each reached without
    any link below `root` (as `regular_size` reads them). Every speech request asks this of its model, many at
    once, so each folder on the way is looked at once however many files lie in it."""
    if not manifest.complete:
        return False
    folder = repo / manifest.folder if manifest.folder else repo
    if _relative_below(root, folder) is None:
        return False
    real: set[str] = {str(root)}

    def reached(path: str) -> bool:
        """`path` (below root) is a real folder, and so is every folder above it."""
        if path in real:
            return True
        parent = os.path.dirname(path)
        if parent == path or not reached(parent):
            return False
        try:
            if not stat.S_ISDIR(os.lstat(path).st_mode):
                return False
        except OSError:
            return False
        real.add(path)
        return True

    base = str(folder)
    for name, size in manifest.files:
        path = os.path.join(base, name)
        if not reached(os.path.dirname(path)):
            return False
        try:
            info = os.lstat(path)
        except OSError:
            return False
        if not stat.S_ISREG(info.st_mode) or info.st_size != size:
            return False
    return True


# --- confined deletes ------------------------------------------------------------


def remove_file(root: Path, path: Path) -> bool:
    """Removes one file (or link: the link itself) reached without any link below `root`."""
    if not no_link_between(root, path):
        return False
    try:
        if stat.S_ISDIR(path.lstat().st_mode):
            return False
        path.unlink()
    except OSError:
        return False
    return True


def remove_partials(root: Path, folder: Path, names: list[str]) -> None:
    """Removes the partial files a download of these names left beside them."""
    for name in names:
        target = folder / name
        try:
            siblings = [entry.name for entry in os.scandir(target.parent)] if no_link_between(root, target) else []
        except OSError:
            continue
        for sibling in siblings:
            if sibling.startswith(target.name + ".") and sibling.endswith(PARTIAL_SUFFIX):
                remove_file(root, target.parent / sibling)


def remove_manifest_files(root: Path, repo: Path, manifest: Manifest, keep: set[tuple[str, str]]) -> list[Path]:
    """Removes the files a manifest lists (but those in `keep`) and their partials; answers the paths."""
    folder = repo / manifest.folder if manifest.folder else repo
    paths = [path for path, _size in manifest.files if (manifest.folder, path) not in keep]
    for path in paths:
        remove_file(root, folder / path)
    remove_partials(root, folder, paths)
    return [folder / path for path in paths]


def listed_files(repo: Path, but: str | None = None) -> set[tuple[str, str]]:
    """(folder, path) of every file the repository's manifests list, leaving out key `but`."""
    return {
        (manifest.folder, path) for manifest in manifests(repo) if manifest.model_key != but
        for path, _size in manifest.files
    }


def tidy_repository(root: Path, repo: Path, model_id: str, removed: list[Path]) -> None:
    """Removes what is left of our own once a repository holds no manifest: our `refs/main` and empty folders.

    Only folders on the way to removed files, and the repository's own
    folders, are tried; a folder that still holds anything stays.
    """
    if not manifest_keys(repo):
        ref = repo / "refs" / "main"
        try:
            ours = _is_regular(ref) and ref.read_text("ascii").strip() == commit_for(model_id)
        except (OSError, UnicodeDecodeError):
            ours = False
        if ours:
            remove_file(root, ref)
    folders = {repo, repo / MANIFEST_FOLDER, repo / "refs", repo / "snapshots"}
    for path in removed:
        folders.update(parent for parent in path.parents if repo in parent.parents)
    for folder in sorted(folders, key=lambda item: len(item.parts), reverse=True):
        if no_link_between(root, folder / "_") and _is_real_folder(folder):
            try:
                os.rmdir(folder)
            except OSError:
                pass


def model_id_of(repo: Path) -> str | None:
    """The repository id a managed repository folder stands for."""
    name = repo.name.removeprefix("models--") if repo.parent.name == HUB_FOLDER else repo.name
    org, separator, rest = name.partition("--")
    return f"{org}/{rest}" if separator and org and rest else None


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
