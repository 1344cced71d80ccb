"""How many connections the engine holds, and how long a request may take to arrive.

Each connection has a handler thread and is in one of three phases: waiting
(for the first byte of its next request), reading (a request has begun to
arrive: request line, headers, body) or handling (the request is answered).

- Reading has a total time limit, REQUEST_SECONDS from the request's first
  byte, however slowly the bytes trickle in; past it the connection is shut.
- The number of connections is capped at MAX_CONNECTIONS. A new connection over
  the cap shuts the oldest one that is waiting or reading, so idle or slow
  clients can never keep a new request (such as the host's health check) out.
  When every connection is busy answering, the new one is told the engine is
  busy at once.
"""

from __future__ import annotations

import io
import socket
import threading
import time
from dataclasses import dataclass
from typing import Callable

MAX_CONNECTIONS = 128
REQUEST_SECONDS = 10.0
CHECK_SECONDS = 0.25

WAITING, READING, HANDLING = "waiting", "reading", "handling"

BUSY_BODY = b'{"detail": "The engine is busy; try again."}'
BUSY_ANSWER = (
    b"HTTP/1.1 503 Service Unavailable\r\n"
    b"Content-Type: application/json\r\n"
    b"Content-Length: " + str(len(BUSY_BODY)).encode() + b"\r\n"
    b"Connection: close\r\n\r\n" + BUSY_BODY
)


@dataclass
class _Connection:
    phase: str
    since: float


class ConnectionGuard:
    def __init__(
        self,
        limit: int = MAX_CONNECTIONS,
        request_seconds: float = REQUEST_SECONDS,
        clock: Callable[[], float] = time.monotonic,
    ) -> None:
        self.limit = limit
        self.request_seconds = request_seconds
        self._clock = clock
        self._lock = threading.Lock()
        self._connections: dict[socket.socket, _Connection] = {}

    def admit(self, sock: socket.socket) -> bool:
        """Takes a new connection, making room when the cap is reached; False when all are busy."""
        with self._lock:
            victim = None
            if len(self._connections) >= self.limit:
                idle = [(entry.since, id(held), held) for held, entry in self._connections.items()
                        if entry.phase != HANDLING]
                if not idle:
                    return False
                victim = min(idle)[2]
                del self._connections[victim]
            self._connections[sock] = _Connection(WAITING, self._clock())
        if victim is not None:
            shut(victim)
        return True

    def enter(self, sock: socket.socket, phase: str) -> None:
        with self._lock:
            entry = self._connections.get(sock)
            if entry is not None and entry.phase != phase:
                entry.phase, entry.since = phase, self._clock()

    def arrived(self, sock: socket.socket) -> None:
        """Bytes came in: a waiting connection has begun its next request."""
        with self._lock:
            entry = self._connections.get(sock)
            if entry is not None and entry.phase == WAITING:
                entry.phase, entry.since = READING, self._clock()

    def release(self, sock: socket.socket) -> None:
        with self._lock:
            self._connections.pop(sock, None)

    def shut_overdue(self) -> int:
        """Shuts every connection whose request has not arrived within the limit; answers how many."""
        now = self._clock()
        with self._lock:
            overdue = [held for held, entry in self._connections.items()
                       if entry.phase == READING and now - entry.since > self.request_seconds]
            for held in overdue:
                del self._connections[held]
        for held in overdue:
            shut(held)
        return len(overdue)

    def count(self) -> int:
        with self._lock:
            return len(self._connections)


def shut(sock: socket.socket) -> None:
    """Ends both directions; the connection's handler thread sees the end and finishes."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def answer_busy(sock: socket.socket) -> None:
    """A short 503 for a connection that cannot be taken, sent without waiting on the client."""
    try:
        sock.setblocking(False)
        sock.send(BUSY_ANSWER)
    except OSError:
        pass


class ArrivalReader(io.RawIOBase):
    """A connection's byte stream that tells the guard when bytes arrive."""

    def __init__(self, raw: io.RawIOBase, arrived: Callable[[], None]) -> None:
        super().__init__()
        self._raw = raw
        self._arrived = arrived

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int | None:
        count = self._raw.readinto(buffer)
        if count:
            self._arrived()
        return count

    def close(self) -> None:
        try:
            self._raw.close()
        finally:
            super().close()
