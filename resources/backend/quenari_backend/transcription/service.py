"""Timed transcription of a media file: the request, and the work from audio to segments.

Only English can be recognised here (pocketsphinx's English model); a request
for another language is refused with a message that names it. Every
transcription model of the catalogue uses that recogniser, and only once the
model is downloaded.
"""

from __future__ import annotations

import re
import shutil
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable

from ..audio_store import new_audio_id
from ..cancel import CancelToken
from ..media import Media, media_file
from ..speech.catalogue import LANGUAGES, resolve_language
from ..speech.renderer import processor_count
from . import separation
from .recogniser import recognise
from .script import MAX_SCRIPT_CHARS, Script
from .speakers import identify_speakers
from .vad import RATE, VadSettings, parse_vad, speech_regions

DEFAULT_MODEL = "whisper_base"
# A recording checked against its script is heard phrase by phrase: its regions end at short pauses.
SCRIPT_VAD = VadSettings(min_silence_ms=200)
RECOGNISED_LANGUAGES = frozenset({"en"})
Report = Callable[[float, str], None]  # (fraction done, message)


class InvalidTranscription(ValueError):
    """A request the engine cannot serve; the message is shown as it is."""


@dataclass(frozen=True)
class TranscriptionRequest:
    source: Path
    language: str
    model_key: str
    identify_speakers: bool
    separate: bool
    vad: VadSettings
    script: Script | None = None  # the words the recording is expected to speak
    speaker_settings: dict | None = None  # from the downloaded speaker identification model
    separation_settings: dict | None = None  # from the downloaded voice separation model


def parse_transcription_request(body: dict[str, Any]) -> TranscriptionRequest:
    source = media_file(body.get("source_path"))
    model_key = body.get("model_key") or DEFAULT_MODEL
    if not isinstance(model_key, str):
        raise InvalidTranscription("Field 'model_key' must be a string.")
    flags = {}
    for name in ("identify_speakers", "separate_voice_and_bgm"):
        value = body.get(name, False)
        if not isinstance(value, bool):
            raise InvalidTranscription(f"Field '{name}' must be true or false.")
        flags[name] = value
    prompt = body.get("prompt")
    if prompt is not None and not isinstance(prompt, str):
        raise InvalidTranscription("Field 'prompt' must be a string.")
    if prompt and len(prompt) > MAX_SCRIPT_CHARS:
        raise InvalidTranscription(f"Field 'prompt' is too long (at most {MAX_SCRIPT_CHARS} characters).")
    return TranscriptionRequest(
        source=source,
        language=recognised_language(body.get("language")),
        model_key=model_key,
        identify_speakers=flags["identify_speakers"],
        separate=flags["separate_voice_and_bgm"],
        vad=parse_vad(body.get("vad")) if body.get("vad") is not None or not prompt else SCRIPT_VAD,
        script=Script(prompt) if prompt and prompt.strip() else None,
    )


def recognised_language(value: Any) -> str:
    if value is not None and not isinstance(value, str):
        raise InvalidTranscription("Field 'language' must be a string.")
    try:
        found = resolve_language(value)
    except KeyError:
        raise InvalidTranscription(f"No speech recogniser for '{value}' is installed; only English can be "
                                   "transcribed here.") from None
    code = "en" if found is None else found[0]
    if code not in RECOGNISED_LANGUAGES:
        raise InvalidTranscription(f"No speech recogniser for {LANGUAGES[code][0]} is installed; only English can "
                                   "be transcribed here.")
    return code


def sentence(words: list[str]) -> str:
    text = " ".join(words)
    text = re.sub(r"\bi\b", "I", text)
    return text[:1].upper() + text[1:] + "." if text else ""


class Transcriber:
    def __init__(self, media: Media, recogniser: str | None, work_dir: Path, store) -> None:
        self.media = media
        self.recogniser = recogniser
        self.work_dir = work_dir
        self.store = store

    def transcribe(self, request: TranscriptionRequest, model: Path, token: CancelToken, report: Report) -> dict:
        if not self.recogniser:
            raise InvalidTranscription("pocketsphinx is not installed (Debian package pocketsphinx).")
        scratch = self.work_dir / new_audio_id("stt")
        scratch.mkdir(parents=True)
        try:
            return self._transcribe(request, model, scratch, token, report)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    def _transcribe(self, request: TranscriptionRequest, model: Path, scratch: Path, token: CancelToken,
                    report: Report) -> dict:
        report(0.0, "Preparing audio...")
        pcm = self.media.decode(request.source, RATE, 1, token)
        duration = len(pcm) / 2 / RATE
        raw = scratch / "audio.raw"
        raw.write_bytes(pcm)
        regions = speech_regions(pcm, request.vad)
        speech_share = 0.85 if request.identify_speakers or request.separate else 0.95

        def recognised(fraction: float) -> None:
            report(0.05 + fraction * (speech_share - 0.05),
                   f"Transcribing {fraction * duration:.0f} of {duration:.0f} seconds")

        utterances = recognise(model, raw, regions, processor_count(), token, recognised, request.script)
        segments = []
        for utterance in utterances:
            if not utterance.words:
                continue
            segments.append({
                "id": len(segments),
                "start": utterance.words[0].start,
                "end": utterance.words[-1].end,
                "text": sentence([word.word for word in utterance.words]),
                "words": [{"word": w.word, "start": w.start, "end": w.end} for w in utterance.words],
            })
        if request.identify_speakers:
            report(speech_share, "Identifying speakers...")
            labels = identify_speakers(pcm, [(s["start"], s["end"]) for s in segments],
                                       request.speaker_settings or {})
            for segment, label in zip(segments, labels):
                segment["speaker"] = label
        background_path = None
        if request.separate:
            report(0.93, "Separating voice and background...")
            frames = separation.background(self.media, request.source, regions, token,
                                           request.separation_settings or {})
            audio_id = new_audio_id("bgm")
            self.store.write_wav(audio_id, frames, separation.RATE, separation.CHANNELS)
            background_path = str(self.store.path_for(audio_id))
        return {
            "text": " ".join(segment["text"] for segment in segments),
            "language": request.language,
            "duration": round(duration, 3),
            "segments": segments,
            "background_path": background_path,
        }
