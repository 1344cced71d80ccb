"""The MCP tools: speak (and play in the studio), list the models, list a model's voices.

A tool that cannot do what it was asked answers a result marked as an error
with the reason (the same texts the Local API answers), so the agent can
correct its call; only a call of an unknown tool is a protocol error.
"""

from __future__ import annotations

import json
from typing import Any

from ..served import UnknownModel, model_records, model_voices, speech_body, speech_model_of
from ..speech.catalogue import ENGINES
from ..speech.requests import InvalidSpeechRequest
from ..web import HttpError, Request
from .speech import checked_speech, downloaded_model, rendering

SPEAK, LIST_MODELS, LIST_VOICES = "quenari_speak", "quenari_list_models", "quenari_list_voices"
NO_MODEL = "No speech model is downloaded. Open Manage Models in Quenari to download one."

_TEXT = {"type": "string"}
TOOLS: list[dict] = [
    {
        "name": SPEAK,
        "description": "Generate and optionally play speech",
        "inputSchema": {
            "type": "object",
            "properties": {
                "text": {**_TEXT, "description": "What to say. Pause tags such as <500ms> or <1s> insert silence."},
                "model": {**_TEXT, "description": "A model id from quenari_list_models (default: the model "
                                                  "selected in Quenari)."},
                "voice": {**_TEXT, "description": "A voice id from quenari_list_voices (default: the model's "
                                                  "first voice)."},
                "language": {**_TEXT, "description": "A language code the model speaks, such as en."},
                "speed": {"type": "number", "minimum": 0.25, "maximum": 4, "description": "1 is normal pace."},
                "play": {"type": "boolean", "description": "Play the speech in Quenari's player (default true)."},
            },
            "required": ["text"],
        },
    },
    {
        "name": LIST_MODELS,
        "description": "Discover local models",
        "inputSchema": {"type": "object", "properties": {}},
    },
    {
        "name": LIST_VOICES,
        "description": "Find voices by model and language",
        "inputSchema": {
            "type": "object",
            "properties": {
                "model": {**_TEXT, "description": "A model id from quenari_list_models."},
                "language": {**_TEXT, "description": "A language code or name (default: every language)."},
            },
            "required": ["model"],
        },
    },
]
TOOL_NAMES = frozenset(tool["name"] for tool in TOOLS)


class ToolRefused(Exception):
    """A call the tool cannot serve; the message is the reason the agent sees."""


def call_tool(app, request: Request, name: str, arguments: dict[str, Any]) -> dict:
    """The result of one tool call (`name` is one of TOOL_NAMES)."""
    try:
        if name == SPEAK:
            return speak(app, request, arguments)
        if name == LIST_MODELS:
            return list_models(app)
        return list_voices(app, arguments)
    except (ToolRefused, InvalidSpeechRequest, UnknownModel) as error:
        return _refused(str(error))
    except HttpError as error:
        return _refused(error.detail)


def speak(app, request: Request, arguments: dict[str, Any]) -> dict:
    text = _text(arguments, "text", required=True)
    play = arguments.get("play", True)
    if not isinstance(play, bool):
        raise ToolRefused("Argument 'play' must be true or false.")
    wanted = {"model": _text(arguments, "model") or default_model(app), "input": text}
    for key in ("voice", "language", "speed"):
        if arguments.get(key) is not None:
            wanted[key] = arguments[key]
    speech = checked_speech(app, speech_body(wanted))
    model = downloaded_model(app, speech)
    with rendering(request) as token:
        item = app.speech.render(speech, model, token)
    if play:
        app.mcp_events.add(item)
    url = f"http://127.0.0.1:{app.port}{item['audio_url']}"
    summary = (f"Spoke {item['duration_seconds']:.1f} s with {speech.engine.display_name} ({speech.voice.name})."
               f"{' Playing it in Quenari.' if play else ''} WAV: {url}")
    return _result(summary, {**item, "url": url, "playing": play})


def default_model(app) -> str:
    """The model selected in the studio when it is downloaded, else the first downloaded one."""
    candidates = [app.selected_model] if app.selected_model in ENGINES else []
    candidates += [engine_id for engine_id in ENGINES if engine_id != app.selected_model]
    for engine_id in candidates:
        if app.downloads.find_model(engine_id) is not None:
            return engine_id
    raise ToolRefused(NO_MODEL)


def list_models(app) -> dict:
    keys = ("id", "display_name", "downloaded", "languages", "default_voice", "voice_count")
    models = [{key: record[key] for key in keys} for record in model_records(app)]
    return _result(json.dumps(models, ensure_ascii=False), {"models": models})


def list_voices(app, arguments: dict[str, Any]) -> dict:
    model_id = _text(arguments, "model", required=True)
    language = _text(arguments, "language")
    engine, _variant = speech_model_of(model_id)
    voices = model_voices(app, engine, language)
    return _result(json.dumps(voices, ensure_ascii=False), {"model": model_id, "language": language,
                                                            "voices": voices})


def _text(arguments: dict[str, Any], name: str, required: bool = False) -> str | None:
    value = arguments.get(name)
    if value is None and not required:
        return None
    if not isinstance(value, str) or (required and not value.strip()):
        raise ToolRefused(f"Argument '{name}' must be {'a non-empty' if required else 'a'} string.")
    return value.strip() or None


def _result(text: str, structured: dict) -> dict:
    return {"content": [{"type": "text", "text": text}], "structuredContent": structured, "isError": False}


def _refused(reason: str) -> dict:
    return {"content": [{"type": "text", "text": reason}], "isError": True}
