"""What a voice sounds like, measured from 16 kHz mono speech: its pitch, how fast it speaks and how loud.

- pitch: the median fundamental frequency of the voiced frames (the same
  autocorrelation measure that tells speakers apart, 60 ms windows every
  20 ms, at most MAX_PITCH_FRAMES of them spread over the audio); a
  whisper has none;
- speech time: the seconds the voice is active (energy-based voice activity
  with short gaps between words counted as speech), so pauses do not change
  the speaking rate measured from it;
- level: the RMS level (dBFS) of the active speech.
"""

from __future__ import annotations

import math
import statistics
import wave
from dataclasses import dataclass
from pathlib import Path

from .. import samples
from ..transcription.speakers import ANALYSIS_RATE, FRAME, LAGS, frame_pitch
from ..transcription.vad import RATE, VadSettings, speech_regions

STEP_SECONDS = 0.02
MAX_PITCH_FRAMES = 600
MIN_VOICED_FRAMES = 8
FULL_SCALE = 32767
ACTIVITY = VadSettings(threshold=0.5, min_speech_ms=60, min_silence_ms=150, max_speech_s=None, speech_pad_ms=0)


class NoVoice(ValueError):
    """The audio holds no voice that can be measured."""


@dataclass(frozen=True)
class Measure:
    pitch_hz: float | None  # median fundamental frequency of the voiced frames; None for a whisper
    speech_seconds: float  # time the voice is active
    level_db: float  # RMS of the active speech, dBFS
    seconds: float  # length of the audio


def median_pitch(pcm: bytes) -> float | None:
    """Median fundamental frequency (Hz) of 16 kHz mono PCM; None with too few voiced frames."""
    low = samples.resample(pcm, 2, RATE, ANALYSIS_RATE)
    span = (FRAME + LAGS[-1]) * 2
    step = round(ANALYSIS_RATE * STEP_SECONDS) * 2
    offsets = range(0, max(0, len(low) - span), step)
    stride = max(1, math.ceil(len(offsets) / MAX_PITCH_FRAMES))
    pitches = [pitch for offset in offsets[::stride] if (pitch := frame_pitch(low[offset:offset + span])) is not None]
    if len(pitches) < MIN_VOICED_FRAMES:
        return None
    return math.exp(statistics.median(math.log(pitch) for pitch in pitches))


def active_speech(pcm: bytes) -> list[tuple[float, float]]:
    """(start, end) seconds where the voice is active."""
    return speech_regions(pcm, ACTIVITY)


def speech_level(pcm: bytes, regions: list[tuple[float, float]]) -> float:
    """RMS level (dBFS) of the audio within the regions."""
    pieces = b"".join(pcm[round(start * RATE) * 2:round(end * RATE) * 2] for start, end in regions)
    rms = samples.rms(pieces, 2) if pieces else 0
    return 20 * math.log10(rms / FULL_SCALE) if rms > 0 else -120.0


def measure(pcm: bytes) -> Measure:
    """The voice in 16 kHz mono PCM (without a pitch when it whispers); raises NoVoice when nothing is said."""
    regions = active_speech(pcm)
    if not regions:
        raise NoVoice("no voice could be heard")
    return Measure(
        pitch_hz=median_pitch(pcm),
        speech_seconds=sum(end - start for start, end in regions),
        level_db=speech_level(pcm, regions),
        seconds=len(pcm) / 2 / RATE,
    )


def wav_speech(path: Path) -> bytes:
    """A 16-bit mono WAV file as 16 kHz PCM, the rate every measure here reads."""
    with wave.open(str(path), "rb") as source:
        rate, frames = source.getframerate(), source.readframes(source.getnframes())
    return samples.resample(frames, 2, rate, RATE)
