"""The HTTP handler: checks who is asking, routes, answers and logs one line per request.

Requests that only read state (what the interface polls every second) are
logged at debug level, so the log grows with what the engine does, not with time.

Order for every request: Host header, then Origin (and the site a browser says
the request comes from), then the CORS preflight, then the body (with a size
limit), then the route. Every error is JSON
`{"detail": "..."}`. A request refused before its body was read closes the
connection, so an unread body can never be taken for the next request. A
multipart upload to a route that takes one is spooled to a scratch file
(removed once answered) instead of being held in memory.

Requests from other programs (anything without the interface's client header)
go to the request log that the Local API page shows.
"""

from __future__ import annotations

import io
import json
import logging
import time
import uuid
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler
from urllib.parse import urlsplit

from . import __version__
from .connections import HANDLING, WAITING, ArrivalReader
from .security import cors_headers, from_interface, from_other_site, host_allowed, origin_allowed, preflight_headers
from .web import ClientGone, FileBody, HttpError, Request, Response, error_response, is_read

log = logging.getLogger("quenari_backend.http")

MAX_BODY_BYTES = 4 * 1024 * 1024
FILE_CHUNK_BYTES = 64 * 1024
UPLOAD_CHUNK_BYTES = 1024 * 1024
MAX_CHUNK_LINE_BYTES = 4096
CHUNK_SIZE_DIGITS = 15
IDLE_TIMEOUT_SECONDS = 60
INTERNAL_ERROR_BODY = b'{"detail": "Internal engine error; see the engine log."}'


def http_version(word: str) -> tuple[int, int] | None:
    """(major, minor) of a request line's "HTTP/x.y"; None for anything else."""
    major, dot, minor = word.removeprefix("HTTP/").partition(".") if word.startswith("HTTP/") else ("", "", "")
    if not (dot and major.isascii() and major.isdigit() and minor.isascii() and minor.isdigit()):
        return None
    return int(major), int(minor)


