"""Telling speakers apart: segments grouped by the pitch and brightness of their voices.

Each segment gets two measures from 16 kHz mono audio: its median fundamental
frequency (autocorrelation of 40 ms frames, voiced frames only) and its rate of
zero crossings (how bright the voice sounds). Segments are then joined
bottom-up, the closest groups first (weighted by how much speech they hold),
until the closest two groups differ by more than a speaker's own variation, or
until at most MAX_SPEAKERS remain. Speakers are named "Speaker 1", "Speaker 2", …
in the order they first speak.

Pitch is what tells voices apart most surely; brightness moves with the
sounds being said, so it counts only weakly. Where two voices follow each other
without a pause, `voice_changes` finds the word at which the pitch moves to
another voice, so that each segment holds one voice.
"""

from __future__ import annotations

import math
import statistics
from dataclasses import dataclass

from .. import samples

RATE = 16000
ANALYSIS_RATE = 8000
FRAME = 320  # 40 ms at 8 kHz
LAGS = range(20, 161)  # 400 Hz down to 50 Hz
FRAMES_PER_SEGMENT = 40
VOICED = 0.55
NEAR_BEST = 0.9
MAX_SPEAKERS = 4
FRAME_STEP = 0.03  # seconds between the pitch frames of a stretch
CHANGE_DISTANCE = 2.0  # pitch difference, in one speaker's spreads, that means another voice took over
MIN_TURN_SECONDS = 0.6
CHANGE_WINDOW = 2.0  # seconds of words each side of a possible change whose pitch is compared
MIN_VOICED = 4  # voiced frames each side of a change
PITCH_SPREAD = 0.3  # natural log of the pitch ratio within one speaker
BRIGHTNESS_SPREAD = 4000.0  # zero crossings per second within one speaker (speech sounds move it a lot)


@dataclass
class Voice:
    pitch: float | None  # log Hz
    brightness: float
    weight: float


def frame_pitch(frame: bytes) -> float | None:
    """Fundamental frequency of a frame (Hz), None when it is not voiced.

    The shortest lag whose correlation comes close to the best one is the period, so a multiple of the
    period (an octave below) is not taken for it.
    """
    if samples.rms(frame[:FRAME * 2], 2) < 60:
        return None
    correlations = samples.correlations(frame, FRAME, LAGS)
    best = max((value for _lag, value in correlations), default=0.0)
    if best < VOICED:
        return None
    for index, (lag, value) in enumerate(correlations):
        peak = index + 1 < len(correlations) and value >= correlations[index + 1][1] and (
            index == 0 or value >= correlations[index - 1][1])
        if peak and value >= NEAR_BEST * best:
            return ANALYSIS_RATE / lag
    return None


