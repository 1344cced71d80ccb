"""The engine list, the active engine, speech readiness and the machine's resources."""

from __future__ import annotations

from ..speech.catalogue import ENGINES
from ..web import HttpError, Request, Response, Router, json_response


def list_models(app, request: Request) -> Response:
    available = app.settings.espeak is not None
    engines = [
        {
            "id": engine.id,
            "display_name": engine.display_name,
            "available": available,
            "active": engine.id == app.active_model,
            "languages": list(engine.languages),
            "default_voice": engine.default_voice.id,
            "voice_count": len(engine.voices),
        }
        for engine in ENGINES.values()
    ]
    return json_response({"data": engines})


def activate_model(app, request: Request) -> Response:
    model_id = request.params["model_id"]
    if model_id not in ENGINES:
        raise HttpError(404, "Unknown engine.")
    app.active_model = model_id
    return json_response({"active_model": model_id})


def readiness(app, request: Request) -> Response:
    query = request.query()
    engine = (query.get("engine") or [""])[0].strip()
    if not engine:
        raise HttpError(400, "engine is required.")
    variant = (query.get("model_variant") or [""])[0].strip()
    quantization = (query.get("native_quantization") or [""])[0].strip() or None
    key = variant if engine == "qwen3_tts" and variant else engine
    known = ENGINES.get(engine)
    name = known.display_name if known else engine
    if known is None:
        return json_response({"ready": False, "reason": f"Unknown engine: {engine}."})
    if app.settings.espeak is None:
        return json_response({"ready": False, "reason": "espeak-ng is not installed."})
    if not app.downloads.ready(key, quantization):
        return json_response({"ready": False, "reason": f"{name} is not downloaded. Download it in Manage Models."})
    return json_response({"ready": True, "reason": "Ready"})


def resources(app, request: Request) -> Response:
    return json_response(app.machine.reading(app.active_model))


def register(router: Router) -> None:
    router.add("GET", "/v1/models", list_models)
    router.add("POST", "/v1/models/{model_id}/activate", activate_model)
    router.add("GET", "/v1/tts/readiness", readiness)
    router.add("GET", "/v1/resources", resources)
