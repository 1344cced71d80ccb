"""The voice list: every built-in voice of every engine."""

from __future__ import annotations

from ..speech.catalogue import ENGINES
from ..web import Request, Response, Router, json_response


def list_voices(app, request: Request) -> Response:
    voices = [voice.record(engine.id) for engine in ENGINES.values() for voice in engine.voices]
    return json_response({"data": voices})


def register(router: Router) -> None:
    router.add("GET", "/v1/voices", list_voices)
