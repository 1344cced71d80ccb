"""Connections the engine holds: slow or idle clients can never keep a health check out."""

from __future__ import annotations

import select
import shutil
import socket
import tempfile
import threading
import time
import types
import unittest
from contextlib import ExitStack
from unittest import mock
from pathlib import Path

from .harness import PATIENCE, PYTHON, Engine, backend_module, free_port, launch_program, wait_for


def slow_connections(port: int, count: int) -> list[socket.socket]:
    """Connections that each sent the first byte of a request and then nothing.

    Opening stops early once the engine takes no more connections.
    """
    held: list[socket.socket] = []
    failures = 0
    while len(held) < count and failures < 5:
        sock = socket.socket()
        sock.settimeout(0.5)
        try:
            sock.connect(("127.0.0.1", port))
            sock.sendall(b"G")
        except OSError:
            sock.close()
            failures += 1
            continue
        held.append(sock)
    return held


def health_seconds(engine: Engine, timeout: float = PATIENCE) -> float:
    started = time.monotonic()
    reply = engine.request("GET", "/health", timeout=timeout)
    assert reply.status == 200, reply
    return time.monotonic() - started


def closed_by_peer(sock: socket.socket) -> bool:
    try:
        return sock.recv(1024) == b""
    except ConnectionResetError:
        return True
    except TimeoutError:
        return False


class CrowdedEngineTest(unittest.TestCase):
    def test_health_answers_while_hundreds_of_slow_connections_are_held(self) -> None:
        # A desktop session's usual limit of open files is 1024; 256 shows the same with fewer sockets.
        port = free_port()
        engine = Engine(args=["prlimit", "--nofile=256", PYTHON, "-c", launch_program(port)], port=port).start()
        # Held connections end by themselves after the request limit: the health check must not wait for that.
        limit = backend_module("quenari_backend.connections").REQUEST_SECONDS
        with ExitStack() as held:
            try:
                for sock in slow_connections(port, 400):
                    held.callback(sock.close)
                for _ in range(3):
                    self.assertLess(health_seconds(engine, timeout=limit), limit / 2)
            finally:
                engine.stop()


class RequestLimitsTest(unittest.TestCase):
    """An engine server in this process with small limits, so they are reached quickly."""

    LIMIT = 4
    REQUEST_SECONDS = 0.5

    def setUp(self) -> None:
        server_module = backend_module("quenari_backend.server")
        connections = backend_module("quenari_backend.connections")
        settings_module = backend_module("quenari_backend.settings")
        self.folder = Path(tempfile.mkdtemp(prefix="quenari-limits-"))
        settings = settings_module.Settings(output_root=self.folder / "runtime", espeak=None,
                                            data_root=self.folder, model_root=self.folder / "models")
        settings.prepare()
        self.port = free_port()
        self.app = server_module.build_app(settings, self.port)
        guard = connections.ConnectionGuard(limit=self.LIMIT, request_seconds=self.REQUEST_SECONDS)
        self.server = server_module.EngineServer(("127.0.0.1", self.port), server_module.make_handler(self.app), guard)
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()
        self.engine = Engine(port=self.port)  # only its request helper is used

    def tearDown(self) -> None:
        self.server.shutdown()
        self.server.server_close()
        self.app.close()
        self.engine.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_a_request_must_arrive_whole_within_the_time_limit(self) -> None:
        with socket.create_connection(("127.0.0.1", self.port), timeout=0.1) as sock:
            started = time.monotonic()
            closed = False
            # One byte at least every 0.1 s for longer than any limit: only a limit on the whole request cuts it off.
            for byte in b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 1000:
                try:
                    sock.sendall(bytes([byte]))
                except OSError:
                    closed = True
                    break
                if closed_by_peer(sock):
                    closed = True
                    break
                if time.monotonic() - started > PATIENCE:
                    break
            self.assertTrue(closed, "a request trickling in byte by byte was never cut off")
            self.assertLess(time.monotonic() - started, self.REQUEST_SECONDS * 20)

    def test_connections_beyond_the_cap_make_room_for_new_requests(self) -> None:
        # Here no slow client runs out of time during the test: only the cap can make room, and the health
        # checks must be answered long before the slow clients' time would end.
        self.server.guard.request_seconds = 4 * PATIENCE
        with ExitStack() as held:
            idle = [held.enter_context(socket.create_connection(("127.0.0.1", self.port))) for _ in range(3)]
            slow = slow_connections(self.port, self.LIMIT * 3)
            for sock in slow:
                held.callback(sock.close)
            for _ in range(3):
                self.assertEqual(self.engine.request("GET", "/health").status, 200)
            wait_for(lambda: self.server.guard.count() <= self.LIMIT, what="connections within the cap")
            for sock in idle:  # the oldest connections were the ones shut to make room
                sock.settimeout(PATIENCE)
                self.assertTrue(closed_by_peer(sock))


class DisconnectWatchTest(unittest.TestCase):
    """The watch that cancels a render once its client has gone, on a socket pair in this process."""

    def setUp(self) -> None:
        self.cancel = backend_module("quenari_backend.cancel")

    @staticmethod
    def watching() -> bool:
        return any(thread.name == "connection-watch" for thread in threading.enumerate())

    def test_a_client_that_leaves_cancels_and_one_that_sends_more_does_not(self) -> None:
        for what, client_does, cancelled in (("closes its connection", socket.socket.close, True),
                                            ("sends its next request", lambda c: c.sendall(b"GET /"), False)):
            with self.subTest(what):
                server, client = socket.socketpair()
                self.addCleanup(server.close)
                self.addCleanup(client.close)
                token = self.cancel.CancelToken()
                with self.cancel.cancel_when_disconnected(server, token):
                    client_does(client)
                    wait_for(lambda: not self.watching(), what="the watch to end")
                self.assertEqual(token.cancelled, cancelled)

    def test_the_end_of_the_work_ends_the_watch_at_once(self) -> None:
        """An answer never waits for the watch: leaving the block wakes it. Its polls are given no time limit
        here (as on a machine where a polling interval never comes round), so a watch that noticed the end only
        at its next poll would hold the block forever."""

        class PollWithoutLimit:
            def __init__(self) -> None:
                self._poll = select.poll()

            def register(self, *args) -> None:
                self._poll.register(*args)

            def poll(self, timeout=None):
                return self._poll.poll()

        server, client = socket.socketpair()
        self.addCleanup(server.close)
        self.addCleanup(client.close)
        token = self.cancel.CancelToken()
        done = threading.Event()

        def blocks() -> None:
            for _ in range(20):
                with self.cancel.cancel_when_disconnected(server, token):
                    pass
            done.set()

        endless = types.SimpleNamespace(poll=PollWithoutLimit, POLLIN=select.POLLIN, POLLHUP=select.POLLHUP,
                                        POLLERR=select.POLLERR)
        with mock.patch.object(self.cancel, "select", endless):
            threading.Thread(target=blocks, daemon=True).start()
            self.assertTrue(done.wait(PATIENCE), "a watched block ended only when the watch polled")
        self.assertFalse(token.cancelled)
        self.assertFalse(self.watching())

if __name__ == "__main__":
    unittest.main()
