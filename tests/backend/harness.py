"""Starts the real speech engine the way the host does, with a private data root.

The host runs `/usr/bin/python3 -c <launch program>` in `<data root>/runtime`
with the QUENARI_* folder variables set, standard output discarded and
standard error captured; `Engine` does the same and talks to it over HTTP.
"""

from __future__ import annotations

import http.client
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from tests.harness_support import PATIENCE, free_port, wait_for as _wait_for

ROOT = Path(__file__).resolve().parents[2]
BACKEND = ROOT / "resources" / "backend"
PYTHON = "/usr/bin/python3"
REAL_ESPEAK = shutil.which("espeak-ng") or "/usr/bin/espeak-ng"


def backend_module(name: str):
    """Imports a module of the engine package into the test process (for pure functions and tables)."""
    import importlib
    import sys

    if str(BACKEND) not in sys.path:
        sys.path.insert(0, str(BACKEND))
    return importlib.import_module(name)


def launch_program(port: int) -> str:
    paths = json.dumps([str(BACKEND)])
    return (
        f"import runpy, sys; sys.path[:0] = {paths}; "
        f"sys.argv = ['quenari_backend.server', '--host', '127.0.0.1', '--port', '{port}']; "
        "runpy.run_module('quenari_backend.server', run_name='__main__', alter_sys=True)"
    )


def wait_for(predicate, timeout: float | None = None, interval: float = 0.02, what: str = "condition"):
    return _wait_for(predicate, timeout, interval, what)


def hub_request(key: str, model_id: str, files: list[str], **more) -> dict:
    """A download request as the interface builds it from its model catalogue."""
    return {"model_key": key, "model_id": model_id, "files": files, "storage_layout": "huggingFaceHubCache", **more}


MODELS = {
    "kokoro": hub_request("kokoro", "hexgrad/Kokoro-82M", ["config.json", "kokoro-v1_0.pth", "voices/*.pt"]),
    "supertonic": hub_request("supertonic", "Supertone/supertonic-3", ["config.json", "onnx/tts.json"]),
    "chatterbox": hub_request("chatterbox", "ResembleAI/chatterbox", ["t3_cfg.safetensors", "conds.pt"]),
    "qwen3_tts": hub_request("qwen3_tts", "Qwen/Qwen3-TTS-12Hz-1.7B-Base", ["config.json", "model.safetensors"]),
    "whisper_base": hub_request("whisper_base", "openai/whisper-base", ["config.json", "model.safetensors"]),
}


class Reply:
    def __init__(self, status: int, headers: http.client.HTTPMessage, body: bytes) -> None:
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body)

    def __repr__(self) -> str:
        return f"Reply({self.status}, {self.body[:200]!r})"


