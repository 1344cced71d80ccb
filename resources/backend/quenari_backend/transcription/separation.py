"""Keeping a recording's background without its speech, with ffmpeg filters.

Outside speech the recording is kept as it is. During speech the voice band is
taken out: only what lies below BASS_HZ or above TREBLE_HZ stays (bass,
drums, hiss and the air of the room), which leaves the voice unintelligible
while music and ambience carry on. A margin of FADE_SECONDS around each stretch
of speech is treated the same way.
"""

from __future__ import annotations

from pathlib import Path

from ..cancel import CancelToken
from ..media import Media

RATE = 44100
CHANNELS = 2
BASS_HZ = 180
TREBLE_HZ = 6000
FADE_SECONDS = 0.02


def voice_removed(bass: float, treble: float) -> str:
    return (f"asplit[low][high];[low]lowpass=f={bass:g},lowpass=f={bass:g}[l];"
            f"[high]highpass=f={treble:g},highpass=f={treble:g}[h];[l][h]amix=inputs=2:normalize=0")


def _hertz(settings: dict, name: str, default: float) -> float:
    value = settings.get(name, default)
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not 20 <= value <= 20000:
        return default
    return float(value)


def background(media: Media, source: Path, speech: list[tuple[float, float]], token: CancelToken,
               settings: dict | None = None) -> bytes:
    """16-bit PCM (RATE, CHANNELS) of the source's background. `settings` may set "bass_hz" and "treble_hz"."""
    settings = settings or {}
    original = media.decode(source, RATE, CHANNELS, token)
    if not speech:
        return original
    filters = voice_removed(_hertz(settings, "bass_hz", BASS_HZ), _hertz(settings, "treble_hz", TREBLE_HZ))
    filtered = media.decode(source, RATE, CHANNELS, token, filters=filters)
    filtered = filtered[:len(original)].ljust(len(original), b"\0")
    frame = 2 * CHANNELS
    out = bytearray(original)
    fade = round(FADE_SECONDS * RATE) * frame
    for start, end in speech:
        first = max(0, round(start * RATE) * frame - fade)
        last = min(len(out), round(end * RATE) * frame + fade)
        out[first:last] = filtered[first:last]
    return bytes(out)
