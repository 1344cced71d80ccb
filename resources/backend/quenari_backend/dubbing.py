"""Dubbed tracks: each line's speech fitted to its time slot and mixed over the kept background.

A line that runs longer than its slot is sped up with ffmpeg's atempo (pitch
kept) by at most MAX_TEMPO; what is still too long runs on into the pause
after it, and the next line starts once it has finished, never cutting a
word. The track is exactly the source's length: a last line that would run
past the end is cut at its last quiet moment before the end (between words).
The background (the source's audio without its speech, or silence) plays
under the whole track.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable

from . import samples
from .cancel import CancelToken
from .media import Media, media_file

RATE = 44100
CHANNELS = 2
FRAME_BYTES = 2 * CHANNELS
MAX_TEMPO = 1.6
TEMPO_MARGIN = 1.02  # a line this much longer than its slot is left as it is
MAX_DURATION_SECONDS = 4 * 3600
QUIET_DB = -40.0
QUIET_WINDOW_SECONDS = 0.02


class InvalidDub(ValueError):
    """A dub request the engine cannot serve; the message says why."""


@dataclass
class Line:
    start: float
    end: float
    frames: bytes = b""  # RATE, CHANNELS, 16-bit


@dataclass
class Mixed:
    frames: bytes
    notes: list[str] = field(default_factory=list)


def seconds_value(value: Any, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) or value < 0:
        raise InvalidDub(f"Field '{name}' must be a number of seconds.")
    return float(value)


def parse_timing(body: dict[str, Any]) -> tuple[float, Path | None, list[dict]]:
    """(duration, background file or None, the segment objects) of a dub request."""
    duration = seconds_value(body.get("duration"), "duration")
    if not 0 < duration <= MAX_DURATION_SECONDS:
        raise InvalidDub(f"Field 'duration' must be between 0 and {MAX_DURATION_SECONDS} seconds.")
    background = body.get("background_path")
    background_file = media_file(background, "background_path") if background else None
    segments = body.get("segments")
    if not isinstance(segments, list) or not segments or not all(isinstance(item, dict) for item in segments):
        raise InvalidDub("Field 'segments' must be a list of segments.")
    for index, segment in enumerate(segments):
        start = seconds_value(segment.get("start"), f"segments[{index}].start")
        end = seconds_value(segment.get("end"), f"segments[{index}].end")
        if end < start:
            raise InvalidDub(f"Segment {index + 1} ends before it starts.")
    return duration, background_file, segments


def fit(media: Media, line: Line, room: float, token: CancelToken) -> tuple[bytes, float]:
    """The line's speech sped up to fit `room` seconds (within MAX_TEMPO); answers (frames, tempo)."""
    length = len(line.frames) / FRAME_BYTES / RATE
    if room <= 0 or length <= room * TEMPO_MARGIN:
        return line.frames, 1.0
    tempo = min(MAX_TEMPO, length / room)
    return media.tempo(line.frames, RATE, CHANNELS, tempo, token), tempo


def last_quiet_point(frames: bytes, limit: int) -> int:
    """The byte offset, at most `limit`, of the start of the last quiet window (a gap between words)."""
    window = round(RATE * QUIET_WINDOW_SECONDS) * FRAME_BYTES
    threshold = 32767 * 10 ** (QUIET_DB / 20)
    position = (limit // window) * window
    while position > 0:
        if samples.rms(frames[position - window:position], 2) < threshold:
            return position - window
        position -= window
    return 0


def mix(media: Media, lines: list[Line], duration: float, background: Path | None, token: CancelToken,
        report: Callable[[str], None] = lambda message: None) -> Mixed:
    """The dubbed track: exactly `duration` seconds of the lines over the background."""
    total = round(duration * RATE) * FRAME_BYTES
    notes: list[str] = []
    if background is not None:
        report("Mixing the background...")
        track = bytearray(media.decode(background, RATE, CHANNELS, token)[:total].ljust(total, b"\0"))
    else:
        track = bytearray(total)
    order = sorted(range(len(lines)), key=lambda index: lines[index].start)
    free_from = 0
    for position, index in enumerate(order):
        line = lines[index]
        following = next((lines[other].start for other in order[position + 1:]), duration)
        start = max(round(line.start * RATE) * FRAME_BYTES, free_from)
        room = min(line.end, following, duration) - start / FRAME_BYTES / RATE
        frames, tempo = fit(media, line, room, token)
        if tempo > 1.0:
            notes.append(f"Line {index + 1} was sped up {tempo:.2f}x to fit its time.")
        if start + len(frames) > total:
            cut = last_quiet_point(frames, total - start)
            if cut < len(frames):
                notes.append(f"Line {index + 1} was shortened to end with the source.")
            frames = frames[:cut]
        if not frames or start >= total:
            continue
        track[start:start + len(frames)] = samples.add(bytes(track[start:start + len(frames)]), frames, 2)
        free_from = start + len(frames)
    return Mixed(bytes(track), notes)
