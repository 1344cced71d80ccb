"""The MCP endpoint (streamable HTTP transport, JSON-RPC 2.0) and the studio's poll of what agents played.

POST /mcp takes one JSON-RPC message (or a batch): `initialize`, `ping`,
`tools/list` and `tools/call` are answered with JSON; notifications and
responses are accepted with 202. The server keeps no sessions and offers no
event stream, so GET and DELETE on /mcp are 405, as the transport allows. The
Host and Origin checks of every request apply here too: a page of another
origin cannot reach an agent's tools.
"""

from __future__ import annotations

from typing import Any

from .. import __version__
from ..web import HttpError, Request, Response, Router, json_response
from .mcp_tools import TOOL_NAMES, TOOLS, call_tool

SUPPORTED_VERSIONS = ("2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05")
VERSION_HEADER = "mcp-protocol-version"
PARSE_ERROR, INVALID_REQUEST, METHOD_NOT_FOUND, INVALID_PARAMS = -32700, -32600, -32601, -32602
INSTRUCTIONS = ("Quenari speaks text aloud on this computer. Find a model with quenari_list_models and a voice with "
                "quenari_list_voices, then call quenari_speak; it plays in Quenari unless play is false.")


class RpcError(Exception):
    def __init__(self, code: int, message: str) -> None:
        super().__init__(message)
        self.code = code
        self.message = message


def mcp(app, request: Request) -> Response:
    version = request.header(VERSION_HEADER)
    if version is not None and version.strip() not in SUPPORTED_VERSIONS:
        return _refused(INVALID_REQUEST, f"Unsupported MCP protocol version: {version.strip()[:40]}.")
    try:
        value = request.json_value()
    except HttpError as error:
        return _refused(PARSE_ERROR, error.detail)
    messages = value if isinstance(value, list) else [value]
    if not messages:
        return _refused(INVALID_REQUEST, "An empty batch holds no messages.")
    if not all(_is_message(message) for message in messages):
        return _refused(INVALID_REQUEST, "Send JSON-RPC 2.0 messages.")
    answers = [answer for answer in (_answer(app, request, message) for message in messages) if answer is not None]
    if not answers:
        return Response(202)
    return json_response(answers if isinstance(value, list) else answers[0])


def _is_message(message: Any) -> bool:
    if not isinstance(message, dict) or message.get("jsonrpc") != "2.0":
        return False
    if "method" in message:
        request_id = message.get("id")
        return isinstance(message["method"], str) and (
            "id" not in message or isinstance(request_id, str) or _is_number(request_id))
    return "id" in message and ("result" in message or "error" in message)


def _is_number(value: Any) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _answer(app, request: Request, message: dict) -> dict | None:
    """The response to a request; None for a notification or a client's response."""
    if "method" not in message or "id" not in message:
        return None
    try:
        result = _dispatch(app, request, message["method"], message.get("params"))
    except RpcError as error:
        return _error(message["id"], error.code, error.message)
    return {"jsonrpc": "2.0", "id": message["id"], "result": result}


def _dispatch(app, request: Request, method: str, params: Any) -> dict:
    if params is None:
        params = {}
    if not isinstance(params, dict):
        raise RpcError(INVALID_PARAMS, "params must be an object.")
    if method == "initialize":
        asked = params.get("protocolVersion")
        return {
            "protocolVersion": asked if asked in SUPPORTED_VERSIONS else SUPPORTED_VERSIONS[0],
            "capabilities": {"tools": {"listChanged": False}},
            "serverInfo": {"name": "quenari", "title": "Quenari", "version": __version__},
            "instructions": INSTRUCTIONS,
        }
    if method == "ping":
        return {}
    if method == "tools/list":
        return {"tools": TOOLS}
    if method == "tools/call":
        name, arguments = params.get("name"), params.get("arguments")
        if name not in TOOL_NAMES:
            raise RpcError(INVALID_PARAMS, f"Unknown tool: {str(name)[:80]}.")
        if arguments is not None and not isinstance(arguments, dict):
            raise RpcError(INVALID_PARAMS, "arguments must be an object.")
        return call_tool(app, request, name, arguments or {})
    raise RpcError(METHOD_NOT_FOUND, f"Method not found: {method[:80]}.")


def _error(request_id: Any, code: int, message: str) -> dict:
    return {"jsonrpc": "2.0", "id": request_id, "error": {"code": code, "message": message}}


def _refused(code: int, message: str) -> Response:
    return json_response(_error(None, code, message), 400)


def mcp_events(app, request: Request) -> Response:
    query = request.query()
    after = (query.get("after") or ["0"])[0].strip() or "0"
    if not (after.isascii() and after.isdigit()) or len(after) > 18:
        raise HttpError(400, "after must be a whole number.")
    wait = (query.get("wait") or ["0"])[0].strip() or "0"
    if not (wait.isascii() and wait.isdigit()) or len(wait) > 4:
        raise HttpError(400, "wait must be a whole number of seconds.")
    return json_response(app.mcp_events.after(int(after), float(wait)))


def register(router: Router) -> None:
    router.add("POST", "/mcp", mcp)
    router.add("GET", "/v1/mcp-events", mcp_events)
