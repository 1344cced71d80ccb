"""The interface's model download request, checked before any of it becomes a path.

Keys, repository ids, quantizations and file paths are matched against strict
patterns: a file path is relative, uses "/" only, and no part of it is empty,
"." or "..", so nothing built from a request can leave its repository folder.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from typing import Any

HUB_LAYOUT = "huggingFaceHubCache"
REPO_FOLDER_LAYOUT = "quenariRepoFolder"
LAYOUTS = (HUB_LAYOUT, REPO_FOLDER_LAYOUT)

NATIVE_FORMAT = "native_gguf"
LEGACY_FORMAT = "legacy"

MAX_FILES = 256
MAX_PATH_CHARS = 300
MAX_REQUESTS = 256

_KEY = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_.-]{0,127}$")
_REPO_PART = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_.-]{0,95}$")
_QUANTIZATION = re.compile(r"^[A-Za-z0-9_]{1,16}$")
_PATH_PART = re.compile(r"^[^\x00-\x1f\\/:]{1,255}$")
_NATIVE_FILE = re.compile(r"(\.gguf$)|((^|/)ggml-[^/]*\.bin$)")


class InvalidModelRequest(ValueError):
    """A request the engine will not act on; the message is shown as it is."""


@dataclass(frozen=True)
class ModelRequest:
    model_key: str
    model_id: str
    files: tuple[str, ...]
    storage_layout: str = HUB_LAYOUT
    base_model_key: str | None = None
    quantization: str | None = None
    fallback_model_id: str | None = None
    fallback_files: tuple[str, ...] = ()
    preferred: bool = False

    @property
    def runtime_format(self) -> str:
        """"native_gguf" when every file is a native (GGUF or ggml) file, else "legacy"."""
        return NATIVE_FORMAT if all(_NATIVE_FILE.search(path) for path in self.files) else LEGACY_FORMAT

    def fallback(self) -> "ModelRequest | None":
        """The older (non-native) files of the same model, as a request of the model's own key."""
        if not self.fallback_model_id or not self.fallback_files:
            return None
        return ModelRequest(
            model_key=self.base_model_key or self.model_key,
            model_id=self.fallback_model_id,
            files=self.fallback_files,
            storage_layout=self.storage_layout,
        )


def valid_key(value: Any) -> bool:
    return isinstance(value, str) and bool(_KEY.match(value))


def check_key(value: Any, name: str = "model_key") -> str:
    if not valid_key(value):
        raise InvalidModelRequest(f"{name} must be a model key of letters, digits, '_', '.' and '-'.")
    return value


def check_model_id(value: Any, name: str = "model_id") -> str:
    if not isinstance(value, str) or value.count("/") != 1:
        raise InvalidModelRequest(f"{name} must be a repository id such as organisation/name.")
    org, repo = value.split("/")
    for part in (org, repo):
        if not _REPO_PART.match(part) or "--" in part:
            raise InvalidModelRequest(f"{name} must be a repository id such as organisation/name.")
    return value


def check_file_path(value: Any) -> str:
    if not isinstance(value, str) or not value or len(value) > MAX_PATH_CHARS:
        raise InvalidModelRequest("Every model file must be a relative path of at most 300 characters.")
    parts = value.split("/")
    for part in parts:
        if part in ("", ".", "..") or not _PATH_PART.match(part) or part.endswith(".incomplete"):
            raise InvalidModelRequest(f"Model file path is not allowed: {value}")
    return value


def _files(value: Any, name: str) -> tuple[str, ...]:
    if not isinstance(value, list) or not value or len(value) > MAX_FILES:
        raise InvalidModelRequest(f"{name} must list between 1 and {MAX_FILES} files.")
    return tuple(dict.fromkeys(check_file_path(path) for path in value))


def parse_model_request(body: Any) -> ModelRequest:
    if not isinstance(body, dict):
        raise InvalidModelRequest("A model download request must be a JSON object.")
    layout = body.get("storage_layout") or HUB_LAYOUT
    if layout not in LAYOUTS:
        raise InvalidModelRequest(f"Unknown storage layout: {layout}")
    base = body.get("base_model_key")
    quantization = body.get("quantization")
    if quantization is not None and (not isinstance(quantization, str) or not _QUANTIZATION.match(quantization)):
        raise InvalidModelRequest("quantization must be a short word such as q8_0.")
    fallback_id = body.get("fallback_model_id")
    fallback_files = body.get("fallback_files")
    if (fallback_id is None) != (fallback_files is None):
        raise InvalidModelRequest("fallback_model_id and fallback_files go together.")
    return ModelRequest(
        model_key=check_key(body.get("model_key")),
        model_id=check_model_id(body.get("model_id")),
        files=_files(body.get("files"), "files"),
        storage_layout=layout,
        base_model_key=None if base is None else check_key(base, "base_model_key"),
        quantization=quantization or None,
        fallback_model_id=None if fallback_id is None else check_model_id(fallback_id, "fallback_model_id"),
        fallback_files=() if fallback_files is None else _files(fallback_files, "fallback_files"),
        preferred=body.get("preferred") is True,
    )


def parse_model_requests(body: Any) -> list[ModelRequest]:
    if not isinstance(body, list) or len(body) > MAX_REQUESTS:
        raise InvalidModelRequest(f"Send a JSON array of at most {MAX_REQUESTS} model download requests.")
    return [parse_model_request(item) for item in body]
