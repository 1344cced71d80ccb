"""Timed transcription of a media file: answered at once, or as a job with progress and cancel.

The answered-at-once form takes the interface's JSON (a local file's path) or
an OpenAI-style multipart upload of the file itself.

Speaker identification and voice separation each need their model downloaded;
their settings are read from the downloaded copy.
"""

from __future__ import annotations

import json
import shutil
from dataclasses import replace
from pathlib import Path

from ..audio_store import new_audio_id
from ..cancel import CancelToken, Cancelled, cancel_when_disconnected
from ..jobs import JobControl, JobFailure
from ..media import MEDIA_EXTENSIONS, MediaRefused, ToolFailed
from ..multipart import InvalidForm, read_form
from ..models.store import (
    RECOGNISER_MODELS,
    SEPARATION_FILE,
    SEPARATION_MODEL,
    SPEAKERS_FILE,
    SPEAKERS_MODEL,
    model_name,
)
from ..speech.catalogue import LANGUAGES
from ..transcription.service import (
    DEFAULT_MODEL,
    InvalidTranscription,
    TranscriptionRequest,
    parse_transcription_request,
)
from ..transcription.vad import InvalidVad
from ..web import ClientGone, HttpError, Request, Response, Router, json_response
from .jobs import job_endpoints, submit_job
from .speech import not_downloaded

JOB_KIND = "transcription"
UPLOAD_FORMATS = ("json", "text", "verbose_json")
MAX_UPLOAD_BYTES = 2 * 1024**3


def _parse(app, body: dict) -> tuple[TranscriptionRequest, object]:
    try:
        transcription = parse_transcription_request(body)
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
    """The interface's form (JSON naming a local file), or the OpenAI form (a multipart upload)."""
    if request.upload is not None:
        return transcribe_upload(app, request)
    return json_response(_transcribe_now(app, request, request.json_object()))


def _transcribe_now(app, request: Request, body: dict) -> dict:
    """Transcribes while the client waits; a client that disconnects cancels the work."""
    transcription, model = _parse(app, body)
    token = CancelToken()
    try:
        with cancel_when_disconnected(request.connection, token):
            return app.transcriber.transcribe(transcription, model, token, lambda fraction, message: None)
    except Cancelled:
        raise ClientGone from None
    except (ToolFailed, InvalidTranscription) as error:
        raise HttpError(500, str(error)) from None


def transcribe_upload(app, request: Request) -> Response:
    """OpenAI-style: fields `file`, `model`, `language`, `prompt` (the words expected, listened for), and
    `response_format` (json, text or verbose_json).
    The uploaded file is checked as media like any other, in a scratch folder removed afterwards."""
    try:
        form = read_form(request.upload, request.header("Content-Type") or "")
    except InvalidForm as error:
        raise HttpError(400, str(error)) from None
    upload = form.files.get("file")
    if upload is None:
        raise HttpError(422, "Field 'file' is required: the audio or video to transcribe.")
    response_format = form.fields.get("response_format") or "json"
    if response_format not in UPLOAD_FORMATS:
        raise HttpError(422, f"response_format must be one of: {', '.join(UPLOAD_FORMATS)}.")
    extension = Path(upload.filename).suffix.lower()
    if extension.lstrip(".") not in MEDIA_EXTENSIONS:
        raise HttpError(422, f"{Path(upload.filename).name or 'The upload'} is not an audio or video file.")
    scratch = app.settings.work_dir / new_audio_id("upload")
    scratch.mkdir(parents=True)
    try:
        source = scratch / f"upload{extension}"
        form.copy_file(upload, source)
        result = _transcribe_now(app, request, {
            "source_path": str(source),
            "language": form.fields.get("language"),
            "model_key": upload_model_key(form.fields.get("model")),
            "prompt": form.fields.get("prompt") or None,
        })
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return upload_answer(result, response_format)


def upload_model_key(name: str | None) -> str:
    """The transcription model a name means: a catalogue key, written with hyphens, dots or underscores."""
    if not name or not name.strip():
        return DEFAULT_MODEL
    key = name.strip().lower().replace("-", "_").replace(".", "_")
    if key not in RECOGNISER_MODELS:
        raise HttpError(422, f"Unknown transcription model '{name.strip()[:80]}'; use one of: "
                             f"{', '.join(sorted(RECOGNISER_MODELS))}.")
    return key


def upload_answer(result: dict, response_format: str) -> Response:
    if response_format == "text":
        return Response(200, result["text"].encode("utf-8"), "text/plain; charset=utf-8")
    if response_format == "json":
        return json_response({"text": result["text"]})
    return json_response({
        "task": "transcribe",
        "language": LANGUAGES[result["language"]][0].lower(),
        "duration": result["duration"],
        "text": result["text"],
        "segments": result["segments"],
        "words": [word for segment in result["segments"] for word in segment["words"]],
    })


def start_job(app, request: Request) -> Response:
    transcription, model = _parse(app, request.json_object())

    def work(control: JobControl) -> dict:
        try:
            return app.transcriber.transcribe(transcription, model, control.token, control.report_fraction)
        except (ToolFailed, InvalidTranscription) as error:
            raise JobFailure(str(error)) from None

    return submit_job(app, request, JOB_KIND, work)


job_status, cancel_job = job_endpoints(JOB_KIND, "Transcription job")


def register(router: Router) -> None:
    router.add("POST", "/v1/audio/transcriptions", transcribe, upload_limit=MAX_UPLOAD_BYTES)
    router.add("POST", "/v1/audio/transcriptions/jobs", start_job)
    router.add("GET", "/v1/audio/transcriptions/jobs/{job_id}", job_status)
    router.add("DELETE", "/v1/audio/transcriptions/jobs/{job_id}", cancel_job)
