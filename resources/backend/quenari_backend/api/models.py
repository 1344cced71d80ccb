"""The engine list, the studio's chosen engine, speech readiness and the machine's resources.

The active model of the resources is the engine whose model the last render
spoke with (app.speech.resident), not the one the studio chose: choosing a
model loads nothing.

Readiness answers for an engine, model variant, native size, language and mode
("speech" or "voice_design"): ready only when the engine can serve that
combination with a downloaded model, else the reason.
"""

from __future__ import annotations

from ..served import model_records
from ..speech.catalogue import ENGINES
from ..speech.requests import MODES, SPEECH_MODE, VOICE_DESIGN_MODE, InvalidSpeechRequest, engine_language
from .speech import not_downloaded, speech_model
from ..web import HttpError, Request, Response, Router, json_response


def list_models(app, request: Request) -> Response:
    return json_response({"data": model_records(app)})


def activate_model(app, request: Request) -> Response:
    model_id = request.params["model_id"]
    if model_id not in ENGINES:
        raise HttpError(404, "Unknown engine.")
    app.selected_model = model_id
    return json_response({"selected_model": model_id, "active_model": app.speech.resident.engine()})


def readiness(app, request: Request) -> Response:
    query = request.query()
    first = lambda name: (query.get(name) or [""])[0].strip()  # noqa: E731
    engine_id = first("engine")
    if not engine_id:
        raise HttpError(400, "engine is required.")
    engine = ENGINES.get(engine_id)
    if engine is None:
        return _not_ready(f"Unknown engine: {engine_id}.")
    mode = first("mode") or SPEECH_MODE
    if mode not in MODES:
        return _not_ready(f"Unknown mode '{mode}'.")
    if mode == VOICE_DESIGN_MODE and not engine.designs_voices:
        return _not_ready(f"{engine.display_name} cannot design voices.")
    try:
        engine_language(engine, first("language") or None)
    except InvalidSpeechRequest as error:
        return _not_ready(str(error))
    if app.settings.espeak is None:
        return _not_ready("espeak-ng is not installed.")
    variant, quantization = first("model_variant") or None, first("native_quantization") or None
    if speech_model(app, engine, variant, quantization, mode) is None:
        return _not_ready(not_downloaded(engine.display_name))
    return json_response({"ready": True, "reason": "Ready"})


def _not_ready(reason: str) -> Response:
    return json_response({"ready": False, "reason": reason})


def resources(app, request: Request) -> Response:
    return json_response(app.machine.reading(app.speech.resident.engine()))


def register(router: Router) -> None:
    router.add("GET", "/v1/models", list_models)
    router.add("POST", "/v1/models/{model_id}/activate", activate_model)
    router.add("GET", "/v1/tts/readiness", readiness)
    router.add("GET", "/v1/resources", resources)
