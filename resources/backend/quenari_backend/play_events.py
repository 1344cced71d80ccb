"""Audio an agent asked the studio to play through the MCP endpoint: numbered events that the studio
polls for and plays in order.

Sequence numbers start at 1 with every engine run, so a studio whose cursor is
past the latest number knows the engine restarted. An event is kept only
briefly: a studio that opens later does not replay what agents played before.
A studio may ask the engine to hold its question until there is something new
(or a limit passes), so a quiet engine is asked about once in that limit
instead of every second.
"""

from __future__ import annotations

import threading
import time
from collections import deque
from typing import Callable

KEPT_EVENTS = 32
KEPT_SECONDS = 30.0
# The longest a question is held open.
MAX_WAIT_SECONDS = 30


class PlayEvents:
    def __init__(self, clock: Callable[[], float] = time.monotonic) -> None:
        self._clock = clock
        self._lock = threading.Lock()
        self._added = threading.Condition(self._lock)
        self._events: deque[tuple[float, dict]] = deque(maxlen=KEPT_EVENTS)
        self._latest = 0

    def add(self, item: dict) -> int:
        """Queues an audio item for playing; answers its sequence number."""
        with self._lock:
            self._latest += 1
            self._events.append((self._clock(), {"sequence": self._latest, "result": item}))
            self._added.notify_all()
            return self._latest

    def after(self, sequence: int, wait: float = 0.0) -> dict:
        """`{"latest", "data"}`: the kept events numbered above `sequence`, oldest first.

        With `wait` (seconds, at most MAX_WAIT_SECONDS), an answer without events is held until one is added or the
        time is up; a `sequence` past the latest (the engine started over) is answered at once."""
        deadline = time.monotonic() + min(max(wait, 0.0), MAX_WAIT_SECONDS)
        with self._added:
            while True:
                now = self._clock()
                while self._events and now - self._events[0][0] > KEPT_SECONDS:
                    self._events.popleft()
                data = [event for _, event in self._events if event["sequence"] > sequence]
                remaining = deadline - time.monotonic()
                if data or sequence > self._latest or remaining <= 0:
                    return {"latest": self._latest, "data": data}
                self._added.wait(remaining)
