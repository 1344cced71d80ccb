"""Timed transcription of a media file: answered at once, or as a job with progress and cancel.

Speaker identification and voice separation each need their model downloaded;
their settings are read from the downloaded copy.
"""

from __future__ import annotations

import json
from dataclasses import replace
from pathlib import Path

from ..cancel import CancelToken, Cancelled, cancel_when_disconnected
from ..jobs import JobControl, JobFailure
from ..media import MediaRefused, ToolFailed
from ..models.store import (
    RECOGNISER_MODELS,
    SEPARATION_FILE,
    SEPARATION_MODEL,
    SPEAKERS_FILE,
    SPEAKERS_MODEL,
    model_name,
)
from ..transcription.service import InvalidTranscription, TranscriptionRequest, parse_transcription_request
from ..transcription.vad import InvalidVad
from ..web import ClientGone, HttpError, Request, Response, Router, json_response
from .jobs import job_endpoints, submit_job
from .speech import not_downloaded

JOB_KIND = "transcription"


def _parse(app, request: Request) -> tuple[TranscriptionRequest, object]:
    try:
        transcription = parse_transcription_request(request.json_object())
    except (InvalidTranscription, InvalidVad, MediaRefused) as error:
        raise HttpError(422, str(error)) from None
    if transcription.model_key not in RECOGNISER_MODELS:
        raise HttpError(422, f"'{transcription.model_key}' is not a transcription model.")
    model = app.downloads.find_model(transcription.model_key)
    if model is None:
        raise HttpError(409, not_downloaded(model_name(transcription.model_key)))
    settings = {}
    for wanted, key, file in ((transcription.identify_speakers, SPEAKERS_MODEL, SPEAKERS_FILE),
                              (transcription.separate, SEPARATION_MODEL, SEPARATION_FILE)):
        if wanted:
            folder = app.downloads.find_model(key)
            if folder is None:
                raise HttpError(409, not_downloaded(model_name(key)))
            settings[key] = read_settings(folder / file)
    return replace(transcription, speaker_settings=settings.get(SPEAKERS_MODEL),
                   separation_settings=settings.get(SEPARATION_MODEL)), model


def read_settings(path: Path) -> dict:
    try:
        value = json.loads(path.read_text("utf-8"))
    except (OSError, ValueError):
        raise HttpError(409, f"{path.name} of a downloaded model cannot be read; download the model again.") from None
    if not isinstance(value, dict):
        raise HttpError(409, f"{path.name} of a downloaded model is damaged; download the model again.")
    return value


def transcribe(app, request: Request) -> Response:
    transcription, model = _parse(app, request)
    token = CancelToken()
    try:
        with cancel_when_disconnected(request.connection, token):
            result = app.transcriber.transcribe(transcription, model, token, lambda fraction, message: None)
    except Cancelled:
        raise ClientGone from None
    except (ToolFailed, InvalidTranscription) as error:
        raise HttpError(500, str(error)) from None
    return json_response(result)


def start_job(app, request: Request) -> Response:
    transcription, model = _parse(app, request)

    def work(control: JobControl) -> dict:
        try:
            return app.transcriber.transcribe(transcription, model, control.token, control.report_fraction)
        except (ToolFailed, InvalidTranscription) as error:
            raise JobFailure(str(error)) from None

    return submit_job(app, request, JOB_KIND, work)


job_status, cancel_job = job_endpoints(JOB_KIND, "Transcription job")


def register(router: Router) -> None:
    router.add("POST", "/v1/audio/transcriptions", transcribe)
    router.add("POST", "/v1/audio/transcriptions/jobs", start_job)
    router.add("GET", "/v1/audio/transcriptions/jobs/{job_id}", job_status)
    router.add("DELETE", "/v1/audio/transcriptions/jobs/{job_id}", cancel_job)