class Engine:
    """One engine process with its own data root (removed by stop())."""

    def __init__(self, args: list[str] | None = None, env: dict[str, str] | None = None,
                 port: int | None = None) -> None:
        self.dir = Path(tempfile.mkdtemp(prefix="quenari-engine-"))
        self.data_root = self.dir / "data"
        self.runtime = self.data_root / "runtime"
        self.runtime.mkdir(parents=True)
        self.port = port or free_port()
        self.stderr_path = self.dir / "backend.stderr.log"
        self.env = dict(os.environ)
        for name in list(self.env):
            if name.startswith("QUENARI_"):
                del self.env[name]
        self.env.update(
            QUENARI_DATA_ROOT=str(self.data_root),
            QUENARI_OUTPUT_ROOT=str(self.runtime),
            QUENARI_MODEL_STORAGE_ROOT=str(self.data_root / "models"),
            QUENARI_VOICE_STORAGE_ROOT=str(self.data_root / "voices"),
            QUENARI_CACHE_ROOT=str(self.data_root / "cache"),
            QUENARI_LOG_DIR=str(self.data_root / "logs"),
            PYTHONUNBUFFERED="1",
            PYTHONUTF8="1",
        )
        self.env.update(env or {})
        self.args = args or [PYTHON, "-c", launch_program(self.port)]
        self.process: subprocess.Popen | None = None
        self.ready_seconds: float | None = None

    def start(self, wait: bool = True) -> "Engine":
        self._stderr = open(self.stderr_path, "wb")
        started = time.monotonic()
        self.process = subprocess.Popen(
            self.args, cwd=self.runtime, env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._stderr,
        )
        if wait:
            wait_for(self._answers_health, what="engine health")
            self.ready_seconds = time.monotonic() - started
        return self

    def _answers_health(self) -> bool:
        if self.process.poll() is not None:
            raise AssertionError(f"engine exited with {self.process.returncode}: {self.stderr()}")
        try:
            return self.request("GET", "/health").status == 200
        except OSError:
            return False

    def stop(self) -> int | None:
        code = None
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                code = self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        elif self.process:
            code = self.process.returncode
        if getattr(self, "_stderr", None):
            self._stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        return code

    def stderr(self) -> str:
        return self.stderr_path.read_text("utf-8", "replace") if self.stderr_path.exists() else ""

    def request(self, method: str, path: str, body=None, headers: dict[str, str] | None = None,
                host: str | tuple[str, ...] | None = None, timeout: float = PATIENCE) -> Reply:
        """One request on a fresh connection. `host=""` sends no Host header at all, a tuple one per item.
        No answer within `timeout` seconds raises TimeoutError naming the request."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            data = body if body is None or isinstance(body, bytes) else json.dumps(body).encode()
            conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for value in host if isinstance(host, tuple) else (host,) if host != "" else ():
                conn.putheader("Host", value or f"127.0.0.1:{self.port}")
            all_headers = {"x-quenari-client": "quenari-windows"}
            if data is not None:
                all_headers["Content-Type"] = "application/json"
            all_headers.update(headers or {})
            for name, value in all_headers.items():
                conn.putheader(name, value)
            if not any(name.lower() == "content-length" for name in all_headers):
                conn.putheader("Content-Length", str(len(data or b"")))
            conn.endheaders(data)
            response = conn.getresponse()
            return Reply(response.status, response.headers, response.read())
        except TimeoutError as error:
            raise TimeoutError(f"no answer to {method} {path} within {timeout:g} s") from error
        finally:
            conn.close()

    def download(self, *keys: str, timeout: float = PATIENCE) -> list[dict]:
        """Downloads catalogue models (all at once) and waits until they are downloaded."""
        requests = [MODELS[key] for key in keys]
        for request in requests:
            reply = self.request("POST", "/v1/model-downloads", request)
            assert reply.status == 200, reply

        def statuses():
            found = self.request("POST", "/v1/model-downloads/status", requests).json()
            return found if all(status["state"] != "downloading" for status in found) else None

        found = wait_for(statuses, timeout=timeout, interval=0.05, what=f"downloads of {', '.join(keys)}")
        assert all(status["state"] == "downloaded" for status in found), found
        return found

    def speak(self, **request) -> dict:
        reply = self.request("POST", "/v1/tts", request)
        assert reply.status == 200, reply
        return reply.json()

    def job(self, job_id: str) -> dict:
        reply = self.request("GET", f"/v1/tts/jobs/{job_id}")
        assert reply.status == 200, reply
        return reply.json()

    def wait_job(self, job_id: str, timeout: float = PATIENCE, seen: list | None = None) -> dict:
        """Polls a job until it ends; every status polled is appended to `seen`."""
        def finished():
            status = self.job(job_id)
            if seen is not None:
                seen.append(status)
            return status if status["state"] in ("completed", "failed", "cancelled") else None

        return wait_for(finished, timeout=timeout, interval=0.02, what=f"job {job_id}")


def child_pids(parent: int, marker: str, descendants: bool = False) -> list[int]:
    """Live child processes of `parent` (or, with `descendants`, their children too, and so on) whose command
    line holds `marker`."""
    processes: dict[int, tuple[int, str]] = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            ppid = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            command = (entry / "cmdline").read_bytes().decode("utf-8", "replace")
        except (OSError, IndexError, ValueError):
            continue
        processes[int(entry.name)] = (ppid, command)
    family, found = {parent}, []
    while True:
        below = {pid for pid, (ppid, _command) in processes.items() if ppid in family} - family
        if not below:
            break
        family |= below
        found += [pid for pid in below if marker in processes[pid][1] and process_alive(pid)]
        if not descendants:
            break
    return sorted(found)


def process_alive(pid: int) -> bool:
    """True while the process exists and is not a zombie."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state != "Z"


class EngineTestCase(unittest.TestCase):
    """One real engine for all tests of the class, with the models it names downloaded."""

    models: tuple[str, ...] = ()

    @classmethod
    def setUpClass(cls) -> None:
        cls.engine = Engine().start()
        if cls.models:
            cls.engine.download(*cls.models)

    @classmethod
    def tearDownClass(cls) -> None:
        cls.engine.stop()
