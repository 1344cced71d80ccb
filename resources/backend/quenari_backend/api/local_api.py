"""The Local API other programs use: health, model warm-up, each model's languages and voices, OpenAI-style
speech answered as WAV, and the log of their last requests.

Speech goes through the same checks and renderer as the interface's own; the WAV is rendered into a
scratch folder and removed once it is sent, so nothing stays behind in the generated audio.
"""

from __future__ import annotations

import shutil

from ..audio_store import new_audio_id
from ..served import UnknownModel, model_languages, model_voices, speech_body, speech_model_of
from ..speech.requests import InvalidSpeechRequest
from ..web import FileBody, HttpError, Request, Response, Router, json_response
from .speech import checked_speech, downloaded_model, rendering
from .system import health

WAV_FORMAT = "wav"
WARM_UP_TEXT = "Ready."


def _engine(request: Request):
    try:
        return speech_model_of(request.params["model_id"])
    except UnknownModel as error:
        raise HttpError(404, str(error)) from None


def load_model(app, request: Request) -> Response:
    """Checks the model, voice and language a caller will speak with, and speaks a word with them so the
    model's data is read before the first real request."""
    engine, variant = _engine(request)
    body = request.json_value() or {}
    if not isinstance(body, dict):
        raise HttpError(400, "Request body must be a JSON object.")
    speech = checked_speech(app, {**body, "engine": engine.id, "model_variant": variant or body.get("model_variant"),
                                  "text": WARM_UP_TEXT})
    model = downloaded_model(app, speech)
    scratch = app.settings.work_dir / new_audio_id("warm")
    try:
        with rendering(request) as token:
            app.speech.render_file(speech, model, scratch, token)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return json_response({"loaded": True, "model": request.params["model_id"], "voice": speech.voice.id})


def languages(app, request: Request) -> Response:
    engine, _variant = _engine(request)
    return json_response({"model": request.params["model_id"], "data": model_languages(engine)})


def voices(app, request: Request) -> Response:
    engine, _variant = _engine(request)
    language = (request.query().get("language") or [""])[0]
    try:
        found = model_voices(app, engine, language)
    except InvalidSpeechRequest as error:
        raise HttpError(422, str(error)) from None
    return json_response({"model": request.params["model_id"], "language": language or None, "data": found})


def speech(app, request: Request) -> Response:
    """OpenAI-style speech: `model`, `input`, `voice`, `language`, `speed`, `response_format` ("wav")."""
    body = request.json_object()
    response_format = body.get("response_format") or WAV_FORMAT
    if response_format != WAV_FORMAT:
        raise HttpError(422, f"response_format '{response_format}' is not served here; use 'wav'.")
    try:
        wanted = speech_body(body)
    except (InvalidSpeechRequest, UnknownModel) as error:
        raise HttpError(422, str(error)) from None
    spoken = checked_speech(app, wanted)
    model = downloaded_model(app, spoken)
    scratch = app.settings.work_dir / new_audio_id("api")
    try:
        with rendering(request) as token:
            wav = app.speech.render_file(spoken, model, scratch, token)
    except BaseException:
        shutil.rmtree(scratch, ignore_errors=True)
        raise
    answer = FileBody(wav, 0, wav.stat().st_size, cleanup=lambda: shutil.rmtree(scratch, ignore_errors=True))
    return Response(200, answer, "audio/wav")


def api_requests(app, request: Request) -> Response:
    return json_response({"data": app.request_log.entries()})


def register(router: Router) -> None:
    router.add("GET", "/v1/health", health)
    router.add("POST", "/v1/models/{model_id}/load", load_model)
    router.add("GET", "/v1/models/{model_id}/languages", languages)
    router.add("GET", "/v1/models/{model_id}/voices", voices)
    router.add("POST", "/v1/audio/speech", speech)
    router.add("GET", "/v1/api-requests", api_requests)
