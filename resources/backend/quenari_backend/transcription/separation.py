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
VOICE_REMOVED = (
    f"asplit[low][high];[low]lowpass=f={BASS_HZ},lowpass=f={BASS_HZ}[l];"
    f"[high]highpass=f={TREBLE_HZ},highpass=f={TREBLE_HZ}[h];[l][h]amix=inputs=2:normalize=0"
)


def background(media: Media, source: Path, speech: list[tuple[float, float]], token: CancelToken) -> bytes:
    """16-bit PCM (RATE, CHANNELS) of the source's background."""
    original = media.decode(source, RATE, CHANNELS, token)
    if not speech:
        return original
    filtered = media.decode(source, RATE, CHANNELS, token, filters=VOICE_REMOVED)
    filtered = filtered[:len(original)].ljust(len(original), b"\0")
    frame = 2 * CHANNELS
    out = bytearray(original)
    fade = round(FADE_SECONDS * RATE) * frame
    for start, end in speech:
        first = max(0, round(start * RATE) * frame - fade)
        last = min(len(out), round(end * RATE) * frame + fade)
        out[first:last] = filtered[first:last]
    return bytes(out)
