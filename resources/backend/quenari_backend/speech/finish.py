"""Post-processing of rendered speech: shortening long silences and evening out the loudness.

- Remove silence: every stretch quieter than the threshold (dBFS, measured in
  10 ms windows) that lasts longer than the silence length is cut down to that
  length, so pauses never run longer than it.
- Loudness: "ebuR128" measures the integrated loudness (EBU R128, with
  libebur128 in this process, else ffmpeg's `ebur128` filter) and applies the
  gain that brings it to the target level in LUFS; "peakNormalization" brings
  the highest peak to the target level in dBFS. The gain never lets a peak
  clip. espeak-ng's worker does this itself for speech it measured as it
  wrote it (see espeak_worker.py), with the same rule (loudness.gain).
- Rate: speech from festival is brought to espeak-ng's rate, so every voice of
  an engine gives clips of one format (they are joined into conversations).
- Saved voice: a saved voice's speech is shifted to its pitch where espeak-ng
  could not reach it (ffmpeg's rubberband, formants kept, length kept) and
  brought to the level of the recording it was made from.
"""

from __future__ import annotations

import math
import re
import subprocess
import wave
from dataclasses import dataclass
from pathlib import Path

from .. import samples
from ..cancel import CancelToken
from ..media import ToolFailed, run_tool
from ..transcription.vad import RATE as ANALYSIS_RATE
from ..voices.analysis import active_speech, speech_level
from . import loudness
from .loudness import EBU_R128, MAX_PEAK
from .process import SynthesisError

WINDOW_SECONDS = 0.01
FULL_SCALE = 32767
LOUDNESS_SECONDS = 120
_INTEGRATED = re.compile(rb"I:\s*(-?\d+(?:\.\d+)?)\s*LUFS")


@dataclass(frozen=True)
class Finishing:
    remove_silence: bool = False
    silence_threshold_db: float = -50.0
    silence_length: float = 0.5
    normalize: bool = False
    method: str = EBU_R128
    target_level: float = -24.0

    @property
    def needed(self) -> bool:
        return self.remove_silence or self.normalize


def finish(path: Path, finishing: Finishing, ffmpeg: str | None) -> float:
    """Applies the finishing to the 16-bit WAV file in place; answers its new length in seconds."""
    with wave.open(str(path), "rb") as source:
        channels, width, rate = source.getnchannels(), source.getsampwidth(), source.getframerate()
        frames = source.readframes(source.getnframes())
    if finishing.remove_silence:
        frames = shorten_silences(frames, width * channels, rate, finishing.silence_threshold_db,
                                  finishing.silence_length)
    if finishing.normalize and frames:
        frames = normalize(frames, width, rate, channels, finishing, ffmpeg)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(width)
        out.setframerate(rate)
        out.writeframes(frames)
    return len(frames) / (width * channels) / rate


def shorten_silences(frames: bytes, frame_bytes: int, rate: int, threshold_db: float, keep_seconds: float) -> bytes:
    window = max(1, round(rate * WINDOW_SECONDS)) * frame_bytes
    keep = round(keep_seconds / WINDOW_SECONDS)
    threshold = FULL_SCALE * 10 ** (threshold_db / 20)
    width = 2 if frame_bytes % 2 == 0 else 1
    out: list[bytes] = []
    quiet_run: list[bytes] = []
    for start in range(0, len(frames), window):
        chunk = frames[start:start + window]
        if samples.rms(chunk, width) < threshold:
            quiet_run.append(chunk)
            continue
        out.extend(quiet_run[:keep])
        quiet_run = []
        out.append(chunk)
    out.extend(quiet_run[:keep])
    return b"".join(out)


def normalize(frames: bytes, width: int, rate: int, channels: int, finishing: Finishing,
              ffmpeg: str | None) -> bytes:
    peak = samples.peak(frames, width)
    if peak == 0:
        return frames
    gain = loudness.gain(finishing.method, finishing.target_level, peak,
                         lambda: integrated_loudness(frames, width, rate, channels, ffmpeg))
    return frames if gain == 1.0 else samples.multiply(frames, width, gain)


