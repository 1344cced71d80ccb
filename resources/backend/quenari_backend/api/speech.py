"""Speech endpoints: one rendering answered at once, or a job polled by id.

A request is spoken only with a downloaded model; readiness applies the same rule.
"""

from __future__ import annotations

from contextlib import contextmanager
from pathlib import Path
from typing import Iterator

from ..cancel import CancelToken, Cancelled, cancel_when_disconnected
from ..jobs import JobControl, JobFailure
from ..speech.process import SynthesisError
from ..speech.catalogue import Engine
from ..speech.renderer import SpeechUnavailable
from ..speech.requests import (
    SPEECH_MODE,
    InvalidSpeechRequest,
    SpeechRequest,
    model_key_for,
    parse_speech_request,
)
from ..web import ClientGone, HttpError, Request, Response, Router, json_response
from .jobs import submit_job

JOB_KIND = "speech"


def not_downloaded(name: str) -> str:
    return f"{name} is not downloaded. Open Manage Models to download it."


def speech_model(app, engine: Engine, variant: str | None, quantization: str | None,
                 mode: str = SPEECH_MODE) -> Path | None:
    """The folder of the model the engine speaks with; None while it is not downloaded."""
    return app.downloads.find_model(model_key_for(engine, variant, mode), quantization)


@contextmanager
def rendering(request: Request) -> Iterator[CancelToken]:
    """The cancel token of a render the client waits for: the client leaving cancels it, and a failure
    becomes the HTTP error that says why."""
    token = CancelToken()
    try:
        with cancel_when_disconnected(request.connection, token):
            yield token
    except Cancelled:
        raise ClientGone from None
    except SpeechUnavailable as error:
        raise HttpError(503, str(error)) from None
    except SynthesisError as error:
        raise HttpError(500, str(error)) from None


def generate(app, request: Request) -> Response:
    """Renders while the client waits; a client that disconnects cancels its render."""
    speech = checked_speech(app, request.json_object())
    model = downloaded_model(app, speech)
    with rendering(request) as token:
        item = app.speech.render(speech, model, token)
    return json_response(item)


def start_job(app, request: Request) -> Response:
    speech = checked_speech(app, request.json_object())
    model = downloaded_model(app, speech)
    return submit_job(app, request, JOB_KIND, lambda control: _render_job(app, speech, model, control))


def job_status(app, request: Request) -> Response:
    return json_response(_known(app.jobs.status(JOB_KIND, request.params["job_id"])))


def cancel_job(app, request: Request) -> Response:
    return json_response(_known(app.jobs.cancel(JOB_KIND, request.params["job_id"])))


def _render_job(app, speech: SpeechRequest, model: Path, control: JobControl) -> dict:
    total = speech.sentences
    control.report(0, total, f"Rendering sentence 1 of {total}")

    def progress(done: int, total: int) -> None:
        text = f"Rendering sentence {done + 1} of {total}" if done < total else "Finishing audio"
        control.report(done, total, text)

    try:
        return app.speech.render(speech, model, control.token, progress)
    except (SpeechUnavailable, SynthesisError) as error:
        raise JobFailure(str(error)) from None


def downloaded_model(app, speech: SpeechRequest) -> Path:
    """The folder of the model the request is spoken with; a 409 while it is not downloaded."""
    model = speech_model(app, speech.engine, speech.model_variant, speech.quantization, speech.mode)
    if model is None:
        raise HttpError(409, not_downloaded(speech.engine.display_name))
    return model


def checked_speech(app, body: dict) -> SpeechRequest:
    """A speech request body checked against the catalogue and the saved voices; a 422 says what is wrong."""
    try:
        return parse_speech_request(body, app.voices.speaking_voice)
    except InvalidSpeechRequest as error:
        raise HttpError(422, str(error)) from None


def _known(status: dict | None) -> dict:
    if status is None:
        raise HttpError(404, "Speech job not found.")
    return status


def register(router: Router) -> None:
    router.add("POST", "/v1/tts", generate)
    router.add("POST", "/v1/tts/jobs", start_job)
    router.add("GET", "/v1/tts/jobs/{job_id}", job_status)
    router.add("DELETE", "/v1/tts/jobs/{job_id}", cancel_job)
