"""Who may talk to the engine: the Host header, allowed origins and CORS headers.

The engine listens on 127.0.0.1 only. A Host header that names anything but
127.0.0.1 or localhost on our own port is refused, which stops DNS-rebinding
pages from reaching the API through a name of their own. Browsers may call the
engine only from the interface's own origin (quenari://localhost) or from a
loopback page (the interface's preview in a browser); a request that carries
any other Origin is refused before it reaches a handler.
"""

from __future__ import annotations

import re

LOOPBACK_NAMES = ("127.0.0.1", "localhost")
APP_ORIGINS = frozenset({"quenari://localhost"})
_LOOPBACK_ORIGIN = re.compile(r"^http://(127\.0\.0\.1|localhost)(:(\d{1,5}))?$")

ALLOWED_METHODS = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS"
ALLOWED_HEADERS = "content-type, range, x-quenari-client, x-quenari-request-id, mcp-protocol-version"
CLIENT_HEADER, INTERFACE_CLIENT = "x-quenari-client", "quenari-windows"
EXPOSED_HEADERS = "content-length, content-range, accept-ranges"
PREFLIGHT_MAX_AGE = "600"


def host_allowed(host: str | None, port: int) -> bool:
    if not host:
        return False
    host = host.strip().lower()
    allowed = {f"{name}:{port}" for name in LOOPBACK_NAMES}
    if port == 80:
        allowed.update(LOOPBACK_NAMES)
    return host in allowed


def from_interface(headers) -> bool:
    """True for the interface's own requests (it names itself in every request)."""
    return headers.get(CLIENT_HEADER) == INTERFACE_CLIENT


def origin_allowed(origin: str) -> bool:
    if origin in APP_ORIGINS:
        return True
    match = _LOOPBACK_ORIGIN.match(origin)
    if not match:
        return False
    port = match.group(3)
    return port is None or 1 <= int(port) <= 65535


def cors_headers(origin: str | None) -> dict[str, str]:
    """Headers for an answer to an allowed origin (none without an Origin)."""
    if not origin:
        return {}
    return {
        "Access-Control-Allow-Origin": origin,
        "Access-Control-Expose-Headers": EXPOSED_HEADERS,
        "Vary": "Origin",
    }


def preflight_headers(origin: str) -> dict[str, str]:
    return {
        "Access-Control-Allow-Origin": origin,
        "Access-Control-Allow-Methods": ALLOWED_METHODS,
        "Access-Control-Allow-Headers": ALLOWED_HEADERS,
        "Access-Control-Max-Age": PREFLIGHT_MAX_AGE,
        "Vary": "Origin",
    }
