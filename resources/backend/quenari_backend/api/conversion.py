"""Voice conversion: a media file's speech re-spoken in a `chatterbox` voice, answered at once or as a job
with progress and cancel; and whether the conversion model is ready."""

from __future__ import annotations

import math
import shutil
from dataclasses import dataclass
from pathlib import Path

from ..audio_store import new_audio_id
from ..cancel import CancelToken, Cancelled, cancel_when_disconnected
from ..jobs import JobControl, JobFailure
from ..media import MediaRefused, ToolFailed, media_file
from ..models.store import CONVERSION_FILE, CONVERSION_MODEL, model_name
from ..speech.catalogue import ENGINES
from ..voices.analysis import median_pitch, wav_speech
from ..voices.conversion import RATE, ConversionFailed, Report, convert
from ..voices.library import HOME_ENGINE, VoiceMissing
from ..web import ClientGone, HttpError, Request, Response, Router, json_response
from .jobs import job_endpoints, submit_job
from .speech import not_downloaded
from .transcription import read_settings
from .voices import catalogue_preview

JOB_KIND = "voice-conversion"


@dataclass(frozen=True)
class Conversion:
    source: Path
    target_id: str
    target_name: str
    saved_pitch: float | None  # a saved voice's measured pitch; None: measured from the catalogue voice's preview
    model: Path
    settings: dict
    end: float | None = None  # converts the source up to this many seconds (a video's picture ends there)


def readiness(app, request: Request) -> Response:
    reason = _unready(app)
    return json_response({"ready": reason is None, "reason": reason or "Ready"})


def _unready(app) -> str | None:
    if not app.settings.ffmpeg:
        return "ffmpeg is not installed (Debian package ffmpeg)."
    if not app.media.has_filter("rubberband"):
        return "This ffmpeg has no rubberband filter; install Debian's ffmpeg package."
    if app.downloads.find_model(CONVERSION_MODEL) is None:
        return not_downloaded(model_name(CONVERSION_MODEL))
    return None


def _conversion(app, request: Request) -> Conversion:
    body = request.json_object()
    try:
        source = media_file(body.get("source_path"))
    except MediaRefused as error:
        raise HttpError(422, str(error)) from None
    target = body.get("target_voice")
    if not isinstance(target, str) or not target.strip():
        raise HttpError(422, "Field 'target_voice' must name a voice.")
    target = target.strip()
    end = body.get("end")
    if end is not None and (isinstance(end, bool) or not isinstance(end, (int, float)) or not math.isfinite(end)
                            or end <= 0):
        raise HttpError(422, "Field 'end' must be a positive number of seconds.")
    reason = _unready(app)
    if reason is not None:
        raise HttpError(409 if "not downloaded" in reason else 503, reason)
    model = app.downloads.find_model(CONVERSION_MODEL)
    builtin = ENGINES[HOME_ENGINE].voice(target)
    if builtin is not None:
        name, pitch = builtin.name, None
    else:
        try:
            saved = app.voices.saved(target)
        except VoiceMissing:
            raise HttpError(422, f"Unknown target voice '{target[:100]}'.") from None
        name, pitch = saved["name"], saved["profile"]["pitch_hz"]
        if pitch is None:
            raise HttpError(422, f"{name} is a whispering voice: a conversion needs a target voice with a pitch.")
    return Conversion(source, target, name, pitch, model, read_settings(model / CONVERSION_FILE),
                      None if end is None else float(end))


def _run(app, conversion: Conversion, token: CancelToken, report: Report) -> dict:
    target_hz = conversion.saved_pitch
    if target_hz is None:
        report(0.0, "Measuring the target voice...")
        preview = catalogue_preview(app, ENGINES[HOME_ENGINE], conversion.target_id, token)
        target_hz = median_pitch(wav_speech(preview))
        if target_hz is None:
            raise ConversionFailed("The target voice's preview holds no measurable voice.")
    scratch = app.settings.work_dir / new_audio_id("vc")
    scratch.mkdir(parents=True)
    try:
        frames = convert(app.media, conversion.source, target_hz, conversion.settings, scratch, token, report,
                         end=conversion.end)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    audio_id = new_audio_id("vc")
    seconds = app.audio.write_wav(audio_id, frames, RATE)
    item = app.audio.audio_item(audio_id, HOME_ENGINE, conversion.target_id, conversion.target_name, RATE, seconds)
    item["message"] = f"Converted {conversion.source.name} to {conversion.target_name}."
    return item


def convert_now(app, request: Request) -> Response:
    conversion = _conversion(app, request)
    token = CancelToken()
    try:
        with cancel_when_disconnected(request.connection, token):
            return json_response(_run(app, conversion, token, lambda fraction, message: None))
    except Cancelled:
        raise ClientGone from None
    except ConversionFailed as error:
        raise HttpError(422, str(error)) from None
    except ToolFailed as error:
        raise HttpError(500, str(error)) from None


def start_job(app, request: Request) -> Response:
    conversion = _conversion(app, request)

    def work(control: JobControl) -> dict:
        try:
            return _run(app, conversion, control.token, control.report_fraction)
        except (ConversionFailed, ToolFailed) as error:
            raise JobFailure(str(error)) from None
        except HttpError as error:
            raise JobFailure(error.detail) from None

    return submit_job(app, request, JOB_KIND, work)


job_status, cancel_job = job_endpoints(JOB_KIND, "Voice conversion job")


def register(router: Router) -> None:
    router.add("GET", "/v1/voice/convert/readiness", readiness)
    router.add("POST", "/v1/voice/convert", convert_now)
    router.add("POST", "/v1/voice/convert/jobs", start_job)
    router.add("GET", "/v1/voice/convert/jobs/{job_id}", job_status)
    router.add("DELETE", "/v1/voice/convert/jobs/{job_id}", cancel_job)
