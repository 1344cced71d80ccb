"""Request and response types, JSON errors and the router.

Handlers are plain functions `handler(app, request) -> Response`. They raise
`HttpError` for anything the client did wrong; the handler turns it into
`{"detail": "..."}` with the error's status.
"""

from __future__ import annotations

import json
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable
from urllib.parse import parse_qs, unquote


class HttpError(Exception):
    def __init__(self, status: int, detail: str, headers: dict[str, str] | None = None) -> None:
        super().__init__(detail)
        self.status = status
        self.detail = detail
        self.headers = headers or {}


class ClientGone(Exception):
    """The client closed its connection before the answer was ready: nothing is sent."""


@dataclass
class Request:
    method: str
    path: str
    query_string: str
    headers: Any  # email.message.Message: case-insensitive get()
    body: bytes = b""
    params: dict[str, str] = field(default_factory=dict)
    connection: Any = None  # the client's socket, for work that ends when the client leaves
    upload: Path | None = None  # a multipart body, spooled to this scratch file (routes that take uploads)

    def header(self, name: str) -> str | None:
        return self.headers.get(name)

    def query(self) -> dict[str, list[str]]:
        return parse_qs(self.query_string, keep_blank_values=True)

    def json_value(self) -> Any:
        """The body as JSON (None when empty).

        A body that is not JSON, or nested too deeply to read, is a 400; text
        that is not valid Unicode (a lone surrogate escape) is a 422 naming its field.
        """
        try:
            value = json.loads(self.body.decode("utf-8")) if self.body.strip() else None
        except RecursionError:
            raise HttpError(400, "Request body is nested too deeply.") from None
        except (UnicodeDecodeError, ValueError):
            raise HttpError(400, "Request body is not valid JSON.") from None
        field = field_with_invalid_text(value)
        if field is not None:
            raise HttpError(422, f"Field '{field}' is not valid Unicode text.")
        return value

    def json_object(self) -> dict[str, Any]:
        """The body as a JSON object; anything else is a 400."""
        value = self.json_value()
        if not isinstance(value, dict):
            raise HttpError(400, "Request body must be a JSON object.")
        return value


@dataclass
class FileBody:
    """A byte range of a file, streamed by the handler; `cleanup` runs once it is sent (or failed to be)."""

    path: Path
    offset: int
    length: int
    cleanup: Callable[[], None] | None = None


@dataclass
class Response:
    status: int = 200
    body: bytes | FileBody = b""
    content_type: str = "application/json"
    headers: dict[str, str] = field(default_factory=dict)


MAX_FIELD_NAME_CHARS = 120


def valid_text(text: str) -> bool:
    """False for text holding a lone surrogate, which no file, program or answer can carry."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def field_with_invalid_text(value: Any) -> str | None:
    """The path of the first field ("voice", "[0].files[2]") whose text or key is not valid Unicode."""
    pending: list[tuple[Any, str]] = [(value, "")]
    while pending:
        item, path = pending.pop()
        if isinstance(item, str):
            if not valid_text(item):
                return (path or "body")[:MAX_FIELD_NAME_CHARS]
        elif isinstance(item, dict):
            for key, child in item.items():
                if not valid_text(key):
                    return (path or "body")[:MAX_FIELD_NAME_CHARS]
                pending.append((child, f"{path}.{key}" if path else key))
        elif isinstance(item, list):
            pending.extend((child, f"{path}[{index}]") for index, child in enumerate(item))
    return None


def json_response(value: Any, status: int = 200, headers: dict[str, str] | None = None) -> Response:
    try:
        body = json.dumps(value, ensure_ascii=False).encode("utf-8")
    except UnicodeEncodeError:  # text that is not valid Unicode travels as JSON escapes
        body = json.dumps(value).encode("ascii")
    return Response(status=status, body=body, headers=dict(headers or {}))


def error_response(error: HttpError) -> Response:
    return json_response({"detail": error.detail}, error.status, error.headers)


Handler = Callable[[Any, Request], Response]

_PARAM = re.compile(r"\{(\w+)\}")


READ_METHODS = frozenset({"GET", "HEAD", "OPTIONS"})


def is_read(method: str) -> bool:
    """Requests that only read state: the interface polls these, so they are logged at debug level."""
    return method in READ_METHODS


@dataclass
class Route:
    method: str
    pattern: str
    regex: re.Pattern[str]
    handler: Handler
    read: bool  # only reads state (a POST may, when it asks about several things at once)
    max_body: int | None = None  # a larger request body than the handler's default is allowed
    upload_limit: int | None = None  # multipart bodies up to this size are spooled to a file


class Router:
    """Method + path table. `{name}` in a pattern matches one path segment."""

    def __init__(self) -> None:
        self._routes: list[Route] = []

    def add(self, method: str, pattern: str, handler: Handler, read: bool | None = None,
            max_body: int | None = None, upload_limit: int | None = None) -> None:
        parts = _PARAM.split(pattern)  # literal, name, literal, name, ..., literal
        source = "".join(
            re.escape(part) if i % 2 == 0 else f"(?P<{part}>[^/]+)" for i, part in enumerate(parts)
        )
        regex = re.compile(f"^{source}$")
        method = method.upper()
        self._routes.append(Route(method, pattern, regex, handler, is_read(method) if read is None else read, max_body,
                                  upload_limit))

    def route(self, method: str, pattern: str) -> Callable[[Handler], Handler]:
        def register(handler: Handler) -> Handler:
            self.add(method, pattern, handler)
            return handler

        return register

    def resolve(self, method: str, path: str) -> tuple[Route, dict[str, str]]:
        allowed: list[str] = []
        for route in self._routes:
            match = route.regex.match(path)
            if not match:
                continue
            if route.method == method:
                return route, {k: unquote(v) for k, v in match.groupdict().items()}
            allowed.append(route.method)
        if allowed:
            raise HttpError(405, "Method not allowed.", {"Allow": ", ".join(sorted(set(allowed)))})
        raise HttpError(404, "Not found.")

    def methods(self) -> list[str]:
        return sorted({route.method for route in self._routes})
