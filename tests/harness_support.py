"""Helpers shared by the Python test harnesses."""

from __future__ import annotations

import socket
import time

# How long a test waits for something that happens by itself: generous, for a slow machine
# running other tests beside; a wait whose condition holds ends as soon as it does.
PATIENCE = 60.0


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout: float | None, interval: float, what: str = "condition"):
    """Polls `predicate` until it answers something true and answers that; `timeout` None means PATIENCE."""
    timeout = PATIENCE if timeout is None else timeout
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout:g} s waiting for {what} (last value: {last!r})")


# The download request the interface sends for the Kokoro speech model.
KOKORO_DOWNLOAD = {"model_key": "kokoro", "model_id": "hexgrad/Kokoro-82M",
                   "files": ["config.json", "kokoro-v1_0.pth", "voices/*.pt"],
                   "storage_layout": "huggingFaceHubCache"}


def download_model(port: int, request: dict = KOKORO_DOWNLOAD, timeout: float = PATIENCE) -> None:
    """Downloads one catalogue model into a running engine's model folder and waits for it."""
    import http.client
    import json

    def post(path: str, body) -> dict | list:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=PATIENCE)
        try:
            conn.request("POST", path, json.dumps(body), {"Content-Type": "application/json"})
            response = conn.getresponse()
            payload = response.read()
            assert response.status == 200, (response.status, payload)
            return json.loads(payload)
        finally:
            conn.close()

    post("/v1/model-downloads", request)
    found = wait_for(lambda: [s for s in post("/v1/model-downloads/status", [request]) if s["state"] != "downloading"],
                     timeout, 0.1, f"the download of {request['model_key']}")
    assert found[0]["state"] == "downloaded", found
