"""Endpoints shared by every kind of job: starting one (with the client's request id), status and cancel."""

from __future__ import annotations

from ..jobs import MAX_REQUEST_ID_CHARS, Work
from ..web import HttpError, Request, Response, json_response

REQUEST_ID_HEADER = "x-quenari-request-id"


def request_id(request: Request) -> str | None:
    value = request.header(REQUEST_ID_HEADER)
    if value is None or not value.strip():
        return None
    value = value.strip()
    if len(value) > MAX_REQUEST_ID_CHARS or not value.isascii() or not value.isprintable():
        raise HttpError(400, f"Header {REQUEST_ID_HEADER} is not a valid request id.")
    return value


def submit_job(app, request: Request, kind: str, work: Work, lane: str | None = None) -> Response:
    """Queues the work (in `lane`, else in the lane of its kind), or answers the job an earlier request with the
    same request id started (202 for a new job, 200 for a known one)."""
    job, created = app.jobs.submit(kind, work, request_id(request), lane)
    return json_response(app.jobs.status(kind, job.id), 202 if created else 200)


def job_endpoints(kind: str, what: str):
    """(status, cancel) handlers for the jobs of one kind; an unknown id is a 404 naming `what`."""

    def known(status: dict | None) -> dict:
        if status is None:
            raise HttpError(404, f"{what} not found.")
        return status

    def status(app, request: Request) -> Response:
        return json_response(known(app.jobs.status(kind, request.params["job_id"])))

    def cancel(app, request: Request) -> Response:
        return json_response(known(app.jobs.cancel(kind, request.params["job_id"])))

    return status, cancel
