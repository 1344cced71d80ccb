"""The last requests other programs made, newest first, for the Local API page."""

from __future__ import annotations

import itertools
import threading
from collections import deque

KEPT_REQUESTS = 50
MAX_PATH_CHARS = 300  # a request line may be far longer; the log shows where it went, not all of it


class RequestLog:
    def __init__(self, kept: int = KEPT_REQUESTS) -> None:
        self._lock = threading.Lock()
        self._entries: deque[dict] = deque(maxlen=kept)
        self._ids = itertools.count(1)

    def record(self, method: str, path: str, status: int, duration_ms: float) -> None:
        with self._lock:
            self._entries.appendleft({
                "id": next(self._ids),
                "method": method,
                "path": path if len(path) <= MAX_PATH_CHARS else path[:MAX_PATH_CHARS] + "…",
                "status": status,
                "duration_ms": round(duration_ms),
            })

    def entries(self) -> list[dict]:
        with self._lock:
            return list(self._entries)
