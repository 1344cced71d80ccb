"""Thumbnail images named in requests: read only when the path names an image file.

Like media paths (media.py), a path is used only when it is absolute, names a
regular file (links resolved) with a JPEG, PNG or WebP extension, is at most
MAX_IMAGE_BYTES long and its first bytes are those of that kind of image.
"""

from __future__ import annotations

import os
import stat
from pathlib import Path

MAX_IMAGE_BYTES = 10 * 1024 * 1024
MAX_PATH_CHARS = 4096
EXTENSIONS = {"jpg": "jpg", "jpeg": "jpg", "png": "png", "webp": "webp"}
IMAGE_TYPES = {"jpg": "image/jpeg", "png": "image/png", "webp": "image/webp"}


class ImageRefused(ValueError):
    """A path that is not an image the engine will read; the message names what is wrong."""


def image_kind(head: bytes) -> str | None:
    """"jpg", "png" or "webp" for the first bytes of such an image, else None."""
    if head.startswith(b"\xff\xd8\xff"):
        return "jpg"
    if head.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png"
    if head[:4] == b"RIFF" and head[8:12] == b"WEBP":
        return "webp"
    return None


def read_image(value: object, field: str) -> tuple[bytes, str]:
    """(the image's bytes, its kind) for a request's image path; raises ImageRefused."""
    if not isinstance(value, str) or not value.strip():
        raise ImageRefused(f"Field '{field}' must name an image file.")
    text = value.strip()
    if "\x00" in text or len(text) > MAX_PATH_CHARS or not os.path.isabs(text):
        raise ImageRefused(f"Field '{field}' must be an absolute path to an image file.")
    name = Path(text).name
    path = Path(os.path.realpath(text))
    kind = EXTENSIONS.get(path.suffix.lower().lstrip("."))
    if kind is None:
        raise ImageRefused(f"{name} is not a JPEG, PNG or WebP image.")
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):  # before opening: a pipe would never answer
            raise ImageRefused(f"{name} is not a file.")
        with open(path, "rb") as handle:
            content = handle.read(MAX_IMAGE_BYTES + 1)
    except FileNotFoundError:
        raise ImageRefused(f"{name} was not found.") from None
    except OSError as error:
        raise ImageRefused(f"{name} cannot be read: {error.strerror or error}.") from None
    if len(content) > MAX_IMAGE_BYTES:
        raise ImageRefused(f"{name} is larger than {MAX_IMAGE_BYTES // (1024 * 1024)} MB.")
    if image_kind(content[:16]) != kind:
        raise ImageRefused(f"{name} does not hold a {kind.upper()} image.")
    return content, kind
