"""Voice conversion: a recording re-spoken in another voice, its words and timing kept.

The source's first audio stream is read at RATE (mono) and its voice measured
(median pitch). The target's pitch comes from its recording (a saved voice) or
from a rendering of it (a catalogue voice). ffmpeg then moves the voice in one
pass that keeps the length:
- the timbre: the whole sound is resampled by the formant scale F
  (`asetrate`), which moves the formants by F, and stretched back to its
  length by rubberband (tempo 1/F);
- the pitch: rubberband shifts it, formants preserved, by P / F, so the pitch
  ends P times the source's, P being the target's pitch over the source's.
F follows P by the vocal tract's scaling (F = P ** formant_exponent, within
its bounds), since longer vocal tracts go with lower voices. Word onsets stay
where they were; the result is cut or padded to the source's exact length (or
the part of it the request asks for) and brought to the level of the source's
speech. The settings (exponent, bounds, rate) are read from the downloaded
conversion model.
"""

from __future__ import annotations

import math
import wave
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from .. import samples
from ..cancel import CancelToken
from ..media import Media, ToolFailed, file_url
from ..speech.process import run_with_lines
from ..transcription.vad import RATE as ANALYSIS_RATE
from .analysis import active_speech, median_pitch, speech_level

RATE = 24000
MAX_PEAK = 0.98 * 32767
TIMEOUT_SECONDS = 3600
DEFAULTS = {
    "formant_exponent": 0.25,
    "min_formant_scale": 0.85,
    "max_formant_scale": 1.2,
    "min_pitch_ratio": 0.35,
    "max_pitch_ratio": 3.0,
}

Report = Callable[[float, str], None]  # (fraction done, message)


class ConversionFailed(ValueError):
    """The source cannot be converted; the message is meant for the user."""


@dataclass(frozen=True)
class Shift:
    pitch: float  # P: the pitch ratio
    formant: float  # F: the formant scale


def setting(settings: dict, name: str) -> float:
    value = settings.get(name, DEFAULTS[name])
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) or value <= 0:
        return DEFAULTS[name]
    return float(value)


def shift_for(source_hz: float, target_hz: float, settings: dict) -> Shift:
    pitch = min(setting(settings, "max_pitch_ratio"), max(setting(settings, "min_pitch_ratio"), target_hz / source_hz))
    formant = pitch ** setting(settings, "formant_exponent")
    formant = min(setting(settings, "max_formant_scale"), max(setting(settings, "min_formant_scale"), formant))
    return Shift(pitch, formant)


def filters(shift: Shift) -> str:
    return (f"asetrate={RATE * shift.formant:.3f},aresample={RATE},"
            f"rubberband=tempo={1 / shift.formant:.6f}:pitch={shift.pitch / shift.formant:.6f}"
            ":formant=preserved:pitchq=quality")


def convert(media: Media, source: Path, target_hz: float, settings: dict, scratch: Path, token: CancelToken,
            report: Report, end: float | None = None) -> bytes:
    """The source's speech in the target's voice: 16-bit mono PCM at RATE, exactly the source's length, or
    its first `end` seconds when it is longer."""
    report(0.0, "Reading the source audio...")
    pcm = media.decode(source, RATE, 1, token, end=end)
    if not pcm:
        raise ConversionFailed(f"{source.name} holds no audio.")
    analysis = samples.resample(pcm, 2, RATE, ANALYSIS_RATE)
    source_hz = median_pitch(analysis)
    if source_hz is None:
        raise ConversionFailed(f"No voice could be heard in {source.name}.")
    shift = shift_for(source_hz, target_hz, settings)
    raw, out = scratch / "source.raw", scratch / "converted.wav"
    raw.write_bytes(pcm)
    seconds = len(pcm) / 2 / RATE
    report(0.1, "Converting voice...")
    length = f"{seconds:.0f} {'second' if f'{seconds:.0f}' == '1' else 'seconds'}"
    _run_ffmpeg(media, ["-f", "s16le", "-ar", str(RATE), "-ac", "1", "-i", file_url(raw), "-af", filters(shift),
                        "-ar", str(RATE), "-ac", "1", "-c:a", "pcm_s16le", file_url(out)], token,
                lambda done: report(0.1 + 0.85 * min(1.0, done / seconds),
                                    f"Converting voice: {min(done, seconds):.0f} of {length}"))
    token.check()
    report(0.96, "Finishing audio")
    with wave.open(str(out), "rb") as converted:
        frames = converted.readframes(converted.getnframes())
    frames = frames[:len(pcm)].ljust(len(pcm), b"\0")
    return matched_level(frames, analysis)


def matched_level(frames: bytes, source_analysis: bytes) -> bytes:
    """The converted speech at the level of the source's speech (a peak never clips)."""
    wanted = speech_level(source_analysis, active_speech(source_analysis))
    low = samples.resample(frames, 2, RATE, ANALYSIS_RATE)
    current = speech_level(low, active_speech(low))
    peak = samples.peak(frames, 2)
    if wanted <= -100 or current <= -100 or not peak:
        return frames
    return samples.multiply(frames, 2, min(10 ** ((wanted - current) / 20), MAX_PEAK / peak))


def _run_ffmpeg(media: Media, args: list[str], token: CancelToken, progress: Callable[[float], None]) -> None:
    """Runs ffmpeg with `args`, passing on the seconds of output it has written; raises ToolFailed."""
    command = [media.program(), "-nostdin", "-hide_banner", "-v", "error", "-nostats", "-y", *args,
               "-progress", "pipe:1"]

    def line(printed: bytes) -> None:
        name, _, value = printed.decode("ascii", "replace").strip().partition("=")
        if name == "out_time_us" and value.isdigit():
            progress(int(value) / 1e6)

    run_with_lines("ffmpeg", command, None, token, line, TIMEOUT_SECONDS, error=ToolFailed)
