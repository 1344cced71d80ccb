"""Speech requests: a request body checked against the catalogue, with what each of its values changes.

Keys this engine has no use for are ignored. Of the tuning values, speed sets
the pace for every engine; temperature, exaggeration and seed change the
voicing of the engines that read them (`Engine.controls`, speech/delivery.py;
a voice design reads the seed with any engine); the others are checked and
left alone. A saved voice speaks with the pace, pitch and range it was fitted
to, and its pitch shift and level follow the rendering (speech/finish.py). The Ming engine's control (expression
tags, an emotion, or a direction describing a voice) and voice design (mode
"voice_design" with a `voice_description`) shape the voicing too.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Callable

from ..models.store import speech_engine_for
from . import delivery
from .catalogue import ENGINES, LANGUAGE_ALIASES, LANGUAGES, Engine, Voice, resolve_language
from .espeak import Voicing
from .finish import Finishing
from .loudness import EBU_R128, PEAK
from .text import SPEAK, Piece, sentences_before, split_script

MAX_TEXT_CHARS = 200_000
MAX_DESCRIPTION_CHARS = 2_000
MIN_SPEED, MAX_SPEED = 0.25, 4.0
FESTIVAL_LANGUAGE = "en-us"  # festival's voices speak American English
SPEECH_MODE, VOICE_DESIGN_MODE = "speech", "voice_design"
MODES = (SPEECH_MODE, VOICE_DESIGN_MODE)
MING_ENGINE = "ming3_tts"
MING_MODES = ("expressions", "emotion", "direction")

# name -> (lowest, highest) of the tuning values and post-processing levels
RANGES: dict[str, tuple[float, float]] = {
    "temperature": (0.0, 2.0),
    "top_p": (0.0, 1.0),
    "repetition_penalty": (0.1, 4.0),
    "diffusion_steps": (1.0, 256.0),
    "cfg_weight": (0.0, 1.0),
    "exaggeration": (0.0, 1.0),
    "seed": (0.0, 2**31 - 1),
    "db_threshold": (-96.0, 0.0),
    "silence_length": (0.05, 10.0),
    "target_level": (-70.0, 0.0),
}


class InvalidSpeechRequest(ValueError):
    """The request names something the engine does not have, or has no text."""


@dataclass(frozen=True)
class SpeechRequest:
    engine: Engine
    voice: Voice
    pieces: tuple[Piece, ...]
    voicing: Voicing
    speed: float = 1.0
    model_variant: str | None = None  # which catalogue model of the engine ("qwen3_tts_8bit")
    quantization: str | None = None  # which native size of it
    festival: str | None = None  # the festival voice that speaks this request, where the model has it
    finishing: Finishing = Finishing()
    mode: str = SPEECH_MODE

    @property
    def sentences(self) -> int:
        return sentences_before(self.pieces)[-1]


# Engines whose voice design has a catalogue model of its own.
VOICE_DESIGN_MODELS = {"qwen3_tts": "qwen3_tts_voice_design_4bit"}


def model_key_for(engine: Engine, variant: str | None, mode: str = SPEECH_MODE) -> str:
    """The catalogue model whose files the engine speaks with: the variant asked for when it is one of the
    engine's own models, else the engine's voice design model (in that mode), else the engine's."""
    if variant and speech_engine_for(variant) is engine:
        return variant
    if mode == VOICE_DESIGN_MODE and engine.id in VOICE_DESIGN_MODELS:
        return VOICE_DESIGN_MODELS[engine.id]
    return engine.id


SavedVoices = Callable[[str], Voice | None]  # a saved voice by id, as the engines speak it


def parse_speech_request(body: dict[str, Any], saved_voice: SavedVoices | None = None) -> SpeechRequest:
    """The request checked against the catalogue; `saved_voice` finds the saved voices that engines which
    clone speak besides their own."""
    engine = find_engine(optional_text(body, "engine"))
    mode = optional_text(body, "mode") or SPEECH_MODE
    if mode not in MODES:
        raise InvalidSpeechRequest(f"Field 'mode' must be one of: {', '.join(MODES)}.")
    if mode == VOICE_DESIGN_MODE and not engine.designs_voices:
        raise InvalidSpeechRequest(f"{engine.display_name} cannot design voices.")

    text = body.get("text")
    if not isinstance(text, str):
        raise InvalidSpeechRequest("Field 'text' is required.")
    if len(text) > MAX_TEXT_CHARS:
        raise InvalidSpeechRequest(f"Text is too long ({len(text)} characters; at most {MAX_TEXT_CHARS}).")

    voice_id = optional_text(body, "voice")
    voice = engine.voice(voice_id) if voice_id else engine.default_voice
    if voice is None and voice_id and engine.clones and saved_voice is not None:
        voice = saved_voice(voice_id)
    if voice is None:
        if voice_id and mode == SPEECH_MODE and not _ming_direction(engine, body):
            raise InvalidSpeechRequest(f"Unknown voice '{voice_id}' for {engine.display_name}.")
        voice = engine.default_voice

    values = {name: number(body, name) for name in RANGES}
    speed = _speed(body)
    espeak_voice = _espeak_voice(engine, voice, optional_text(body, "language"))
    voicing = Voicing(espeak_voice, voice.variant, round((voice.wpm or engine.wpm) * speed), voice.pitch,
                      voice.range or engine.pitch_range)
    change, text = _delivery(engine, voice, mode, body, values, text)
    voicing = delivery.with_delivery(voicing, change)

    pieces = split_script(text)
    if not any(kind == SPEAK for kind, _value in pieces):
        raise InvalidSpeechRequest("Text is empty: there is nothing to speak.")
    return SpeechRequest(
        engine, voice, tuple(pieces), voicing,
        speed=speed,
        model_variant=optional_text(body, "model_variant") or None,
        quantization=optional_text(body, "native_quantization") or None,
        festival=voice.festival if espeak_voice == FESTIVAL_LANGUAGE and mode == SPEECH_MODE else None,
        finishing=_finishing(body, values),
        mode=mode,
    )


