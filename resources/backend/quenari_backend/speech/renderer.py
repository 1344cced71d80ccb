"""Speech requests: checking them against the catalogue and rendering them to an audio item."""

from __future__ import annotations

import math
import os
import shutil
import threading
from collections import deque
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Iterator

from ..audio_store import AudioStore, new_audio_id
from .catalogue import ENGINES, LANGUAGE_ALIASES, LANGUAGES, Engine, Voice, resolve_language
from ..cancel import CancelToken
from ..models.store import FESTIVAL_FOLDER, speech_engine_for
from . import espeak, festival
from .espeak import Voicing
from .text import split_sentences

MAX_TEXT_CHARS = 200_000
MIN_SPEED, MAX_SPEED = 0.25, 4.0
SLOT_CHECK_SECONDS = 0.05
FESTIVAL_LANGUAGE = "en-us"  # festival's voices speak American English

Progress = Callable[[int, int], None]  # (pieces done, pieces in all)


class InvalidSpeechRequest(ValueError):
    """The request names something the engine does not have, or has no text."""


class SpeechUnavailable(RuntimeError):
    """No speech program is installed."""


@dataclass(frozen=True)
class SpeechRequest:
    engine: Engine
    voice: Voice
    pieces: tuple[str, ...]
    voicing: Voicing
    speed: float = 1.0
    model_variant: str | None = None  # which catalogue model of the engine ("qwen3_tts_8bit")
    quantization: str | None = None  # which native size of it
    festival: str | None = None  # the festival voice that speaks this request, where the model has it


def model_key_for(engine: Engine, variant: str | None) -> str:
    """The catalogue model whose files the engine speaks with: the variant asked for when it is one of the
    engine's own models, else the engine's."""
    return variant if variant and speech_engine_for(variant) is engine else engine.id


def parse_speech_request(body: dict[str, Any]) -> SpeechRequest:
    """Checks a speech request body. Keys this engine has no use for are ignored."""
    engine_id = _optional_text(body, "engine")
    if not engine_id:
        raise InvalidSpeechRequest("Field 'engine' is required.")
    engine = ENGINES.get(engine_id)
    if engine is None:
        raise InvalidSpeechRequest(f"Unknown speech engine '{engine_id}'.")

    text = body.get("text")
    if not isinstance(text, str):
        raise InvalidSpeechRequest("Field 'text' is required.")
    if len(text) > MAX_TEXT_CHARS:
        raise InvalidSpeechRequest(f"Text is too long ({len(text)} characters; at most {MAX_TEXT_CHARS}).")
    pieces = split_sentences(text)
    if not pieces:
        raise InvalidSpeechRequest("Text is empty: there is nothing to speak.")

    voice_id = _optional_text(body, "voice")
    voice = engine.voice(voice_id) if voice_id else engine.default_voice
    if voice is None:
        raise InvalidSpeechRequest(f"Unknown voice '{voice_id}' for {engine.display_name}.")

    espeak_voice = _espeak_voice(engine, voice, _optional_text(body, "language"))
    speed = _speed(body)
    return SpeechRequest(
        engine, voice, tuple(pieces), Voicing(espeak_voice, voice.variant, round(engine.wpm * speed), voice.pitch),
        speed=speed,
        model_variant=_optional_text(body, "model_variant") or None,
        quantization=_optional_text(body, "native_quantization") or None,
        festival=voice.festival if espeak_voice == FESTIVAL_LANGUAGE else None,
    )


def _optional_text(body: dict[str, Any], key: str) -> str | None:
    value = body.get(key)
    if value is None:
        return None
    if not isinstance(value, str):
        raise InvalidSpeechRequest(f"Field '{key}' must be a string.")
    return value.strip()


