"""Entry of the speech engine: `python3 -m quenari_backend.server --host 127.0.0.1 --port N`.

The host runs this module as __main__ from its launch program, in the data
root's `runtime` folder, with standard output discarded and standard error
logged. The engine listens on 127.0.0.1 only and runs until it is ended
(SIGTERM and SIGINT stop it cleanly; the host may also kill it).
"""

from __future__ import annotations

import argparse
import logging
import signal
import sys
import threading
from http.server import ThreadingHTTPServer

from . import __version__
from .app import build_app
from .connections import CHECK_SECONDS, ConnectionGuard, answer_busy
from .handler import make_handler
from .settings import Settings

log = logging.getLogger("quenari_backend")

LOOPBACK = "127.0.0.1"


class EngineServer(ThreadingHTTPServer):
    """One thread per connection, with the connections bounded and timed by a `ConnectionGuard`."""

    daemon_threads = True
    block_on_close = False
    request_queue_size = 64

    def __init__(self, address, handler, guard: ConnectionGuard | None = None) -> None:
        self.guard = guard or ConnectionGuard()
        self._closed = threading.Event()
        super().__init__(address, handler)
        threading.Thread(target=self._watch_requests, name="request-watch", daemon=True).start()

    def _watch_requests(self) -> None:
        while not self._closed.wait(CHECK_SECONDS):
            self.guard.shut_overdue()

    def process_request(self, request, client_address) -> None:
        if not self.guard.admit(request):
            answer_busy(request)
            self.shutdown_request(request)
            return
        super().process_request(request, client_address)

    def shutdown_request(self, request) -> None:
        self.guard.release(request)
        super().shutdown_request(request)

    def server_close(self) -> None:
        self._closed.set()
        super().server_close()


def parse_args(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="quenari_backend.server", description="Quenari local speech engine")
    parser.add_argument("--host", default=LOOPBACK, help="must be 127.0.0.1 (or localhost)")
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args(argv)
    if args.host not in (LOOPBACK, "localhost"):
        parser.error("the engine listens on 127.0.0.1 only")
    if not 1 <= args.port <= 65535:
        parser.error("--port must be between 1 and 65535")
    return args


def setup_logging() -> None:
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(name)s: %(message)s"))
    root = logging.getLogger()
    root.handlers[:] = [handler]
    root.setLevel(logging.INFO)


def main(argv: list[str] | None = None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    setup_logging()
    settings = Settings.from_env()
    app = build_app(settings, args.port)
    try:
        server = EngineServer((LOOPBACK, args.port), make_handler(app))
    except OSError as error:
        log.error("cannot listen on %s:%d: %s", LOOPBACK, args.port, error)
        app.close()
        return 1
    try:  # only once the port is ours, so a refused second engine never touches the folders
        settings.prepare()
    except OSError as error:
        log.error("cannot prepare the output folder %s: %s", settings.output_root, error)
        app.close()
        server.server_close()
        return 1
    app.audio.prune()
    app.voices.remove_stale_restores()

    def stop(signum, frame) -> None:
        log.info("signal %d: stopping", signum)
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    log.info(
        "Quenari speech engine %s listening on http://%s:%d (output %s, espeak-ng %s)",
        __version__, LOOPBACK, args.port, settings.output_root, settings.espeak or "missing",
    )
    try:
        server.serve_forever(poll_interval=0.25)
    finally:
        app.close()
        server.server_close()
        log.info("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
