"""Voice activity: where speech is in 16 kHz mono audio, from the energy of 30 ms frames.

A frame is speech when it is louder than the quiet level of the recording (its
10th percentile) by a margin that the threshold sets (0.05 lets almost
anything through, 0.95 only speech well above the background) and above an
absolute floor. Runs of speech closer than the minimum silence are joined,
runs shorter than the minimum speech are dropped, runs longer than the longest
phrase are split at their quietest frame, and each run is padded.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

from .. import samples

RATE = 16000
FRAME_SECONDS = 0.03
FLOOR_DB = -55.0
FULL_SCALE = 32768


@dataclass(frozen=True)
class VadSettings:
    threshold: float = 0.5
    min_speech_ms: int = 250
    min_silence_ms: int = 500
    max_speech_s: float | None = 30.0
    speech_pad_ms: int = 30


class InvalidVad(ValueError):
    pass


def parse_vad(value: object) -> VadSettings:
    """The request's voice-activity settings (null: the defaults); values are clamped into their ranges."""
    if value is None:
        return VadSettings()
    if not isinstance(value, dict):
        raise InvalidVad("Field 'vad' must be an object or null.")

    def read(name: str, low: float, high: float, default: float | None) -> float | None:
        item = value.get(name, default)
        if item is None:
            return None
        if isinstance(item, bool) or not isinstance(item, (int, float)) or not math.isfinite(item):
            raise InvalidVad(f"Field 'vad.{name}' must be a number.")
        return min(high, max(low, float(item)))

    longest = read("max_speech_duration_s", 1, 600, None)
    return VadSettings(
        threshold=read("threshold", 0.05, 0.95, 0.5),
        min_speech_ms=round(read("min_speech_duration_ms", 0, 10000, 250)),
        min_silence_ms=round(read("min_silence_duration_ms", 0, 10000, 500)),
        max_speech_s=longest,
        speech_pad_ms=round(read("speech_pad_ms", 0, 2000, 30)),
    )


def frame_levels(pcm: bytes) -> list[float]:
    """dBFS of each 30 ms frame of 16-bit mono PCM."""
    step = round(RATE * FRAME_SECONDS) * 2
    levels = []
    for start in range(0, len(pcm) - 1, step):
        rms = samples.rms(pcm[start:start + step], 2)
        levels.append(20 * math.log10(rms / FULL_SCALE) if rms > 0 else -120.0)
    return levels


def speech_regions(pcm: bytes, settings: VadSettings) -> list[tuple[float, float]]:
    """(start, end) seconds of the speech in the audio, in order."""
    levels = frame_levels(pcm)
    if not levels:
        return []
    quiet = sorted(levels)[len(levels) // 10]
    margin = 3 + settings.threshold * 20
    limit = max(FLOOR_DB, quiet + margin)
    speech = [level > limit for level in levels]
    runs = _runs(speech)
    gap = settings.min_silence_ms / 1000 / FRAME_SECONDS
    joined: list[list[int]] = []
    for start, end in runs:
        if joined and start - joined[-1][1] < gap:
            joined[-1][1] = end
        else:
            joined.append([start, end])
    shortest = settings.min_speech_ms / 1000 / FRAME_SECONDS
    kept = [(start, end) for start, end in joined if end - start >= max(1, shortest)]
    if settings.max_speech_s:
        longest = max(2, int(settings.max_speech_s / FRAME_SECONDS))
        kept = [piece for start, end in kept for piece in _split_long(levels, start, end, longest)]
    pad = settings.speech_pad_ms / 1000
    total = len(pcm) / 2 / RATE
    regions = [(max(0.0, start * FRAME_SECONDS - pad), min(total, end * FRAME_SECONDS + pad)) for start, end in kept]
    return _without_overlap(regions)


def _runs(flags: list[bool]) -> list[tuple[int, int]]:
    runs, start = [], None
    for index, flag in enumerate(flags):
        if flag and start is None:
            start = index
        elif not flag and start is not None:
            runs.append((start, index))
            start = None
    if start is not None:
        runs.append((start, len(flags)))
    return runs


def _split_long(levels: list[float], start: int, end: int, longest: int) -> list[tuple[int, int]]:
    """Cuts a run longer than `longest` frames at its quietest frame (away from the ends), again and again."""
    if end - start <= longest:
        return [(start, end)]
    margin = max(1, longest // 4)
    low, high = start + margin, min(end - margin, start + longest)
    cut = min(range(low, max(low + 1, high)), key=lambda index: levels[index])
    return _split_long(levels, start, cut, longest) + _split_long(levels, cut, end, longest)


def _without_overlap(regions: list[tuple[float, float]]) -> list[tuple[float, float]]:
    out: list[tuple[float, float]] = []
    for start, end in regions:
        if out and start < out[-1][1]:
            middle = (start + out[-1][1]) / 2
            out[-1] = (out[-1][0], middle)
            start = middle
        out.append((start, end))
    return out
