"""End to end: the runtime status and the runtime cancel command through the real page bridge.

The app gets a data root with a Python profile and a native runtime record,
fake `nvidia-smi` and `lspci` programs first on PATH, and a runtime manifest
served on loopback by the test.
"""

from __future__ import annotations

import json
import os
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from harness import AppSandbox, DrivenApp

SHA = "a" * 64
SITE = Path("lib/python3.11/site-packages")

STATUS_KEYS = [
    "installed", "hasCpu", "hasCuda", "nvidiaGpuAvailable", "amdGpuAvailable", "amdRocmVariant",
    "rdna2PayloadAvailable", "hasNativeRuntime", "hasNativeTranscription", "hasLegacyRuntime", "hasLegacyCpu",
    "hasLegacyCuda", "hasRemovableLegacyCpu", "hasRemovableLegacyCuda", "nativeBackend", "nativeRuntimeVariant",
    "nativeRuntimeMismatch", "nativeRuntimeVersion", "latestNativeRuntimeVersion", "latestNativeRuntimeSha256",
    "nativeRuntimeUpdateAvailable", "recommended", "runtimeRoot", "manifestUrl", "payloadSizes",
]


def entry(sha: str, size: int | None = None, version: str | None = None) -> dict:
    value: dict = {"url": "https://cdn.example/p.zip", "sha256": sha}
    if size is not None:
        value["bytes"] = size
    if version is not None:
        value["version"] = version
    return value


MANIFEST = {
    "payloads": {"cpu": entry(SHA, 1000), "cuda": entry(SHA, 2000)},
    "native": {"cpu": entry(SHA, 3000), "cuda": entry("B" * 64, 4000, "2.0.0"), "rocm": entry(SHA, 20_000_000)},
}


class ManifestServer:
    """Serves the manifest on 127.0.0.1 and remembers the request headers."""

    def __init__(self) -> None:
        owner = self
        self.headers: list[dict] = []

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                owner.headers.append({k.lower(): v for k, v in self.headers.items()})
                body = json.dumps(MANIFEST).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/quenari-runtime-manifest-v3.json"

    def stop(self) -> None:
        self.server.shutdown()
        self.server.server_close()


def touch(path: Path, text: str = "") -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


class RuntimeStatusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Class cleanups run last first, and also when set-up fails half way.
        cls.manifest = ManifestServer()
        cls.addClassCleanup(cls.manifest.stop)
        cls.sandbox = AppSandbox()
        cls.addClassCleanup(cls.sandbox.cleanup)
        data = cls.sandbox.data_root
        profile = data / "py" / "c"
        touch(profile / "bin" / "python")
        for name in ("fastapi/__init__.py", "uvicorn/__init__.py", "pydantic/__init__.py", "soundfile.py",
                     "numpy/__init__.py", "sentencepiece/__init__.py", "huggingface_hub/__init__.py"):
            touch(profile / SITE / name)
        native = data / "runtime" / "native"
        for name in ("cli", "server", "whisper-cli"):
            touch(native / "packages" / "bbbbbbbbbbbb" / name)
        record = {
            "version": "1.0.0", "backend": "cuda", "variant": None,
            "executable": "packages/bbbbbbbbbbbb/cli", "serverExecutable": "packages/bbbbbbbbbbbb/server",
            "whisperExecutable": "packages/bbbbbbbbbbbb/whisper-cli", "archiveSha256": "b" * 64,
        }
        touch(native / "runtime.json", json.dumps(record, indent=2))

        fakes = cls.sandbox.dir / "fake-bin"
        touch(fakes / "nvidia-smi", '#!/bin/sh\n[ "$1" = "-L" ] && exit 0\nexit 1\n')
        touch(fakes / "lspci", "#!/bin/sh\necho '03:00.0 \"VGA compatible controller\" "
                               "\"Advanced Micro Devices, Inc. [AMD/ATI]\" \"Navi 31 [Radeon RX 7900 XT/7900 XTX]\"'\n")
        for fake in ("nvidia-smi", "lspci"):
            os.chmod(fakes / fake, 0o755)
        cls.sandbox.env["PATH"] = f"{fakes}:{cls.sandbox.env.get('PATH', '')}"
        cls.sandbox.env["QUENARI_RUNTIME_MANIFEST_URL"] = cls.manifest.url
        cls.app = DrivenApp(cls.sandbox)
        cls.addClassCleanup(cls.app.quit)
        cls.app.wait_for_interface()

    def test_status_answers_every_key_in_order(self):
        result = self.app.run_async(
            "const status = await window.__QUENARI_INTERNALS__.invoke('runtime_setup_status', {});"
            "return {keys: Object.keys(status), sizeKeys: Object.keys(status.payloadSizes), status};"
        )
        self.assertTrue(result["ok"], result)
        value = result["value"]
        self.assertEqual(value["keys"], STATUS_KEYS)
        self.assertEqual(value["sizeKeys"], ["cpu", "cuda", "rocm", "rocmRdna2"])
        status = value["status"]
        expected = {
            "installed": True, "hasCpu": True, "hasCuda": False, "nvidiaGpuAvailable": True,
            "amdGpuAvailable": True, "amdRocmVariant": "rocm", "rdna2PayloadAvailable": False,
            "hasNativeRuntime": True, "hasNativeTranscription": True, "nativeBackend": "cuda",
            "nativeRuntimeVariant": None, "nativeRuntimeMismatch": False, "nativeRuntimeVersion": "1.0.0",
            "latestNativeRuntimeVersion": "2.0.0", "latestNativeRuntimeSha256": "B" * 64,
            "nativeRuntimeUpdateAvailable": False, "recommended": "cuda",
            "runtimeRoot": str(self.sandbox.data_root), "manifestUrl": self.manifest.url,
            "payloadSizes": {"cpu": 4000, "cuda": 6000, "rocm": 20_001_000, "rocmRdna2": 0},
        }
        for key, want in expected.items():
            self.assertEqual(status[key], want, key)
        self.assertEqual(self.manifest.headers[-1].get("cache-control"), "no-cache")

    def test_cancel_with_nothing_running_answers_false(self):
        self.assertEqual(self.app.invoke("cancel_runtime_install"), {"ok": True, "value": False})


if __name__ == "__main__":
    unittest.main()
