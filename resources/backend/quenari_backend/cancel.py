"""Cancelling work that runs child processes, from another thread or when its client goes away."""

from __future__ import annotations

import os
import select
import socket
import subprocess
import threading
from contextlib import contextmanager
from typing import Iterator


class Cancelled(Exception):
    """The work was cancelled; its child process was killed."""


class CancelToken:
    """Shared between a piece of work and whoever may cancel it.

    The work attaches each child process it starts (several may run at once);
    a cancel kills the children attached at that moment, and any child attached
    later at once.
    """

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._cancelled = False
        self._children: set[subprocess.Popen] = set()

    @property
    def cancelled(self) -> bool:
        return self._cancelled

    def cancel(self) -> None:
        with self._lock:
            self._cancelled = True
            children = list(self._children)
        for child in children:
            kill_child(child)

    def check(self) -> None:
        if self._cancelled:
            raise Cancelled

    def attach(self, child: subprocess.Popen) -> None:
        """Makes `child` one that a cancel kills; raises Cancelled (child killed) when already cancelled."""
        with self._lock:
            self._children.add(child)
            cancelled = self._cancelled
        if cancelled:
            kill_child(child)
            raise Cancelled

    def detach(self, child: subprocess.Popen) -> None:
        with self._lock:
            self._children.discard(child)


def kill_child(child: subprocess.Popen) -> None:
    try:
        child.kill()
    except OSError:
        pass
    try:
        child.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pass


@contextmanager
def cancel_when_disconnected(connection: socket.socket | None, token: CancelToken) -> Iterator[None]:
    """Cancels the token when the client closes its connection while the block runs.

    A client that sends more (its next request) is still there; the watch ends then. The watch sleeps until
    the connection or the block's end wakes it, so leaving the block waits for nothing.
    """
    if connection is None:
        yield
        return
    poller = select.poll()  # not select(): a connection's descriptor may lie above 1023
    try:
        poller.register(connection, select.POLLIN | select.POLLHUP | select.POLLERR)
    except (OSError, ValueError):
        yield
        return
    ended, end = os.pipe()
    poller.register(ended, select.POLLIN)

    def watch() -> None:
        while True:
            if any(fd == ended for fd, _events in poller.poll()):
                return
            try:
                if connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT):
                    return
            except BlockingIOError:
                continue
            except OSError:
                pass
            token.cancel()  # the connection ended (or failed): nobody waits for the result
            return

    watcher = threading.Thread(target=watch, name="connection-watch", daemon=True)
    watcher.start()
    try:
        yield
    finally:
        os.write(end, b"\0")
        watcher.join()
        os.close(ended)
        os.close(end)
