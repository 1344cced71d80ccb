"""Model downloads on this machine, their states, cancels and deletes.

A download copies the model's payload (models/store.py) from this machine's
model store into the model folder: it writes the manifest first (listing
every file), copies each missing file under a partial name at a steady pace
with real byte counts, renames it into place, and finally marks the manifest
complete. Files another download of ours already placed in the same folder
are reused. The pace makes a download take at least DOWNLOAD_SECONDS, so the
interface sees its progress. Nothing touches the network.

States answered per model key: "downloading" while a worker runs, "failed"
after a download failed (until the next start), "downloaded" when the key's
manifest is complete and all its files are there, else "not_downloaded".
The engine uses a model only when it is downloaded (`find_model`).
"""

from __future__ import annotations

import logging
import os
import threading
import time
from collections import OrderedDict
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path

from .layout import (
    Manifest,
    is_complete,
    listed_files,
    managed_repositories,
    manifest_keys,
    manifest_path,
    manifests,
    model_id_of,
    open_partial,
    prepare_snapshot,
    read_manifest,
    real_folder,
    regular_size,
    remove_file,
    remove_manifest_files,
    repository_folder,
    repository_folders,
    tidy_repository,
    write_manifest,
)
from .requests import ModelRequest
from .storage import ModelStorage
from .store import ModelStore, PayloadFile, PayloadUnavailable

log = logging.getLogger("quenari_backend.models")

DOWNLOAD_SECONDS = 2.5
CHUNK_BYTES = 64 * 1024
KNOWN_REQUESTS = 512

DOWNLOADING, DOWNLOADED, NOT_DOWNLOADED, FAILED = "downloading", "downloaded", "not_downloaded", "failed"


class DownloadStopped(Exception):
    """The download was cancelled."""


@dataclass
class Download:
    request: ModelRequest
    root: Path
    payload: list[PayloadFile]
    bytes_done: int = 0
    total: int = 0
    repo: Path | None = None
    folder: str = ""
    missing: list[PayloadFile] = field(default_factory=list)
    cancel: threading.Event = field(default_factory=threading.Event)
    thread: threading.Thread | None = None

    @property
    def target(self) -> Path:
        return self.repo / self.folder if self.folder else self.repo

    def manifest(self, complete: bool) -> Manifest:
        request = self.request
        return Manifest(
            model_key=request.model_key,
            model_id=request.model_id,
            folder=self.folder,
            files=tuple((item.path, item.size) for item in self.payload),
            base_model_key=request.base_model_key,
            quantization=request.quantization,
            runtime_format=request.runtime_format,
            layout=request.storage_layout,
            complete=complete,
        )


def _now() -> str:
    return datetime.now(timezone.utc).isoformat(timespec="seconds")


class _Look:
    """One look at the files of a model, shared by the callers that asked for it meanwhile."""

    def __init__(self) -> None:
        self.done = threading.Event()
        self.found: Path | None = None


