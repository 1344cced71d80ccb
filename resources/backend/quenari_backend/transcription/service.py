"""Timed transcription of a media file: the request, and the work from audio to segments.

Only English can be recognised here (pocketsphinx's English model); a request
for another language is refused with a message that names it. Every
transcription model of the catalogue uses that recogniser, and only once the
model is downloaded.
"""

from __future__ import annotations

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
from .sentences import split_sentences, written
from .speakers import identify_speakers, voice_changes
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


def _turns(pcm: bytes, words: list, settings: dict | None) -> list[list]:
    """The words of one sentence in the turns of the voices that speak them."""
    cuts = [0, *voice_changes(pcm, [(word.start, word.end) for word in words], settings or {}), len(words)]
    return [words[first:last] for first, last in zip(cuts, cuts[1:])]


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

        length = f"{duration:.0f} {'second' if f'{duration:.0f}' == '1' else 'seconds'}"

        def recognised(fraction: float) -> None:
            report(0.05 + fraction * (speech_share - 0.05), f"Transcribing {fraction * duration:.0f} of {length}")

        utterances = recognise(model, raw, regions, processor_count(), token, recognised, request.script)
        pieces = [sentence for utterance in utterances for sentence in split_sentences(utterance.words)]
        labels: list[str | None] = [None] * len(pieces)
        if request.identify_speakers and pieces:
            report(speech_share, "Identifying speakers...")
            pieces = [turn for piece in pieces for turn in _turns(pcm, piece, request.speaker_settings)]
            labels = [None] * len(pieces)
            labels = identify_speakers(pcm, [(piece[0].start, piece[-1].end) for piece in pieces],
                                       request.speaker_settings or {})
        segments = []
        for piece, label in zip(pieces, labels):
            segment = {
                "id": len(segments),
                "start": piece[0].start,
                "end": piece[-1].end,
                "text": written([word.word for word in piece]),
                "words": [{"word": w.word, "start": w.start, "end": w.end} for w in piece],
            }
            if label is not None:
                segment["speaker"] = label
            segments.append(segment)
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
