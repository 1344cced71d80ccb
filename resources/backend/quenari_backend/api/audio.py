"""Serving generated audio by id, with byte ranges for seeking players, and clearing it."""

from __future__ import annotations

from ..byte_ranges import Unsatisfiable, parse_range
from ..web import FileBody, HttpError, Request, Response, Router, json_response


def serve_audio(app, request: Request) -> Response:
    path = app.audio.find(request.params["audio_id"])
    if path is None:
        raise HttpError(404, "Audio not found.")
    size = path.stat().st_size
    headers = {"Accept-Ranges": "bytes", "Cache-Control": "no-cache"}
    try:
        selected = parse_range(request.header("Range"), size)
    except Unsatisfiable:
        headers["Content-Range"] = f"bytes */{size}"
        raise HttpError(416, "Requested range is not satisfiable.", headers) from None
    if selected is None:
        return Response(200, FileBody(path, 0, size), "audio/wav", headers)
    first, last = selected
    headers["Content-Range"] = f"bytes {first}-{last}/{size}"
    return Response(206, FileBody(path, first, last - first + 1), "audio/wav", headers)


def clear_audio(app, request: Request) -> Response:
    return json_response({"deleted": app.audio.clear()})


def register(router: Router) -> None:
    router.add("GET", "/v1/audio/{audio_id}", serve_audio)
    router.add("DELETE", "/v1/audio", clear_audio)
