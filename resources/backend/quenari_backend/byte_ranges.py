"""Single-range `Range: bytes=...` parsing for served files (RFC 9110, section 14)."""

from __future__ import annotations


class Unsatisfiable(Exception):
    """The range lies wholly outside the file: answer 416."""


def parse_range(header: str | None, size: int) -> tuple[int, int] | None:
    """Answers (first, last) inclusive, or None to send the whole file.

    A header that is malformed, names another unit or asks for several ranges
    is ignored (the whole file is sent, as the RFC allows). A syntactically
    valid range that selects nothing raises Unsatisfiable.
    """
    if not header:
        return None
    unit, _, spec = header.strip().partition("=")
    if unit.strip().lower() != "bytes" or "," in spec:
        return None
    first_text, dash, last_text = spec.strip().partition("-")
    if not dash:
        return None
    first_text, last_text = first_text.strip(), last_text.strip()
    if not (first_text or last_text):
        return None
    if (first_text and not _digits(first_text)) or (last_text and not _digits(last_text)):
        return None
    if not first_text:  # suffix range: the last N bytes
        length = int(last_text)
        if length == 0 or size == 0:
            raise Unsatisfiable
        return max(0, size - length), size - 1
    first = int(first_text)
    if last_text and int(last_text) < first:
        return None
    if first >= size:
        raise Unsatisfiable
    last = int(last_text) if last_text else size - 1
    return first, min(last, size - 1)


def _digits(text: str) -> bool:
    return text.isascii() and text.isdigit()
