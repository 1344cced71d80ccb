"""Finding the espeak-ng settings that speak like a reference recording.

espeak-ng speaks the reference's own text with a voice variant of the
reference's gender; each rendering is measured as the reference was
(voices/analysis.py) and the settings are corrected from the difference:
- the pitch setting moves by the measured log-pitch error over the slope of
  pitch against the setting (learnt from the renderings so far, else SLOPE);
- the pace moves by the ratio of the rendering's speech time to the
  reference's, so the same words take the same time.
A whispered recording has no pitch: it gets espeak-ng's whispering variant
of its gender, and only the pace is fitted. After at most MAX_RENDERS
renderings the closest one wins; where espeak-ng's
pitch setting cannot reach the reference (very low or high voices) the rest
is a pitch shift applied to the voice's speech afterwards. A script whose
speech cannot be brought near the recording's length within espeak-ng's
paces does not hold the recording's words, and is refused.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from pathlib import Path

from ..cancel import CancelToken
from ..speech import espeak
from ..speech.catalogue import SAVED_VOICE_VARIANTS, WHISPER_VARIANTS
from ..speech.espeak import Voicing
from ..speech.text import split_script
from .analysis import Measure, NoVoice, measure, wav_speech

VARIANTS = SAVED_VOICE_VARIANTS
PITCH_RANGE = 50  # espeak-ng pitch range of a fitted voice
START_PITCH, START_WPM = 50, 175
SLOPE = 0.0093  # natural log of the pitch per step of espeak-ng's pitch setting
PITCH_TOLERANCE = 0.03  # natural log: 3 %
PACE_TOLERANCE = 0.05
MAX_RENDERS = 4
MIN_SHIFT = 0.03  # a remaining pitch error below this (natural log) is left alone
MAX_PACE_ERROR = math.log(1.4)  # a script that still takes this much more or less time is not the recording's


class FitFailed(ValueError):
    """espeak-ng's rendering of the reference text holds too little voice to measure."""


@dataclass(frozen=True)
class Fitted:
    gender: str  # "female" or "male": as given, else told by the pitch
    variant: str
    pitch: int  # espeak-ng pitch setting, 0..99
    wpm: int  # pace at speed 1
    shift: float  # pitch ratio applied after rendering (1: none)
    range: int = PITCH_RANGE


def fit(reference: Measure, text: str, gender: str, espeak_voice: str, data: Path, scratch: Path,
        token: CancelToken) -> Fitted:
    """Settings for espeak-ng that speak `text` with the reference's pitch and pace."""
    whispered = reference.pitch_hz is None
    if not gender:
        gender = "female" if (reference.pitch_hz or 0) >= 165 else "male"
    variant = (WHISPER_VARIANTS if whispered else VARIANTS)[gender]
    pieces = split_script(text)
    tried: list[tuple[float, int, int, Measure, float]] = []  # (error, pitch, wpm, measure, pace ratio)
    pitch, wpm = START_PITCH, START_WPM
    for attempt in range(MAX_RENDERS):
        out = scratch / f"fit-{attempt}.wav"
        espeak.render_pieces(pieces, Voicing(espeak_voice, variant, wpm, pitch, PITCH_RANGE), data, out, token,
                             lambda done: None)
        try:
            found = measure(wav_speech(out))
        except NoVoice:
            found = None
        if found is None or (found.pitch_hz is None and not whispered):
            raise FitFailed("The reference script is too short to match the recording's voice; enter all of its "
                            "words.")
        pitch_error = 0.0 if whispered else math.log(reference.pitch_hz / found.pitch_hz)
        pace = found.speech_seconds / reference.speech_seconds
        tried.append((abs(pitch_error) + abs(math.log(pace)) / 4, pitch, wpm, found, pace))
        if abs(pitch_error) <= PITCH_TOLERANCE and abs(math.log(pace)) <= PACE_TOLERANCE:
            break
        next_pitch = pitch if whispered else min(99, max(0, round(pitch + pitch_error / _slope(tried))))
        next_wpm = min(espeak.MAX_WPM, max(espeak.MIN_WPM, round(wpm * pace)))
        if (next_pitch, next_wpm) == (pitch, wpm):
            break
        pitch, wpm = next_pitch, next_wpm
    _error, pitch, wpm, found, pace = min(tried, key=lambda item: item[0])
    if abs(math.log(pace)) > MAX_PACE_ERROR:
        raise FitFailed(f"The reference script does not match the recording: spoken, it takes "
                        f"{reference.speech_seconds * pace:.1f} s against the recording's "
                        f"{reference.speech_seconds:.1f} s. Enter the recording's words.")
    remaining = 0.0 if whispered else math.log(reference.pitch_hz / found.pitch_hz)
    shift = math.exp(remaining) if abs(remaining) > MIN_SHIFT else 1.0
    return Fitted(gender, variant, pitch, wpm, round(shift, 4))


def _slope(tried: list[tuple[float, int, int, Measure, float]]) -> float:
    """Log pitch per setting step between the last rendering and the latest one at another setting, else SLOPE."""
    last_pitch, last_log = tried[-1][1], math.log(tried[-1][3].pitch_hz)
    for _error, pitch, _wpm, found, _pace in reversed(tried[:-1]):
        if pitch != last_pitch:
            slope = (last_log - math.log(found.pitch_hz)) / (last_pitch - pitch)
            return slope if slope > SLOPE / 4 else SLOPE
    return SLOPE
