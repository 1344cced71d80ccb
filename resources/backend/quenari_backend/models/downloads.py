"""Model downloads on this machine, their states, cancels and deletes.

A download runs on its own worker thread and writes each missing file of the
request as filler data under a partial name, renames it into place when it is
complete, and finally writes the manifest; files a request shares with an
earlier download are reused. The pace is steady (DOWNLOAD_BYTES new bytes over
about DOWNLOAD_SECONDS), so the interface sees real progress. Nothing touches
the network.

States answered per model key: "downloading" while a worker runs, "failed"
after a worker failed (until the next start), "downloaded" when the key's
manifest and all its files are present, else "not_downloaded".
"""

from __future__ import annotations

import hashlib
import logging
import threading
import uuid
from collections import OrderedDict
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path

from .layout import (
    PARTIAL_SUFFIX,
    complete_files,
    concrete_name,
    find_file,
    inside,
    manifest_path,
    managed_repositories,
    manifests,
    prepare_snapshot,
    prune_empty_folders,
    read_manifest,
    remove_file,
    remove_partials,
    remove_repository,
    repository_folder,
    repository_folders,
    snapshot_folders,
    write_manifest,
)
from .requests import HUB_LAYOUT, ModelRequest
from .storage import ModelStorage

log = logging.getLogger("quenari_backend.models")

DOWNLOAD_BYTES = 4 * 1024 * 1024
DOWNLOAD_SECONDS = 2.5
MIN_FILE_BYTES = 4 * 1024
CHUNK_BYTES = 64 * 1024
KNOWN_REQUESTS = 512
GGUF_MAGIC = b"GGUF\x03\x00\x00\x00"

DOWNLOADING, DOWNLOADED, NOT_DOWNLOADED, FAILED = "downloading", "downloaded", "not_downloaded", "failed"


class DownloadStopped(Exception):
    """The download was cancelled."""


@dataclass
class Download:
    request: ModelRequest
    root: Path
    bytes_done: int = 0
    total: int | None = None
    local_path: str | None = None
    repo: Path | None = None
    snapshot: Path | None = None
    plan: list[tuple[str, int, bool]] = field(default_factory=list)
    cancel: threading.Event = field(default_factory=threading.Event)
    thread: threading.Thread | None = None


def _now() -> str:
    return datetime.now(timezone.utc).isoformat(timespec="seconds")


