"""End to end: the real host starts, uses and stops the real speech engine."""

from __future__ import annotations

import os
import signal
import subprocess
import time
import unittest
import wave

from harness import AppSandbox, DrivenApp, ROOT, free_port, wait_for
from harness_support import download_model


def engine_pids(data_root) -> list[int]:
    """Engine processes serving this data root (matched by their working folder)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            cwd = os.readlink(f"/proc/{entry}/cwd")
            cmdline = open(f"/proc/{entry}/cmdline", "rb").read()
        except OSError:
            continue
        # The engine runs the server module; the runtime check after a start only imports it.
        if cwd == str(data_root / "runtime") and b"run_module('quenari_backend.server'" in cmdline:
            pids.append(int(entry))
    return pids


class EngineLifecycleTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = AppSandbox()
        self.addCleanup(self.sandbox.cleanup)
        subprocess.run([str(ROOT / "scripts" / "dev-runtime"), str(self.sandbox.data_root)], check=True,
                       capture_output=True)
        self.app = DrivenApp(self.sandbox)
        self.addCleanup(self.app.quit)
        self.app.wait_for_interface()

    def test_start_speak_stop(self):
        # The development runtime counts as an installed runtime.
        status = self.app.invoke("runtime_setup_status")
        self.assertTrue(status["ok"], status)
        self.assertEqual((status["value"]["installed"], status["value"]["hasCpu"]), (True, True))

        port = free_port()
        started = self.app.invoke("start_backend", {"port": port})
        self.assertEqual(started, {"ok": True, "value": {
            "running": True, "port": port, "base_url": f"http://127.0.0.1:{port}"}})
        self.assertEqual(len(engine_pids(self.sandbox.data_root)), 1)

        download_model(port)
        speech = self.app.invoke("generate_speech", {"request": {"engine": "kokoro", "text": "Testing one two three."}})
        self.assertTrue(speech["ok"], speech)
        with wave.open(speech["value"]["output_path"], "rb") as audio:
            self.assertGreater(audio.getnframes() / audio.getframerate(), 0.5)
        refused = self.app.invoke("generate_speech", {"request": {"engine": "kokoro"}})
        self.assertEqual(refused, {"ok": False,
                                   "error": "invalid args `request` for command `generate_speech`: missing field `text`"})

        self.assertEqual(self.app.invoke("stop_backend"), {"ok": True, "value": None})
        self.assertEqual(engine_pids(self.sandbox.data_root), [])
        self.assertEqual(self.app.invoke("backend_status")["value"]["running"], False)
        log = (self.sandbox.data_root / "logs" / "backend.stderr.log").read_text()
        self.assertIn("--- Quenari backend stderr stream attached ---", log)

    def test_engine_ends_with_the_host(self):
        self.assertTrue(self.app.invoke("start_backend", {"port": free_port()})["ok"])
        engines = engine_pids(self.sandbox.data_root)
        self.assertEqual(len(engines), 1)
        host = int(open(f"/proc/{engines[0]}/stat").read().rsplit(")", 1)[1].split()[1])  # the engine's parent
        os.kill(host, signal.SIGKILL)
        wait_for(lambda: engine_pids(self.sandbox.data_root) == [], what="the engine to end with the host")


if __name__ == "__main__":
    unittest.main()
