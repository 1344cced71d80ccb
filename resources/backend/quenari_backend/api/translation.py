"""Local translation of a list of texts: answered at once, or as a job with progress and cancel."""

from __future__ import annotations

from typing import Any

from ..cancel import CancelToken, Cancelled, cancel_when_disconnected
from ..jobs import JobControl, JobFailure
from ..media import ToolFailed
from ..models.store import TRANSLATION_MODEL, model_name
from ..translation import (
    MAX_TEXT_CHARS,
    MAX_TEXTS,
    TranslationRefused,
    installed_pairs,
    language_code,
    missing_pair,
    translate,
)
from ..web import ClientGone, HttpError, Request, Response, Router, json_response
from .jobs import job_endpoints, submit_job
from .speech import not_downloaded

JOB_KIND = "translation"


def _parse(app, request: Request) -> tuple[list[str], str, str, Any]:
    body = request.json_object()
    texts = body.get("texts")
    if not isinstance(texts, list) or len(texts) > MAX_TEXTS or not all(isinstance(text, str) for text in texts):
        raise HttpError(422, f"Field 'texts' must be a list of at most {MAX_TEXTS} texts.")
    if any(len(text) > MAX_TEXT_CHARS for text in texts):
        raise HttpError(422, f"A text is too long (at most {MAX_TEXT_CHARS} characters).")
    try:
        source = language_code(body.get("source_language"), "source_language")
        target = language_code(body.get("target_language"), "target_language")
    except TranslationRefused as error:
        raise HttpError(422, str(error)) from None
    model = app.downloads.find_model(TRANSLATION_MODEL)
    if model is None:
        raise HttpError(409, not_downloaded(model_name(TRANSLATION_MODEL)))
    if source != target and (source, target) not in installed_pairs(model):
        raise HttpError(422, str(missing_pair(source, target)))
    return texts, source, target, model


def translate_now(app, request: Request) -> Response:
    texts, source, target, model = _parse(app, request)
    token = CancelToken()
    try:
        with cancel_when_disconnected(request.connection, token):
            result = translate(model, texts, source, target, token, lambda done, total: None)
    except Cancelled:
        raise ClientGone from None
    except (ToolFailed, TranslationRefused) as error:
        raise HttpError(500, str(error)) from None
    return json_response({"texts": result})


def start_job(app, request: Request) -> Response:
    texts, source, target, model = _parse(app, request)

    def work(control: JobControl) -> dict:
        def report(done: int, total: int) -> None:
            control.report(done, total, f"Translated {done} of {total} {'line' if total == 1 else 'lines'}")

        try:
            return {"texts": translate(model, texts, source, target, control.token, report)}
        except (ToolFailed, TranslationRefused) as error:
            raise JobFailure(str(error)) from None

    return submit_job(app, request, JOB_KIND, work)


def pairs(app, request: Request) -> Response:
    model = app.downloads.find_model(TRANSLATION_MODEL)
    found = installed_pairs(model) if model is not None else []
    return json_response({"data": [{"source_language": s, "target_language": t} for s, t in found]})


job_status, cancel_job = job_endpoints(JOB_KIND, "Translation job")


def register(router: Router) -> None:
    router.add("POST", "/v1/translation", translate_now)
    router.add("GET", "/v1/translation/pairs", pairs)
    router.add("POST", "/v1/translation/jobs", start_job)
    router.add("GET", "/v1/translation/jobs/{job_id}", job_status)
    router.add("DELETE", "/v1/translation/jobs/{job_id}", cancel_job)