def measure(pcm: bytes, start: float, end: float) -> Voice:
    piece = pcm[int(start * RATE) * 2:int(end * RATE) * 2]
    seconds = len(piece) / 2 / RATE
    if seconds <= 0:
        return Voice(None, 0.0, 0.0)
    low = samples.resample(piece, 2, RATE, ANALYSIS_RATE)
    span = (FRAME + LAGS[-1]) * 2
    count = max(1, (len(low) - span) // 2)
    step = max(2, (count // FRAMES_PER_SEGMENT) * 2)
    pitches = [pitch for offset in range(0, max(2, len(low) - span), step)
               if (pitch := frame_pitch(low[offset:offset + span])) is not None]
    brightness = samples.zero_crossings(piece, 2) / seconds
    return Voice(math.log(statistics.median(pitches)) if len(pitches) >= 3 else None, brightness, seconds)


def span_pitches(pcm: bytes, start: float, end: float) -> list[float]:
    """Log pitch of the voiced frames of a stretch, one frame every FRAME_STEP seconds."""
    low = samples.resample(pcm[int(start * RATE) * 2:int(end * RATE) * 2], 2, RATE, ANALYSIS_RATE)
    span = (FRAME + LAGS[-1]) * 2
    step = round(FRAME_STEP * ANALYSIS_RATE) * 2
    return [math.log(pitch) for offset in range(0, max(0, len(low) - span) + 1, step)
            if (pitch := frame_pitch(low[offset:offset + span])) is not None]


def voice_changes(pcm: bytes, words: list[tuple[float, float]], settings: dict | None = None) -> list[int]:
    """Indexes of the words where another voice takes over within one stretch of speech without a pause.

    A stretch is cut where the pitch of the words just before and just after (CHANGE_WINDOW each side)
    differs the most, when that difference is well beyond one speaker's own variation and both sides last
    MIN_TURN_SECONDS; each side is then looked at again.
    """
    spread = _setting(settings or {}, "pitch_spread", PITCH_SPREAD)
    pitches = [span_pitches(pcm, start, end) for start, end in words]

    def cuts(first: int, last: int) -> list[int]:
        best, where = CHANGE_DISTANCE, None
        for k in range(first + 1, last):
            if words[k - 1][1] - words[first][0] < MIN_TURN_SECONDS or words[last - 1][1] - words[k][0] < MIN_TURN_SECONDS:
                continue
            # Only the words near the change count, so a turn between two turns of the other voice still shows.
            before = [p for index in range(first, k) if words[index][0] >= words[k][0] - CHANGE_WINDOW
                      for p in pitches[index]]
            after = [p for index in range(k, last) if words[index][1] <= words[k - 1][1] + CHANGE_WINDOW
                     for p in pitches[index]]
            if len(before) < MIN_VOICED or len(after) < MIN_VOICED:
                continue
            apart = abs(statistics.median(before) - statistics.median(after)) / spread
            if apart > best:
                best, where = apart, k
        return [] if where is None else cuts(first, where) + [where] + cuts(where, last)

    return cuts(0, len(words))


def distance(a: Voice, b: Voice, pitch_spread: float = PITCH_SPREAD,
             brightness_spread: float = BRIGHTNESS_SPREAD) -> float:
    if a.pitch is None or b.pitch is None:
        return abs(a.brightness - b.brightness) / brightness_spread
    return math.hypot((a.pitch - b.pitch) / pitch_spread, (a.brightness - b.brightness) / brightness_spread)


def merge(a: Voice, b: Voice) -> Voice:
    weight = a.weight + b.weight or 1.0
    pitches = [(v.pitch, v.weight or 1.0) for v in (a, b) if v.pitch is not None]
    pitch = sum(p * w for p, w in pitches) / sum(w for _p, w in pitches) if pitches else None
    brightness = (a.brightness * (a.weight or 1.0) + b.brightness * (b.weight or 1.0)) / (
        (a.weight or 1.0) + (b.weight or 1.0))
    return Voice(pitch, brightness, weight)


def identify_speakers(pcm: bytes, segments: list[tuple[float, float]], settings: dict | None = None) -> list[str]:
    """A speaker name for each segment. `settings` may set "pitch_spread", "brightness_spread" and
    "max_speakers"."""
    if not segments:
        return []
    settings = settings or {}
    pitch_spread = _setting(settings, "pitch_spread", PITCH_SPREAD)
    brightness_spread = _setting(settings, "brightness_spread", BRIGHTNESS_SPREAD)
    most = int(_setting(settings, "max_speakers", MAX_SPEAKERS))
    voices = [measure(pcm, start, end) for start, end in segments]
    groups: list[tuple[Voice, list[int]]] = [(voice, [index]) for index, voice in enumerate(voices)]
    while len(groups) > 1:
        best = min(
            (distance(groups[i][0], groups[j][0], pitch_spread, brightness_spread), i, j)
            for i in range(len(groups)) for j in range(i + 1, len(groups))
        )
        if best[0] > 1.0 and len(groups) <= most:
            break
        _, i, j = best
        joined = (merge(groups[i][0], groups[j][0]), groups[i][1] + groups[j][1])
        groups = [group for index, group in enumerate(groups) if index not in (i, j)] + [joined]
    owner = {}
    for number, (_voice, members) in enumerate(groups):
        for index in members:
            owner[index] = number
    names: dict[int, str] = {}
    labels = []
    for index in range(len(segments)):
        group = owner[index]
        if group not in names:
            names[group] = f"Speaker {len(names) + 1}"
        labels.append(names[group])
    return labels


def _setting(settings: dict, name: str, default: float) -> float:
    value = settings.get(name, default)
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) or value <= 0:
        return default
    return float(value)