def _speed(body: dict[str, Any]) -> float:
    speed = body.get("speed")
    if speed is None:
        return 1.0
    if (
        isinstance(speed, bool)
        or not isinstance(speed, (int, float))
        or not math.isfinite(speed)
        or not MIN_SPEED <= speed <= MAX_SPEED
    ):
        raise InvalidSpeechRequest(f"Field 'speed' must be a number from {MIN_SPEED} to {MAX_SPEED:g}.")
    return float(speed)


def _espeak_voice(engine: Engine, voice: Voice, language: str | None) -> str:
    """The language asked for, else the voice's own; an accent of the voice's own language is kept."""
    home = resolve_language(voice.language)
    assert home is not None, f"voice {voice.id} has no speakable language"
    try:
        wanted = resolve_language(language)
    except KeyError:
        raise InvalidSpeechRequest(f"Language '{language}' is not supported.") from None
    if wanted is None:
        return home[1]
    code, espeak_voice = wanted
    if code not in engine.languages:
        raise InvalidSpeechRequest(f"{engine.display_name} does not speak {LANGUAGES[code][0]}.")
    plain = (language or "").strip().lower() not in LANGUAGE_ALIASES
    return home[1] if plain and code == home[0] else espeak_voice


class RenderSlots:
    """At most `count` renders at once (one per processor); the others wait their turn in order.

    A wait ends early when its work is cancelled.
    """

    def __init__(self, count: int) -> None:
        self._lock = threading.Condition()
        self._free = count
        self._queue: deque[object] = deque()

    @contextmanager
    def slot(self, token: CancelToken) -> Iterator[None]:
        ticket = object()
        with self._lock:
            self._queue.append(ticket)
            try:
                while self._queue[0] is not ticket or self._free == 0:
                    token.check()
                    self._lock.wait(SLOT_CHECK_SECONDS)
            except BaseException:
                self._queue.remove(ticket)
                self._lock.notify_all()
                raise
            self._queue.popleft()
            self._free -= 1
            self._lock.notify_all()
        try:
            yield
        finally:
            with self._lock:
                self._free += 1
                self._lock.notify_all()


def processor_count() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class SpeechRenderer:
    def __init__(self, program: str | None, store: AudioStore, work_dir: Path, slots: RenderSlots | None = None,
                 text2wave: str | None = None) -> None:
        self.program = program
        self.text2wave = text2wave
        self.store = store
        self.work_dir = work_dir
        self.slots = slots or RenderSlots(processor_count())

    def render(self, request: SpeechRequest, model: Path, token: CancelToken, progress: Progress | None = None) -> dict:
        """Renders piece by piece with the model's data in `model` (reporting each piece) once a render
        slot is free, and answers the audio item."""
        if self.program is None:
            raise SpeechUnavailable("espeak-ng is not installed.")
        with self.slots.slot(token):
            return self._render(request, model, token, progress)

    def _piece_renderer(self, request: SpeechRequest, model: Path) -> Callable[[str, Path, CancelToken], None]:
        voice_folder = model / FESTIVAL_FOLDER / request.festival if request.festival else None
        if self.text2wave and voice_folder is not None and voice_folder.is_dir():
            return lambda text, out, token: festival.render_piece(
                self.text2wave, text, request.festival, voice_folder, request.speed, out, token)
        return lambda text, out, token: espeak.render_piece(self.program, text, request.voicing, model, out, token)

    def _render(self, request: SpeechRequest, model: Path, token: CancelToken, progress: Progress | None) -> dict:
        render_piece = self._piece_renderer(request, model)
        audio_id = new_audio_id("tts")
        scratch = self.work_dir / audio_id
        scratch.mkdir(parents=True)
        try:
            parts = []
            total = len(request.pieces)
            for index, piece in enumerate(request.pieces):
                part = scratch / f"{index:05d}.wav"
                render_piece(piece, part, token)
                parts.append(part)
                if progress:
                    progress(index + 1, total)
            token.check()
            rate, seconds = self.store.write_joined_wav(audio_id, parts)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        return self.store.audio_item(
            audio_id, request.engine.id, request.voice.id, request.voice.name, rate, seconds
        )