def make_handler(app) -> type[BaseHTTPRequestHandler]:
    class EngineRequestHandler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        timeout = IDLE_TIMEOUT_SECONDS

        def version_string(self) -> str:
            return f"QuenariBackend/{__version__}"

        def setup(self) -> None:
            super().setup()
            guard = getattr(self.server, "guard", None)
            if guard is not None:  # the guard times a request from its first byte
                connection = self.connection
                self.rfile = io.BufferedReader(ArrivalReader(self.rfile.detach(), lambda: guard.arrived(connection)))

        def handle_one_request(self) -> None:
            self._enter(WAITING)
            super().handle_one_request()

        def parse_request(self) -> bool:
            """HTTP/1.x only: a request line of another version (HTTP/0.9 names none) is answered 505 before any
            header is read; a malformed one is answered 400 by the base class."""
            words = str(self.raw_requestline, "iso-8859-1").rstrip("\r\n").split()
            version = http_version(words[2]) if len(words) == 3 else None
            if len(words) == 2 or (version is not None and not (1, 0) <= version < (2, 0)):
                self.command = None
                self.send_error(HTTPStatus.HTTP_VERSION_NOT_SUPPORTED, "HTTP version not supported.")
                return False
            return super().parse_request()

        def _enter(self, phase: str) -> None:
            guard = getattr(self.server, "guard", None)
            if guard is not None:
                guard.enter(self.connection, phase)

        def do_GET(self) -> None:
            self._handle("GET")

        def do_HEAD(self) -> None:
            self._handle("HEAD")

        def do_POST(self) -> None:
            self._handle("POST")

        def do_PUT(self) -> None:
            self._handle("PUT")

        def do_PATCH(self) -> None:
            self._handle("PATCH")

        def do_DELETE(self) -> None:
            self._handle("DELETE")

        def do_OPTIONS(self) -> None:
            self._handle("OPTIONS")

        def _handle(self, method: str) -> None:
            started = time.monotonic()
            path = urlsplit(self.path).path
            origin = self.headers.get("Origin")
            self.read_only = is_read(method)
            self.upload = None
            try:
                try:
                    try:
                        response = self._respond(method, origin)
                    except HttpError as error:
                        response = error_response(error)
                    except ClientGone:
                        self.close_connection = True
                        log.info("%s %s: the client left before the answer; its work was cancelled", method, path)
                        return
                except Exception:  # noqa: BLE001 - one failed request (or its error answer) must not end the server
                    log.exception("%s %s failed", method, path)
                    response = Response(500, INTERNAL_ERROR_BODY)
            finally:
                if self.upload is not None:
                    self.upload.unlink(missing_ok=True)
            if origin and origin_allowed(origin, app.settings.origins) and method != "OPTIONS":
                response.headers.update(cors_headers(origin))
            self._send(response, head_only=method == "HEAD")
            elapsed_ms = (time.monotonic() - started) * 1000
            level = logging.DEBUG if self.read_only and response.status < 500 else logging.INFO
            log.log(level, "%s %s %d %.0fms", method, path, response.status, elapsed_ms)
            if method != "OPTIONS" and not from_interface(self.headers):
                app.request_log.record(method, path, response.status, elapsed_ms)

        def _respond(self, method: str, origin: str | None) -> Response:
            hosts = self.headers.get_all("Host") or []
            if len(hosts) > 1:
                self.close_connection = True
                raise HttpError(400, "Send exactly one Host header.")
            if not host_allowed(hosts[0] if hosts else None, app.port, self.request_version):
                self.close_connection = True
                raise HttpError(403, "Host not allowed.")
            if origin is not None and not origin_allowed(origin, app.settings.origins):
                self.close_connection = True
                log.info("%s %s: origin %r refused", method, urlsplit(self.path).path, origin[:200])
                raise HttpError(403, "Origin not allowed.")
            if origin is None and from_other_site(self.headers):
                self.close_connection = True
                log.info("%s %s: a load from another site without an origin refused", method, urlsplit(self.path).path)
                raise HttpError(403, "Origin not allowed.")
            target = urlsplit(self.path)
            route = params = None
            if method != "OPTIONS":
                try:
                    route, params = app.router.resolve("GET" if method == "HEAD" else method, target.path)
                except HttpError:
                    self.close_connection = True  # its body, if any, is never read
                    raise
            body = b""
            if route and route.upload_limit and self._multipart():
                self.upload = self._spool_body(route.upload_limit)
            else:
                body = self._read_body(route.max_body if route and route.max_body else MAX_BODY_BYTES)
            self._enter(HANDLING)
            if method == "OPTIONS":
                return self._preflight(origin)
            self.read_only = route.read
            request = Request(method, target.path, target.query, self.headers, body, params, self.connection,
                              self.upload)
            return route.handler(app, request)

        def _multipart(self) -> bool:
            content_type = self.headers.get("Content-Type") or ""
            return content_type.split(";", 1)[0].strip().lower() == "multipart/form-data"

        def _preflight(self, origin: str | None) -> Response:
            if origin and self.headers.get("Access-Control-Request-Method"):
                return Response(204, headers=preflight_headers(origin))
            return Response(204, headers={"Allow": ", ".join(app.router.methods() + ["OPTIONS"])})

        def _body_length(self, limit: int) -> int:
            if self.headers.get("Transfer-Encoding"):
                self.close_connection = True
                raise HttpError(411, "Send the request body with a Content-Length.")
            lengths = self.headers.get_all("Content-Length") or ["0"]
            length_text = lengths[0].strip() or "0"
            if len(lengths) > 1 or not (length_text.isascii() and length_text.isdigit()):
                self.close_connection = True
                raise HttpError(400, "Invalid Content-Length.")
            if len(length_text) > len(str(limit)) or int(length_text) > limit:
                self.close_connection = True
                raise HttpError(413, "Request body is too large.")
            return int(length_text)

        def _read_body(self, limit: int) -> bytes:
            length = self._body_length(limit)
            body = self.rfile.read(length) if length else b""
            if len(body) < length:
                self.close_connection = True
                raise HttpError(400, "The request body ended early.")
            return body

        def _spool_body(self, limit: int):
            """Writes the body, sent with a length or in chunks (as clients stream a file), to a new scratch file
            (kept in self.upload, removed after the answer)."""
            chunked = self._chunked()
            length = None if chunked else self._body_length(limit)
            self.upload = app.settings.work_dir / f"upload_{uuid.uuid4().hex}"
            with open(self.upload, "xb") as spool:
                if chunked:
                    self._copy_chunks(spool, limit)
                else:
                    self._copy_body(spool, length)
            return self.upload

        def _chunked(self) -> bool:
            encodings = self.headers.get_all("Transfer-Encoding")
            if not encodings:
                return False
            if len(encodings) > 1 or encodings[0].strip().lower() != "chunked" or self.headers.get("Content-Length"):
                self.close_connection = True
                raise HttpError(400, "Send the request body either with a Content-Length or chunked.")
            return True

        def _copy_body(self, spool, remaining: int) -> None:
            while remaining > 0:
                chunk = self.rfile.read(min(UPLOAD_CHUNK_BYTES, remaining))
                if not chunk:
                    self.close_connection = True
                    raise HttpError(400, "The request body ended early.")
                spool.write(chunk)
                remaining -= len(chunk)

        def _copy_chunks(self, spool, limit: int) -> None:
            total = 0
            while True:
                size = self._chunk_size()
                if size == 0:
                    break
                total += size
                if total > limit:
                    self.close_connection = True
                    raise HttpError(413, "Request body is too large.")
                self._copy_body(spool, size)
                if self.rfile.read(2) != b"\r\n":
                    self.close_connection = True
                    raise HttpError(400, "Malformed chunked request body.")
            while self._chunk_line() not in (b"\r\n", b"\n"):  # trailer fields, unused
                pass

        def _chunk_size(self) -> int:
            text = self._chunk_line().split(b";", 1)[0].strip()
            if not text or len(text) > CHUNK_SIZE_DIGITS or any(c not in b"0123456789abcdefABCDEF" for c in text):
                self.close_connection = True
                raise HttpError(400, "Malformed chunked request body.")
            return int(text, 16)

        def _chunk_line(self) -> bytes:
            line = self.rfile.readline(MAX_CHUNK_LINE_BYTES + 1)
            if not line.endswith(b"\n") or len(line) > MAX_CHUNK_LINE_BYTES:
                self.close_connection = True
                raise HttpError(400, "Malformed chunked request body.")
            return line

        def _send(self, response: Response, head_only: bool) -> None:
            body = response.body
            try:
                self._send_response(response, head_only)
            finally:
                if isinstance(body, FileBody) and body.cleanup is not None:
                    body.cleanup()

        def _send_response(self, response: Response, head_only: bool) -> None:
            body = response.body
            length = body.length if isinstance(body, FileBody) else len(body)
            try:
                self.send_response(response.status)
                if response.status != 204:
                    self.send_header("Content-Type", response.content_type)
                    self.send_header("Content-Length", str(length))
                for name, value in response.headers.items():
                    self.send_header(name, value)
                if self.close_connection:
                    self.send_header("Connection", "close")
                self.end_headers()
                if head_only or response.status == 204:
                    return
                if isinstance(body, FileBody):
                    self._send_file(body)
                else:
                    self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True

        def _send_file(self, body: FileBody) -> None:
            with open(body.path, "rb") as source:
                source.seek(body.offset)
                remaining = body.length
                while remaining > 0:
                    chunk = source.read(min(FILE_CHUNK_BYTES, remaining))
                    if not chunk:  # the file shrank: the promised length can no longer be kept
                        self.close_connection = True
                        return
                    self.wfile.write(chunk)
                    remaining -= len(chunk)

        def send_error(self, code: int, message: str | None = None, explain: str | None = None) -> None:
            """Protocol errors found by the base class (bad request line, header overflow) as JSON, with a
            status line even where the request line could not be read (the base class would leave it out)."""
            self.close_connection = True
            if not str(getattr(self, "request_version", "")).startswith("HTTP/1."):
                self.request_version = self.protocol_version
            detail = message or HTTPStatus(code).phrase
            body = json.dumps({"detail": detail}).encode("utf-8")
            try:
                self.send_response(code)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                if self.command != "HEAD" and code >= 200 and code not in (204, 304):
                    self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def log_request(self, code="-", size="-") -> None:
            pass  # one line per request is written by _handle

        def log_message(self, format: str, *args) -> None:
            log.warning("%s", format % args)

    return EngineRequestHandler