class DownloadManager:
    def __init__(self, storage: ModelStorage, store: ModelStore, seconds: float = DOWNLOAD_SECONDS) -> None:
        self.storage = storage
        self.store = store
        self._seconds = seconds
        self._lock = threading.Lock()
        # Held while files of the model folder are chosen, listed, finished or removed, so a download
        # never reuses a file a delete is removing, and a delete never removes a file a manifest lists.
        self._files = threading.RLock()
        self._active: dict[str, Download] = {}
        self._failed: dict[str, str] = {}
        self._last_request: OrderedDict[str, ModelRequest] = OrderedDict()
        self._looking = threading.Lock()
        self._looks: dict[tuple, _Look] = {}  # the looks for a model under way, by folder, key and size

    # --- what the interface asks -------------------------------------------------

    def statuses(self, requests: list[ModelRequest]) -> list[dict]:
        for request in requests:
            self._remember(request)
        return [self.status(request) for request in requests]

    def start(self, request: ModelRequest) -> dict:
        """Starts copying the model (answering "downloading"); a model with nothing to copy is finished at once."""
        self._remember(request)
        key = request.model_key
        with self._lock:
            if key in self._active:
                return self._status_locked(request)
            self._failed.pop(key, None)
            root = self.storage.root
        if self._complete_manifest(request, root) is not None:
            return self.status(request)
        try:
            payload = self.store.payload(request.base_model_key or key)
        except PayloadUnavailable as error:
            self._record_failure(key, str(error))
            return self.status(request)
        download = Download(request=request, root=root, payload=payload)
        with self._lock:
            if key in self._active:
                return self._status_locked(request)
            self._active[key] = download
        try:
            with self._files:
                self._plan(download)
                if not download.missing:
                    self._finish(download)
        except OSError as error:
            self._end(download, error)
            return self.status(request)
        if not download.missing:
            self._end(download)
            return self.status(request)
        download.thread = threading.Thread(target=self._run, args=(download,), name=f"download-{key}", daemon=True)
        download.thread.start()
        return self.status(request)

    def cancel(self, key: str) -> dict:
        """Stops a running download of the key (what it copied is removed); answers the key's status."""
        self._stop(key)
        with self._lock:
            request = self._last_request.get(key)
        return self.status(request) if request else self._empty_status(key)

    def delete(self, key: str, model_id: str, base_key: str | None = None, quantization: str | None = None) -> dict:
        """Removes the files the key's manifest lists (files another manifest lists stay)."""
        self._stop(key)
        root = self.storage.root
        with self._lock:
            self._failed.pop(key, None)
            request = self._last_request.get(key)
        with self._files:
            managed = managed_repositories(root)
            for repo in repository_folders(root, model_id):
                if repo in managed:
                    self._delete_key(root, repo, key)
        if request is None or request.model_id != model_id:
            status = self._empty_status(key)
            status.update(model_id=model_id, quantization=quantization)
            return status
        return self.status(request)

    def clear(self) -> int:
        """Removes every model of ours from the model folder; answers how many repositories held one."""
        with self._lock:
            keys = list(self._active)
        for key in keys:
            self._stop(key)
        root = self.storage.root
        cleared = 0
        with self._files:
            for repo in managed_repositories(root):
                keys = manifest_keys(repo)
                for key in keys:
                    self._delete_key(root, repo, key)
                cleared += 1 if keys else 0
        return cleared

    def busy(self, repo: Path) -> bool:
        """True while a download writes into this repository folder."""
        with self._lock:
            return any(download.repo == repo for download in self._active.values())

    def shutdown(self) -> None:
        with self._lock:
            downloads = list(self._active.values())
        for download in downloads:
            download.cancel.set()

    # --- the models the engine uses ----------------------------------------------

    def find_model(self, key: str, quantization: str | None = None) -> Path | None:
        """The folder of a complete download of the key (or of one of its native sizes), else None.

        Every speech request asks this of its model. Callers that ask for the same model while a look at its
        files is under way take that look's answer: a burst of requests looks at the files once, not once a
        request (each look at a file lets every other request thread run in between)."""
        root = self.storage.root
        ident = (str(root), key, quantization)
        with self._looking:
            look = self._looks.get(ident)
            leading = look is None
            if leading:
                look = self._looks[ident] = _Look()
        if not leading:
            look.done.wait()
            return look.found
        try:
            look.found = self._find_model(root, key, quantization)
        finally:
            with self._looking:
                del self._looks[ident]
            look.done.set()
        return look.found

    def _find_model(self, root: Path, key: str, quantization: str | None) -> Path | None:
        for repo in managed_repositories(root):
            for manifest in manifests(repo):
                if key not in (manifest.model_key, manifest.base_model_key):
                    continue
                if quantization and manifest.quantization not in (None, quantization):
                    continue
                if is_complete(root, repo, manifest):
                    return repo / manifest.folder if manifest.folder else repo
        return None

    # --- statuses ----------------------------------------------------------------

    def status(self, request: ModelRequest) -> dict:
        with self._lock:
            return self._status_locked(request)

    def _status_locked(self, request: ModelRequest) -> dict:
        root = self.storage.root
        status = self._empty_status(request.model_key)
        fallback = request.fallback()
        status.update(
            fallback_available=fallback is not None and self._complete_manifest(fallback, root) is not None,
            quantization=request.quantization,
            model_id=request.model_id,
        )
        download = self._active.get(request.model_key)
        if download is not None:
            total = download.total
            status.update(
                state=DOWNLOADING,
                # Full only once the files are finalised and the state says so.
                progress=min(round(download.bytes_done / total, 4), 0.9999) if total else 0.0,
                bytes_downloaded=download.bytes_done,
                total_bytes=total or None,
                local_path=str(download.target) if download.repo else None,
                runtime_format=request.runtime_format,
            )
            return status
        repo = repository_folder(root, request.model_id, request.storage_layout)
        manifest = self._complete_manifest(request, root)
        if manifest is not None:
            size = sum(file_size for _path, file_size in manifest.files)
            status.update(
                state=DOWNLOADED,
                progress=1.0,
                bytes_downloaded=size,
                total_bytes=size,
                local_path=str(repo / manifest.folder if manifest.folder else repo),
                runtime_format=manifest.runtime_format or request.runtime_format,
            )
        elif request.model_key in self._failed:
            status.update(state=FAILED, error=self._failed[request.model_key])
        return status

    @staticmethod
    def _complete_manifest(request: ModelRequest, root: Path) -> Manifest | None:
        repo = repository_folder(root, request.model_id, request.storage_layout)
        manifest = read_manifest(repo, request.model_key)
        return manifest if manifest is not None and is_complete(root, repo, manifest) else None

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
            self._last_request.move_to_end(request.model_key)
            while len(self._last_request) > KNOWN_REQUESTS:
                self._last_request.popitem(last=False)

    def _record_failure(self, key: str, message: str) -> None:
        log.warning("download %s failed: %s", key, message)
        with self._lock:
            self._failed[key] = message

    def _stop(self, key: str) -> None:
        with self._lock:
            download = self._active.get(key)
        if download is None:
            return
        download.cancel.set()
        if download.thread is not None and download.thread is not threading.current_thread():
            download.thread.join(timeout=10)

    def _delete_key(self, root: Path, repo: Path, key: str) -> None:
        """Removes one key's manifest and the files it alone lists (lock `_files` held)."""
        manifest = read_manifest(repo, key)
        removed: list[Path] = []
        if manifest is not None:
            removed = remove_manifest_files(root, repo, manifest, keep=listed_files(repo, but=key))
        remove_file(root, manifest_path(repo, key))
        tidy_repository(root, repo, model_id_of(repo) or "", removed)

    # --- the worker --------------------------------------------------------------

    def _plan(self, download: Download) -> None:
        """Prepares the folder, writes the manifest and decides what to copy (lock `_files` held).

        A file already in place with its size is reused when another manifest of ours lists it.
        """
        request, root = download.request, download.root
        repo = repository_folder(root, request.model_id, request.storage_layout)
        folder = prepare_snapshot(root, repo, request.storage_layout, request.model_id)
        listed = listed_files(repo, but=request.model_key)
        target = repo / folder if folder else repo
        missing = [
            item for item in download.payload
            if (folder, item.path) not in listed or regular_size(root, target / item.path) != item.size
        ]
        with self._lock:
            download.repo, download.folder, download.missing = repo, folder, missing
            download.total = sum(item.size for item in download.payload)
            download.bytes_done = download.total - sum(item.size for item in missing)
        write_manifest(root, repo, download.manifest(complete=False))

    def _run(self, download: Download) -> None:
        written: list[Path] = []
        try:
            self._copy_files(download, written)
            with self._files:
                self._finish(download)
        except DownloadStopped:
            self._discard(download, written)
            self._end(download)
        except OSError as error:
            self._discard(download, written)
            self._end(download, error)
        else:
            self._end(download)

    def _end(self, download: Download, error: OSError | None = None) -> None:
        key = download.request.model_key
        if error is not None:
            self._record_failure(key, f"Could not copy the model files: {error.strerror or error}")
        with self._lock:
            if self._active.get(key) is download:
                del self._active[key]

    def _finish(self, download: Download) -> None:
        """Marks the manifest complete once every file is in place (lock `_files` held)."""
        manifest = download.manifest(complete=True)
        if not is_complete(download.root, download.repo, manifest):
            raise OSError("a model file disappeared while the download ran")
        write_manifest(download.root, download.repo, manifest, _now())

    def _copy_files(self, download: Download, written: list[Path]) -> None:
        new_bytes = sum(item.size for item in download.missing)
        started, copied = time.monotonic(), 0
        for item in download.missing:
            target = download.target / item.path
            with self._files:  # a delete tidying empty folders never takes this one away
                real_folder(download.root, target.parent)
                partial, handle = open_partial(target)
            written.append(partial)
            with os.fdopen(handle, "wb") as out, open(item.source, "rb") as source:
                while chunk := source.read(CHUNK_BYTES):
                    if download.cancel.is_set():
                        raise DownloadStopped
                    out.write(chunk)
                    copied += len(chunk)
                    with self._lock:
                        download.bytes_done += len(chunk)
                    pause = started + self._seconds * copied / new_bytes - time.monotonic()
                    if pause > 0 and download.cancel.wait(pause):
                        raise DownloadStopped
            if regular_size(download.root, partial) != item.size:
                raise OSError(f"{item.source} changed while it was copied")
            os.replace(partial, target)
            written[-1] = target

    def _discard(self, download: Download, written: list[Path]) -> None:
        """Removes what a stopped download copied and its manifest (files another manifest lists stay)."""
        key, root, repo = download.request.model_key, download.root, download.repo
        with self._files:
            keep = {download.target / path for folder, path in listed_files(repo, but=key) if folder == download.folder}
            for path in written:
                if path not in keep:
                    remove_file(root, path)
            remove_file(root, manifest_path(repo, key))
            tidy_repository(root, repo, download.request.model_id, written)