class DownloadManager:
    def __init__(
        self,
        storage: ModelStorage,
        total_bytes: int = DOWNLOAD_BYTES,
        seconds: float = DOWNLOAD_SECONDS,
    ) -> None:
        self.storage = storage
        self._total_bytes = total_bytes
        self._seconds = seconds
        self._lock = threading.Lock()
        self._active: dict[str, Download] = {}
        self._failed: dict[str, str] = {}
        # What the interface told us about each key: the files behind (key, repository),
        # for deletes of files whose manifest is missing.
        self._known: OrderedDict[tuple[str, str], ModelRequest] = OrderedDict()
        self._last_request: dict[str, ModelRequest] = {}

    # --- what the interface asks -------------------------------------------------

    def statuses(self, requests: list[ModelRequest]) -> list[dict]:
        for request in requests:
            self._remember(request)
        return [self.status(request) for request in requests]

    def start(self, request: ModelRequest) -> dict:
        self._remember(request)
        key = request.model_key
        with self._lock:
            if key in self._active:
                return self._status_locked(request)
            self._failed.pop(key, None)
            root = self.storage.root
            if self._downloaded(request, root):
                return self._status_locked(request)
            download = Download(request=request, root=root)
            self._active[key] = download
        try:
            self._plan(download)
        except OSError as error:
            self._fail(download, error)
            return self.status(request)
        download.thread = threading.Thread(target=self._run, args=(download,), name=f"download-{key}", daemon=True)
        download.thread.start()
        return self.status(request)

    def cancel(self, key: str) -> dict:
        """Stops a running download of the key (its partial files are removed); answers the key's status."""
        self._stop(key)
        with self._lock:
            request = self._last_request.get(key)
        return self.status(request) if request else self._empty_status(key)

    def delete(self, key: str, model_id: str, base_key: str | None = None, quantization: str | None = None) -> dict:
        """Removes the key's files from the repository (files another download still lists stay)."""
        self._stop(key)
        root = self.storage.root
        with self._lock:
            self._failed.pop(key, None)
            known = self._known.get((key, model_id))
            request = self._last_request.get(key)
        managed = managed_repositories(root)
        for repo in repository_folders(root, model_id):
            if repo in managed:
                self._delete_from(root, repo, key, known)
        if request is None or request.model_id != model_id:
            request = known
        if request is None:
            status = self._empty_status(key)
            status.update(model_id=model_id, quantization=quantization)
            return status
        return self.status(request)

    def clear(self) -> int:
        """Removes every managed repository of the model folder; answers how many."""
        with self._lock:
            keys = list(self._active)
        for key in keys:
            self._stop(key)
        root = self.storage.root
        deleted = 0
        for repo in managed_repositories(root):
            if remove_repository(repo, repo.parent):
                deleted += 1
        return deleted

    def busy(self, repo: Path) -> bool:
        """True while a download writes into this repository folder."""
        with self._lock:
            downloads = list(self._active.values())
        return any(
            repository_folder(download.root, download.request.model_id, download.request.storage_layout) == repo
            for download in downloads
        )

    def shutdown(self) -> None:
        with self._lock:
            downloads = list(self._active.values())
        for download in downloads:
            download.cancel.set()

    # --- readiness ---------------------------------------------------------------

    def ready(self, key: str, quantization: str | None = None) -> bool:
        """True when a finished download of the key (or of one of its native sizes) is complete on disk."""
        root = self.storage.root
        for repo in managed_repositories(root):
            for manifest in manifests(repo):
                if key not in (manifest.model_key, manifest.base_model_key):
                    continue
                if quantization and manifest.quantization not in (None, quantization):
                    continue
                if complete_files(repo, manifest.layout, manifest.files) is not None:
                    return True
        return False

    # --- statuses ----------------------------------------------------------------

    def status(self, request: ModelRequest) -> dict:
        with self._lock:
            return self._status_locked(request)

    def _status_locked(self, request: ModelRequest) -> dict:
        root = self.storage.root
        status = self._empty_status(request.model_key)
        status.update(
            fallback_available=self._fallback_available(request, root),
            quantization=request.quantization,
            model_id=request.model_id,
        )
        download = self._active.get(request.model_key)
        if download is not None:
            total = download.total or 0
            status.update(
                state=DOWNLOADING,
                # Full only once the files are finalised and the state says so.
                progress=min(round(download.bytes_done / total, 4), 0.9999) if total else 0.0,
                bytes_downloaded=download.bytes_done,
                total_bytes=download.total,
                local_path=download.local_path,
                runtime_format=download.request.runtime_format,
            )
            return status
        repo = repository_folder(root, request.model_id, request.storage_layout)
        files = self._downloaded(request, root)
        if files is not None:
            size = sum(file_size for _path, file_size in files)
            manifest = read_manifest(repo, request.model_key)
            snapshots = snapshot_folders(repo, request.storage_layout)
            status.update(
                state=DOWNLOADED,
                progress=1.0,
                bytes_downloaded=size,
                total_bytes=size,
                local_path=str(snapshots[0] if snapshots else repo),
                runtime_format=(manifest.runtime_format if manifest else "") or request.runtime_format,
            )
        elif request.model_key in self._failed:
            status.update(state=FAILED, error=self._failed[request.model_key])
        return status

    def _downloaded(self, request: ModelRequest, root: Path) -> list[tuple[str, int]] | None:
        repo = repository_folder(root, request.model_id, request.storage_layout)
        if not manifest_path(repo, request.model_key).is_file():
            return None
        return complete_files(repo, request.storage_layout, request.files)

    def _fallback_available(self, request: ModelRequest, root: Path) -> bool:
        fallback = request.fallback()
        if fallback is None:
            return False
        repo = repository_folder(root, fallback.model_id, fallback.storage_layout)
        return complete_files(repo, fallback.storage_layout, fallback.files) is not None

    @staticmethod
    def _empty_status(key: str) -> dict:
        return {
            "model_key": key,
            "state": NOT_DOWNLOADED,
            "progress": 0.0,
            "bytes_downloaded": 0,
            "total_bytes": None,
            "local_path": None,
            "error": None,
            "runtime_format": None,
            "fallback_available": False,
            "quantization": None,
            "model_id": None,
        }

    # --- bookkeeping -------------------------------------------------------------

    def _remember(self, request: ModelRequest) -> None:
        with self._lock:
            self._last_request[request.model_key] = request
            entries = [request]
            fallback = request.fallback()
            if fallback is not None:
                entries.append(fallback)
            for entry in entries:
                key = (entry.model_key, entry.model_id)
                self._known[key] = entry
                self._known.move_to_end(key)
            while len(self._known) > KNOWN_REQUESTS:
                self._known.popitem(last=False)
            while len(self._last_request) > KNOWN_REQUESTS:
                self._last_request.pop(next(iter(self._last_request)))

    def _stop(self, key: str) -> None:
        with self._lock:
            download = self._active.get(key)
        if download is None:
            return
        download.cancel.set()
        if download.thread is not None and download.thread is not threading.current_thread():
            download.thread.join(timeout=10)

    def _delete_from(self, root: Path, repo: Path, key: str, known: ModelRequest | None) -> None:
        manifest = read_manifest(repo, key)
        if known is not None and repository_folder(root, known.model_id, known.storage_layout) != repo:
            known = None
        layout = manifest.layout if manifest else (known.storage_layout if known else HUB_LAYOUT)
        names: list[str] = list(manifest.files) if manifest else []
        if known is not None:
            for pattern in known.files:
                found = find_file(repo, known.storage_layout, pattern)
                if found is not None:
                    names.append(found[0])
        still_listed = {
            path for other in manifests(repo) if other.model_key != key for path in other.files
        }
        manifest_file = manifest_path(repo, key)
        remove_file(manifest_file, repo)
        for snapshot in snapshot_folders(repo, layout):
            for name in dict.fromkeys(names):
                if name not in still_listed:
                    remove_file(snapshot / name, repo)
        remove_partials(repo, layout, tuple(dict.fromkeys(names)))
        prune_empty_folders(repo, layout)

    # --- the worker --------------------------------------------------------------

    def _plan(self, download: Download) -> None:
        """Decides which files to write and how large; files already present are reused."""
        request = download.request
        repo = repository_folder(download.root, request.model_id, request.storage_layout)
        snapshot = prepare_snapshot(repo, request.storage_layout, request.model_id)
        if not inside(snapshot, download.root):
            raise OSError("the model folder leads outside itself")
        plan: list[tuple[str, int, bool]] = []  # (name, size, already present)
        for pattern in request.files:
            found = find_file(repo, request.storage_layout, pattern)
            plan.append((found[0], found[1], True) if found else (concrete_name(pattern), 0, False))
        missing = sum(1 for _name, _size, present in plan if not present)
        share = max(MIN_FILE_BYTES, self._total_bytes // max(1, missing))
        plan = [(name, size if present else share, present) for name, size, present in plan]
        with self._lock:
            download.repo, download.snapshot, download.plan = repo, snapshot, plan
            download.total = sum(size for _name, size, _present in plan)
            download.bytes_done = sum(size for _name, size, present in plan if present)
            download.local_path = str(snapshot)

    def _run(self, download: Download) -> None:
        written: list[Path] = []
        try:
            self._write_files(download, written)
        except DownloadStopped:
            self._discard(download, written)
        except OSError as error:
            self._discard(download, written)
            self._fail(download, error)
        finally:
            with self._lock:
                if self._active.get(download.request.model_key) is download:
                    del self._active[download.request.model_key]

    def _fail(self, download: Download, error: OSError) -> None:
        message = f"Could not write the model files: {error.strerror or error}"
        log.warning("download %s failed: %s", download.request.model_key, message)
        with self._lock:
            self._failed[download.request.model_key] = message
            if self._active.get(download.request.model_key) is download:
                del self._active[download.request.model_key]

    def _write_files(self, download: Download, written: list[Path]) -> None:
        request = download.request
        new_bytes = sum(size for _name, size, present in download.plan if not present)
        pause = self._seconds * CHUNK_BYTES / new_bytes if new_bytes else 0.0
        for name, size, present in download.plan:
            if not present:
                self._write_file(download, download.snapshot / name, size, pause, written)
        files = complete_files(download.repo, request.storage_layout, request.files)
        if files is None:
            raise OSError("a model file disappeared while the download ran")
        write_manifest(download.repo, request, files, _now())

    def _write_file(self, download: Download, target: Path, size: int, pause: float, written: list[Path]) -> None:
        target.parent.mkdir(parents=True, exist_ok=True)
        partial = target.with_name(f"{target.name}.{uuid.uuid4().hex[:8]}{PARTIAL_SUFFIX}")
        written.append(partial)
        filler = hashlib.sha256(str(target).encode("utf-8")).digest() * (CHUNK_BYTES // 32)
        with open(partial, "wb") as out:
            remaining = size
            first = True
            while remaining > 0:
                if download.cancel.is_set():
                    raise DownloadStopped
                chunk = filler[: min(CHUNK_BYTES, remaining)]
                if first and target.suffix == ".gguf":
                    chunk = GGUF_MAGIC + chunk[len(GGUF_MAGIC):]
                first = False
                out.write(chunk)
                remaining -= len(chunk)
                with self._lock:
                    download.bytes_done += len(chunk)
                if pause and download.cancel.wait(pause * len(chunk) / CHUNK_BYTES):
                    raise DownloadStopped
        partial.replace(target)
        written.remove(partial)
        written.append(target)

    def _discard(self, download: Download, written: list[Path]) -> None:
        """Removes what a stopped download wrote (files it only reused stay)."""
        for path in written:
            try:
                remove_file(path, download.repo)
            except OSError:
                pass
        try:
            prune_empty_folders(download.repo, download.request.storage_layout)
        except OSError:
            pass
