"""Health and runtime endpoints: what the host uses to see the engine is up and to stop it."""

from __future__ import annotations

from .. import __version__
from ..web import Request, Response, Router, json_response


def health(app, request: Request) -> Response:
    return json_response({"status": "ok", "version": __version__})


def unload_runtime(app, request: Request) -> Response:
    app.speech.unload()
    return json_response({"unloaded": True})


def register(router: Router) -> None:
    router.add("GET", "/health", health)
    router.add("POST", "/v1/runtime/unload", unload_runtime)