def integrated_loudness(frames: bytes, width: int, rate: int, channels: int, ffmpeg: str | None) -> float:
    """EBU R128 integrated loudness in LUFS; the RMS level in dBFS for audio with nothing above the absolute
    gate, or when neither libebur128 nor ffmpeg can measure it."""
    found = _r128_loudness(frames, width, rate, channels, ffmpeg)
    if found is not None:
        return found
    rms = samples.rms(frames, width)
    return 20 * math.log10(max(rms, 1) / FULL_SCALE)


def _r128_loudness(frames: bytes, width: int, rate: int, channels: int, ffmpeg: str | None) -> float | None:
    if width == 2 and loudness.available():
        return loudness.measure(frames, rate, channels)
    sample_format = {1: "u8", 2: "s16le"}.get(width)
    if not ffmpeg or not sample_format:
        return None
    try:
        # The per-frame lines go to the verbose log level, so only the summary is printed.
        result = subprocess.run(
            [ffmpeg, "-hide_banner", "-nostats", "-f", sample_format, "-ar", str(rate), "-ac", str(channels),
             "-i", "pipe:0", "-af", "ebur128=framelog=verbose", "-f", "null", "-"],
            input=frames, capture_output=True, timeout=LOUDNESS_SECONDS,
        )
    except (OSError, subprocess.SubprocessError):
        return None
    found = _INTEGRATED.findall(result.stderr) if result.returncode == 0 else []
    return float(found[-1]) if found and float(found[-1]) > loudness.SILENT_BELOW else None


def _ffmpeg_pcm(ffmpeg: str, frames: bytes, rate: int, out_rate: int, filters: str | None,
                token: CancelToken) -> bytes:
    """Mono 16-bit PCM through ffmpeg (resampled to `out_rate`, through `filters`)."""
    args = [ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-f", "s16le", "-ar", str(rate), "-ac", "1", "-i",
            "pipe:0", *(["-af", filters] if filters else []), "-f", "s16le", "-ar", str(out_rate), "-ac", "1",
            "pipe:1"]
    try:
        return run_tool("ffmpeg", args, token, source=frames)
    except ToolFailed as error:
        raise SynthesisError(str(error)) from None


def to_rate(path: Path, rate: int, ffmpeg: str | None, token: CancelToken) -> None:
    """Resamples the 16-bit mono WAV file in place (ffmpeg's resampler, else a simple one)."""
    with wave.open(str(path), "rb") as source:
        old_rate, width, frames = source.getframerate(), source.getsampwidth(), source.readframes(source.getnframes())
    if old_rate == rate:
        return
    if ffmpeg:
        frames = _ffmpeg_pcm(ffmpeg, frames, old_rate, rate, None, token)
    else:
        frames = samples.resample(frames, width, old_rate, rate)
    _write_mono(path, frames, width, rate)


def match_voice(path: Path, shift: float, level_db: float | None, ffmpeg: str | None, token: CancelToken) -> None:
    """Gives the 16-bit mono WAV file in place a saved voice's pitch shift and speech level."""
    with wave.open(str(path), "rb") as source:
        rate, width, frames = source.getframerate(), source.getsampwidth(), source.readframes(source.getnframes())
    if shift != 1.0 and frames:
        if not ffmpeg:
            raise SynthesisError("ffmpeg is not installed (Debian package ffmpeg); saved voices need it.")
        shifted = _ffmpeg_pcm(ffmpeg, frames, rate, rate,
                              f"rubberband=pitch={shift:.4f}:formant=preserved:pitchq=quality", token)
        frames = shifted[:len(frames)].ljust(len(frames), b"\0")
    if level_db is not None and frames:
        low = samples.resample(frames, width, rate, ANALYSIS_RATE)
        current = speech_level(low, active_speech(low))
        peak = samples.peak(frames, width)
        if current > -100 and peak:
            frames = samples.multiply(frames, width, min(10 ** ((level_db - current) / 20), MAX_PEAK / peak))
    _write_mono(path, frames, width, rate)


def _write_mono(path: Path, frames: bytes, width: int, rate: int) -> None:
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(width)
        out.setframerate(rate)
        out.writeframes(frames)
