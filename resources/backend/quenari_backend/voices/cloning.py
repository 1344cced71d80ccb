"""Making a saved voice from a recording of someone speaking.

The recording (any media file, its first audio stream) is measured
(voices/analysis.py: pitch, speech time, level); its words are the reference
text given, else what the recogniser hears in it; espeak-ng's settings are
fitted so that it speaks those words at the recording's pitch and pace
(voices/fitting.py). The saved voice keeps the recording (24 kHz mono) as its
reference and preview.
"""

from __future__ import annotations

from dataclasses import dataclass
from datetime import datetime, timezone
from pathlib import Path
from typing import Any, Callable

from .. import samples
from ..cancel import CancelToken
from ..media import Media, media_file
from ..speech.catalogue import resolve_language
from ..transcription.vad import RATE as ANALYSIS_RATE
from .analysis import NoVoice, measure
from .fitting import fit
from .library import (
    MAX_LANGUAGE_CHARS,
    MAX_NAME_CHARS,
    MAX_REFERENCE_TEXT_CHARS,
    MAX_TAGS,
    REFERENCE_RATE,
    gender_field,
    new_voice_id,
    tag_list,
    text_field,
)

MIN_REFERENCE_SECONDS = 3.0
MAX_REFERENCE_SECONDS = 60.0
FALLBACK_ESPEAK_VOICE = "en-us"

Transcribe = Callable[[Path], str]  # the words heard in a media file


class InvalidClone(ValueError):
    """A clone request or recording the engine cannot make a voice from; the message says why."""


@dataclass(frozen=True)
class CloneRequest:
    source: Path
    name: str
    language: str
    gender: str  # "Female", "Male" or "" (unknown: told by the voice's pitch)
    reference_text: str
    tags: list[str]


def parse_clone_request(body: dict[str, Any]) -> CloneRequest:
    """Raises InvalidVoice (fields) or MediaRefused (the recording's path)."""
    source = media_file(body.get("source_path"))
    return CloneRequest(
        source=source,
        name=text_field(body, "name", MAX_NAME_CHARS, required=True),
        language=text_field(body, "language", MAX_LANGUAGE_CHARS) or "auto",
        gender=gender_field(body) or "",
        reference_text=text_field(body, "reference_text", MAX_REFERENCE_TEXT_CHARS) or "",
        tags=tag_list(body, "tags", MAX_TAGS) or [],
    )


def espeak_voice_for(language: str) -> str:
    try:
        found = resolve_language(language)
    except KeyError:
        found = None
    return found[1] if found else FALLBACK_ESPEAK_VOICE


def make_voice(request: CloneRequest, media: Media, transcribe: Transcribe | None, espeak_data: Path,
               scratch: Path, token: CancelToken) -> tuple[dict, bytes]:
    """The saved voice (as voice.json holds it) and its reference recording (16-bit mono PCM at
    REFERENCE_RATE); raises InvalidClone."""
    name = request.source.name
    reference = media.decode(request.source, REFERENCE_RATE, 1, token)
    seconds = len(reference) / 2 / REFERENCE_RATE
    if seconds < MIN_REFERENCE_SECONDS:
        raise InvalidClone(f"{name} is too short to clone: at least {MIN_REFERENCE_SECONDS:g} seconds of speech "
                           "are needed.")
    if seconds > MAX_REFERENCE_SECONDS:
        raise InvalidClone(f"{name} is too long to clone: use at most {MAX_REFERENCE_SECONDS:g} seconds.")
    try:
        heard = measure(samples.resample(reference, 2, REFERENCE_RATE, ANALYSIS_RATE))
    except NoVoice:
        raise InvalidClone(f"No voice could be heard in {name}.") from None
    text = request.reference_text
    if not text:
        if transcribe is None:
            raise InvalidClone("Enter the reference script: no speech recogniser is downloaded to transcribe it.")
        text = transcribe(request.source).strip()
        if not text:
            raise InvalidClone(f"No words could be recognised in {name}; enter its script.")
    fitted = fit(heard, text, request.gender.lower(), espeak_voice_for(request.language), espeak_data, scratch,
                 token)
    voice = {
        "id": new_voice_id(),
        "name": request.name,
        "language": request.language,
        "gender": fitted.gender,
        "tags": request.tags,
        "reference_text": text,
        "created_at": datetime.now(timezone.utc).isoformat(timespec="seconds"),
        "profile": {
            "pitch_hz": None if heard.pitch_hz is None else round(heard.pitch_hz, 2),
            "speech_seconds": round(heard.speech_seconds, 3),
            "level_db": round(heard.level_db, 2),
            "variant": fitted.variant,
            "pitch": fitted.pitch,
            "wpm": fitted.wpm,
            "range": fitted.range,
            "shift": fitted.shift,
        },
    }
    return voice, reference
