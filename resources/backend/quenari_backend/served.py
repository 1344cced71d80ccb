"""What other programs on this PC are offered: the speech models, each model's languages and voices, and a
speech request in the OpenAI form turned into the engine's own.

The Local API (`/v1/models…`, `/v1/audio/speech`) and the MCP tools answer from here, so an agent and
a script see the same models, languages and voices.
"""

from __future__ import annotations

from collections import Counter
from typing import Any

from .models.store import speech_engine_for
from .speech.catalogue import ENGINES, LANGUAGES, Engine
from .speech.requests import InvalidSpeechRequest, engine_language, optional_text
from .voices.library import speakable_language

DOWNLOADED_DETAIL = "Downloaded"
MISSING_DETAIL = "Not downloaded. Open Manage Models to download it."
NO_SPEECH_DETAIL = "Downloaded, but espeak-ng is not installed."


class UnknownModel(LookupError):
    """A model id that is no speech model of the catalogue; the message names it."""


def speech_model_of(model_id: str) -> tuple[Engine, str | None]:
    """(engine, model variant) of a model id: an engine's id, or the id of one of its catalogue models."""
    engine = ENGINES.get(model_id)
    if engine is not None:
        return engine, None
    engine = speech_engine_for(model_id)
    if engine is None:
        raise UnknownModel(f"Unknown model '{model_id}'. GET /v1/models lists the model ids.")
    return engine, model_id


def model_records(app) -> list[dict]:
    """Every speech engine with what a caller needs to choose one: `available` when it speaks now (its model
    is downloaded and espeak-ng installed), `active` when its model is the one held in memory."""
    speaks = app.settings.espeak is not None
    active = app.speech.resident.engine()
    voice_counts = Counter(record["engine"] for record in app.voices.records())
    records = []
    for engine in ENGINES.values():
        downloaded = app.downloads.find_model(engine.id) is not None
        records.append({
            "id": engine.id,
            "display_name": engine.display_name,
            "available": speaks and downloaded,
            "downloaded": downloaded,
            "detail": _detail(speaks, downloaded),
            "active": engine.id == active,
            "languages": list(engine.languages),
            "default_voice": engine.default_voice.id,
            "voice_count": voice_counts[engine.id],
        })
    return records


def _detail(speaks: bool, downloaded: bool) -> str:
    if not downloaded:
        return MISSING_DETAIL
    return DOWNLOADED_DETAIL if speaks else NO_SPEECH_DETAIL


def model_languages(engine: Engine) -> list[dict]:
    return [{"code": code, "name": LANGUAGES[code][0]} for code in engine.languages]


def model_voices(app, engine: Engine, language: str | None) -> list[dict]:
    """The engine's voices (saved voices included where it clones) that speak the language; every voice for
    none or "auto". Raises InvalidSpeechRequest for a language the engine does not speak."""
    wanted = engine_language(engine, language)
    return [
        {key: record.get(key) for key in ("id", "name", "language", "gender", "tags")}
        for record in app.voices.records()
        if record["engine"] == engine.id
        and (wanted is None or speakable_language(record["language"] or "") == wanted[0])
    ]


def speech_body(body: dict[str, Any]) -> dict[str, Any]:
    """An OpenAI-style speech request (`model`, `input`, `voice`, `language`, `speed`) as the engine's speech
    request. Raises InvalidSpeechRequest or UnknownModel."""
    model_id = optional_text(body, "model")
    if not model_id:
        raise InvalidSpeechRequest("Field 'model' is required: one of the ids GET /v1/models lists.")
    engine, variant = speech_model_of(model_id)
    text = body.get("input")
    if not isinstance(text, str):
        raise InvalidSpeechRequest("Field 'input' is required: the text to speak.")
    speech = {"engine": engine.id, "model_variant": variant, "text": text}
    for key in ("voice", "language", "speed"):
        if body.get(key) is not None:
            speech[key] = body[key]
    return speech
