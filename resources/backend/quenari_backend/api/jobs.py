"""Endpoints shared by every kind of job: status and cancel by id."""

from __future__ import annotations

from ..web import HttpError, Request, Response, json_response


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
