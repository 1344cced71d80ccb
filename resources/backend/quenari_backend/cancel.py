"""Cancelling work that runs child processes, from another thread."""

from __future__ import annotations

import subprocess
import threading


class Cancelled(Exception):
    """The work was cancelled; its child process was killed."""


class CancelToken:
    """Shared between a piece of work and whoever may cancel it.

    The work attaches each child process it starts; a cancel kills the child
    attached at that moment, and any child attached later at once.
    """

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._cancelled = False
        self._child: subprocess.Popen | None = None

    @property
    def cancelled(self) -> bool:
        return self._cancelled

    def cancel(self) -> None:
        with self._lock:
            self._cancelled = True
            child = self._child
        if child is not None:
            kill_child(child)

    def check(self) -> None:
        if self._cancelled:
            raise Cancelled

    def attach(self, child: subprocess.Popen) -> None:
        """Makes `child` the one a cancel kills; raises Cancelled (child killed) when already cancelled."""
        with self._lock:
            self._child = child
            cancelled = self._cancelled
        if cancelled:
            kill_child(child)
            raise Cancelled

    def detach(self) -> None:
        with self._lock:
            self._child = None


def kill_child(child: subprocess.Popen) -> None:
    try:
        child.kill()
    except OSError:
        pass
    try:
        child.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pass
