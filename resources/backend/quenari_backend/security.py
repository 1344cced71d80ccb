"""Who may talk to the engine: the Host header, allowed origins, the site a request comes from, CORS headers.

The engine listens on 127.0.0.1 only. A Host header that names anything but
127.0.0.1 or localhost on our own port is refused, which stops DNS-rebinding
pages from reaching the API through a name of their own; only an HTTP/1.0
request may leave it out. Browsers may call the engine only from the
interface's own origin (quenari://localhost, the page the desktop host serves)
and from the origins QUENARI_ALLOWED_ORIGINS lists (empty by default: a
developer's own page, such as the interface served by a dev server); a request
that carries any other Origin, a page on another loopback port included, is
refused before it reaches a handler.

Browsers send no Origin for what a page loads without CORS (an <audio> or
<img> source, a no-cors fetch), yet such a load still tells a page whether a
file exists, how long it plays and more. A browser marks every request with
the site it comes from (Sec-Fetch-Site): one from another site ("cross-site",
or "same-site": another port of this machine) is served only when its Origin
is an allowed one, which the interface's own media elements send by loading
engine addresses in CORS mode. Programs that send neither header (curl, the
openai and MCP clients, scripts) are not browsers and are served, and so is
what the user opens in a browser's address bar ("none").
"""

from __future__ import annotations

import logging
import re

log = logging.getLogger("quenari_backend.security")

LOOPBACK_NAMES = ("127.0.0.1", "localhost")
APP_ORIGINS = frozenset({"quenari://localhost"})
ALLOWED_ORIGINS_VARIABLE = "QUENARI_ALLOWED_ORIGINS"
# scheme://host[:port], as browsers send an Origin (no path, no user, no trailing slash)
_ORIGIN = re.compile(r"^[a-z][a-z0-9+.-]*://[a-z0-9.\-\[\]:]+$")

ALLOWED_METHODS = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS"
ALLOWED_HEADERS = "content-type, range, x-quenari-client, x-quenari-request-id, mcp-protocol-version"
CLIENT_HEADER, INTERFACE_CLIENT = "x-quenari-client", "quenari-windows"
EXPOSED_HEADERS = "content-length, content-range, accept-ranges"
PREFLIGHT_MAX_AGE = "600"


def host_allowed(host: str | None, port: int, http_version: str = "HTTP/1.1") -> bool:
    """`host`: the request's one Host header, None without one. HTTP/1.0 has no Host header: a request
    without one comes from a program on this machine (a browser always names the host), and is served."""
    if host is None:
        return http_version == "HTTP/1.0"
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


def allowed_origins(setting: str | None) -> frozenset[str]:
    """The interface's origins plus those of the setting (separated by commas or spaces); an entry that is
    not an origin is left out, with a warning."""
    extra = set()
    for entry in (setting or "").replace(",", " ").split():
        origin = entry.strip().rstrip("/").lower()
        if _ORIGIN.match(origin):
            extra.add(origin)
        else:
            log.warning("%s: %r is not an origin (scheme://host[:port]); left out", ALLOWED_ORIGINS_VARIABLE, entry)
    return APP_ORIGINS | extra


def origin_allowed(origin: str, allowed: frozenset[str] = APP_ORIGINS) -> bool:
    return origin in allowed


FETCH_SITE_HEADER = "Sec-Fetch-Site"
OTHER_SITES = frozenset({"cross-site", "same-site"})


def from_other_site(headers) -> bool:
    """True for a request a browser says a page of another site made (every value the header holds counts)."""
    values = headers.get_all(FETCH_SITE_HEADER) or []
    return any(value.strip().lower() in OTHER_SITES for value in values)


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