def find_engine(engine_id: str | None) -> Engine:
    if not engine_id:
        raise InvalidSpeechRequest("Field 'engine' is required.")
    engine = ENGINES.get(engine_id)
    if engine is None:
        raise InvalidSpeechRequest(f"Unknown speech engine '{engine_id}'.")
    return engine


def _ming_direction(engine: Engine, body: dict[str, Any]) -> bool:
    return engine.id == MING_ENGINE and body.get("ming_control_mode") == "direction"


def _delivery(engine: Engine, voice: Voice, mode: str, body: dict[str, Any], values: dict[str, float | None],
              text: str) -> tuple[delivery.Delivery, str]:
    """How the request changes the voice's voicing, and the text with expression tags spoken."""
    change = delivery.Delivery()
    female, male = (voice.variant, _other_voice(engine, voice).variant) if voice.gender == "Female" else (
        _other_voice(engine, voice).variant, voice.variant)
    if mode == VOICE_DESIGN_MODE:
        description = _limited_text(body, "voice_description")
        change = change.then(delivery.from_description(description, female, male))
    if engine.id == MING_ENGINE:
        control = optional_text(body, "ming_control_mode") or "expressions"
        if control not in MING_MODES:
            raise InvalidSpeechRequest(f"Field 'ming_control_mode' must be one of: {', '.join(MING_MODES)}.")
        if control == "emotion":
            emotion = (optional_text(body, "ming_emotion") or "neutral").lower()
            if emotion not in delivery.EMOTIONS:
                raise InvalidSpeechRequest(f"Unknown emotion '{emotion}'.")
            change = change.then(delivery.from_emotion(emotion))
        elif control == "direction":
            change = change.then(delivery.from_description(_limited_text(body, "ming_direction"), female, male))
        text = delivery.speak_expressions(text)
    if "temperature" in engine.controls and values["temperature"] is not None:
        change = change.then(delivery.from_temperature(values["temperature"]))
    if "exaggeration" in engine.controls and values["exaggeration"] is not None:
        change = change.then(delivery.from_exaggeration(values["exaggeration"]))
    if ("seed" in engine.controls or mode == VOICE_DESIGN_MODE) and values["seed"] is not None:
        change = change.then(delivery.from_seed(round(values["seed"])))
    return change, text


def _other_voice(engine: Engine, voice: Voice) -> Voice:
    """A voice of the engine of the other gender (the voice itself when there is none)."""
    return next((other for other in engine.voices if other.gender != voice.gender), voice)


def _finishing(body: dict[str, Any], values: dict[str, float | None]) -> Finishing:
    method = optional_text(body, "normalization_method") or EBU_R128
    if method not in (EBU_R128, PEAK):
        raise InvalidSpeechRequest(f"Field 'normalization_method' must be {EBU_R128} or {PEAK}.")
    defaults = Finishing()
    return Finishing(
        remove_silence=flag(body, "remove_silence"),
        silence_threshold_db=_or(values["db_threshold"], defaults.silence_threshold_db),
        silence_length=_or(values["silence_length"], defaults.silence_length),
        normalize=flag(body, "normalize_loudness"),
        method=method,
        target_level=_or(values["target_level"], defaults.target_level),
    )


def _or(value: float | None, default: float) -> float:
    return default if value is None else value


def optional_text(body: dict[str, Any], key: str) -> str | None:
    value = body.get(key)
    if value is None:
        return None
    if not isinstance(value, str):
        raise InvalidSpeechRequest(f"Field '{key}' must be a string.")
    return value.strip()


def _limited_text(body: dict[str, Any], key: str) -> str:
    value = optional_text(body, key) or ""
    if len(value) > MAX_DESCRIPTION_CHARS:
        raise InvalidSpeechRequest(f"Field '{key}' is too long (at most {MAX_DESCRIPTION_CHARS} characters).")
    return value


def flag(body: dict[str, Any], key: str) -> bool:
    value = body.get(key)
    if value is None:
        return False
    if not isinstance(value, bool):
        raise InvalidSpeechRequest(f"Field '{key}' must be true or false.")
    return value


def number(body: dict[str, Any], key: str) -> float | None:
    """A tuning value, clamped into its range; None when absent."""
    value = body.get(key)
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise InvalidSpeechRequest(f"Field '{key}' must be a number.")
    low, high = RANGES[key]
    return float(min(high, max(low, value)))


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
    wanted = engine_language(engine, language)
    if wanted is None:
        return home[1]
    code, espeak_voice = wanted
    plain = (language or "").strip().lower() not in LANGUAGE_ALIASES
    return home[1] if plain and code == home[0] else espeak_voice


def engine_language(engine: Engine, language: str | None) -> tuple[str, str] | None:
    """(code, espeak voice) of a language the engine speaks; None for "auto"-like values."""
    try:
        wanted = resolve_language(language)
    except KeyError:
        raise InvalidSpeechRequest(f"Language '{language}' is not supported.") from None
    if wanted is not None and wanted[0] not in engine.languages:
        raise InvalidSpeechRequest(f"{engine.display_name} does not speak {LANGUAGES[wanted[0]][0]}.")
    return wanted
