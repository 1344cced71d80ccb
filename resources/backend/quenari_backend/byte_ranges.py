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
        length = _position(last_text)
        if length == 0 or size == 0:
            raise Unsatisfiable
        return max(0, size - length), size - 1
    first = _position(first_text)
    if last_text and _position(last_text) < first:
        return None
    if first >= size:
        raise Unsatisfiable
    last = _position(last_text) if last_text else size - 1
    return first, min(last, size - 1)


# A position of more digits than this lies beyond any file; it is not converted.
MAX_POSITION_DIGITS = 18
BEYOND_ANY_FILE = 10**MAX_POSITION_DIGITS


def _position(digits: str) -> int:
    return int(digits) if len(digits) <= MAX_POSITION_DIGITS else BEYOND_ANY_FILE


def _digits(text: str) -> bool:
    return text.isascii() and text.isdigit()
