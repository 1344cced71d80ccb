"""End to end: a runtime installed by the real app from the local runtime feed.

The feed is the project's own: the payloads that scripts/runtime_feed.py builds
from this repository (the engine's Python profile and the native programs),
served on loopback. The app starts on a fresh data root, installs through the
page bridge while the page listens to the progress event, and then starts the
engine from the profile it has just installed.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import time
import unittest
import urllib.request

from harness import BINARY, AppSandbox, DrivenApp, ROOT, free_port, wait_for
from test_engine import engine_pids

FEED = ROOT / "scripts" / "runtime_feed.py"


def answers(url: str) -> bool:
    try:
        with urllib.request.urlopen(url, timeout=2) as answer:
            return answer.status == 200
    except OSError:
        return False


class RuntimeInstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sandbox = AppSandbox()
        feed = cls.sandbox.dir / "feed"
        subprocess.run([sys.executable, str(FEED), "package", str(feed), str(BINARY.parent)], check=True,
                       capture_output=True)
        port = free_port()
        cls.feed = subprocess.Popen([sys.executable, str(FEED), "serve", str(feed), "--port", str(port)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.manifest_url = f"http://127.0.0.1:{port}/quenari-runtime-manifest-v3.json"
        wait_for(lambda: answers(cls.manifest_url), what="the runtime feed")
        cls.sandbox.env["QUENARI_RUNTIME_MANIFEST_URL"] = cls.manifest_url
        cls.app = DrivenApp(cls.sandbox)
        cls.app.wait_for_interface()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.app.invoke("stop_backend")
        finally:
            cls.app.quit()
            cls.feed.terminate()
            cls.feed.wait(timeout=10)
            cls.sandbox.cleanup()

    def test_install_from_the_feed_then_the_engine_runs_from_the_installed_profile(self):
        before = self.app.invoke("runtime_setup_status")
        self.assertTrue(before["ok"], before)
        self.assertFalse(before["value"]["installed"])

        started = time.monotonic()
        result = self.app.run_async(
            """
            const q = window.__QUENARI_INTERNALS__;
            const events = [];
            const id = await q.listen('quenari://runtime-install-progress', (e) => events.push(e.payload));
            let status = null, error = null;
            try { status = await q.invoke('install_runtime', {selection: 'cpu'}); } catch (e) { error = String(e); }
            await new Promise((r) => setTimeout(r, 200));
            await q.unlisten('quenari://runtime-install-progress', id);
            return {status, error, events};"""
        )
        elapsed = time.monotonic() - started
        self.assertTrue(result["ok"], result)
        value = result["value"]
        self.assertIsNone(value["error"], value["error"])
        status = value["status"]
        self.assertTrue(status["installed"])
        self.assertTrue(status["hasCpu"])
        self.assertTrue(status["hasNativeRuntime"])
        self.assertEqual(status["nativeBackend"], "cpu")
        self.assertLess(elapsed, 10.0, "a whole install from the local feed")

        events = value["events"]
        phases = [e["phase"] for e in events]
        for phase in ("downloading", "verifying", "installing", "complete"):
            self.assertIn(phase, phases)
        self.assertEqual(events[0], {"phase": "downloading", "label": "Preparing runtime download...",
                                     "progress": 0, "payload": None})
        self.assertEqual(events[-1], {"phase": "complete", "label": "Runtime installed.", "progress": 100,
                                      "payload": None})
        # (Key order is the host's, checked by its unit tests; WebDriver's answer does not keep it.)
        for event in events:
            self.assertEqual(set(event), {"phase", "label", "progress", "payload"}, event)
        self.assertIn("Installed native CPU runtime.", [e["label"] for e in events])

        data = self.sandbox.data_root
        record = json.loads((data / "runtime" / "native" / "runtime.json").read_text())
        probe = subprocess.run([str(data / "runtime" / "native" / record["executable"]), "--list-devices"],
                               capture_output=True, text=True, timeout=20)
        self.assertTrue(probe.stdout.startswith("CPU: "), probe.stdout)
        self.assertTrue(os.access(data / "py" / "c" / "bin" / "python", os.X_OK))
        self.assertFalse((data / "py" / "c" / "bin" / "python").is_symlink())

        backend = self.app.invoke("start_backend")
        self.assertTrue(backend["ok"], backend)
        base = backend["value"]["base_url"]
        with urllib.request.urlopen(base + "/health", timeout=10) as answer:
            self.assertEqual(answer.status, 200)
        pids = engine_pids(data)
        self.assertEqual(len(pids), 1)
        cmdline = open(f"/proc/{pids[0]}/cmdline", "rb").read().decode()
        self.assertIn(str(data / "py" / "c" / "lib"), cmdline, "the engine runs on the installed profile")

        # A repeated install is accepted and changes nothing that works.
        again = self.app.invoke("install_runtime", {"selection": "native-cpu"})
        self.assertTrue(again["ok"], again)
        self.assertEqual(self.app.invoke("cancel_runtime_install"), {"ok": True, "value": False})


if __name__ == "__main__":
    unittest.main()
