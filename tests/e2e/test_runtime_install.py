"""End to end: a runtime installed by the real app from the local runtime feed.

The feed is the project's own: the payloads that scripts/runtime_feed.py builds
from this repository (the engine's Python profile and the native programs),
served on loopback. The app starts on a fresh data root, installs through the
page bridge while the page listens to the progress event, and then starts the
engine from the profile it has just installed. The set-up screen does the same
as a user would: Install Runtime, Cancel Download, Retry (which resumes the
download where it stopped), and the studio reaching "Ready".
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import time
import unittest
import urllib.request

from selenium.webdriver.common.by import By

from harness import BINARY, AppSandbox, DrivenApp, ROOT, free_port, install_dev_runtime, wait_for
from test_engine import engine_pids
from test_studio import StudioTestCase

FEED = ROOT / "scripts" / "runtime_feed.py"


def answers(url: str) -> bool:
    try:
        with urllib.request.urlopen(url, timeout=2) as answer:
            return answer.status == 200
    except OSError:
        return False


def start_feed(sandbox: AppSandbox, *serve_args: str) -> tuple[subprocess.Popen, str]:
    """Packages the payloads of this build and serves them; answers the server and the manifest's address."""
    feed = sandbox.dir / "feed"
    subprocess.run([sys.executable, str(FEED), "package", str(feed), str(BINARY.parent)], check=True,
                   capture_output=True)
    port = free_port()
    server = subprocess.Popen([sys.executable, str(FEED), "serve", str(feed), "--port", str(port), *serve_args],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    manifest_url = f"http://127.0.0.1:{port}/quenari-runtime-manifest-v3.json"
    wait_for(lambda: answers(manifest_url), what="the runtime feed")
    return server, manifest_url


class RuntimeInstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Class cleanups run last first, and also when set-up fails half way.
        cls.sandbox = AppSandbox()
        cls.addClassCleanup(cls.sandbox.cleanup)
        cls.feed, cls.manifest_url = start_feed(cls.sandbox)
        cls.addClassCleanup(lambda: (cls.feed.terminate(), cls.feed.wait(timeout=10)))
        cls.sandbox.env["QUENARI_RUNTIME_MANIFEST_URL"] = cls.manifest_url
        cls.app = DrivenApp(cls.sandbox)
        cls.addClassCleanup(cls.app.quit)
        cls.app.wait_for_interface()

    @classmethod
    def tearDownClass(cls):
        cls.app.invoke("stop_backend")

    def test_install_from_the_feed_then_the_engine_runs_from_the_installed_profile(self):
        before = self.app.invoke("runtime_setup_status")
        self.assertTrue(before["ok"], before)
        self.assertFalse(before["value"]["installed"])

        result = self.app.run_async(
            """
            const q = window.__QUENARI_INTERNALS__;
            const events = [];
            const id = await q.listen('quenari://runtime-install-progress', (e) => events.push(e.payload));
            let status = null, error = null;
            try { status = await q.invoke('install_runtime', {selection: 'cpu'}); } catch (e) { error = String(e); }
            // The last progress event may reach the page after the answer.
            const until = Date.now() + 30000;
            while (status && !events.some((e) => e && e.phase === 'complete') && Date.now() < until) {
              await new Promise((r) => setTimeout(r, 20));
            }
            await q.unlisten('quenari://runtime-install-progress', id);
            return {status, error, events};"""
        )
        self.assertTrue(result["ok"], result)
        value = result["value"]
        self.assertIsNone(value["error"], value["error"])
        status = value["status"]
        self.assertTrue(status["installed"])
        self.assertTrue(status["hasCpu"])
        self.assertTrue(status["hasNativeRuntime"])
        self.assertEqual(status["nativeBackend"], "cpu")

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


class RuntimeSetupScreenTest(StudioTestCase):
    """The set-up screen of a fresh data root, used as a user would, against a slowed-down feed."""

    RATE = 60_000  # bytes a second: the two payloads of this build take several seconds

    def setUp(self):
        super().setUp()
        self.requests = self.sandbox.dir / "requests.log"
        self.feed, manifest_url = start_feed(self.sandbox, "--rate", str(self.RATE),
                                             "--request-log", str(self.requests))
        self.sandbox.env["QUENARI_RUNTIME_MANIFEST_URL"] = manifest_url

    def tearDown(self):
        try:
            if self.app:
                self.app.invoke("stop_backend")
        finally:
            super().tearDown()
            self.feed.terminate()
            self.feed.wait(timeout=10)

    def progress(self) -> dict | None:
        return self.app.driver.execute_script(
            "const p = document.querySelector('.runtime-progress');"
            "return p ? {phase: p.dataset.phase, text: p.textContent} : null;")

    def test_install_cancel_resume_then_the_studio_runs_on_the_installed_runtime(self):
        app = self.start()
        wait_for(lambda: self.text(".runtime-setup h1") == "Set up the local runtime",
                 what="the set-up screen")
        # Every phase the host reports, and every phase the progress panel shows, from here on.
        # A phase the host passes quickly (cancelling, verifying a small file) may never be drawn, so it is
        # checked on the events.
        app.driver.execute_script("""
            window.__phases = [];
            window.__hostPhases = [];
            window.__QUENARI_INTERNALS__.listen('quenari://runtime-install-progress',
              (e) => window.__hostPhases.push(e.payload && e.payload.phase));
            new MutationObserver(() => {
              const p = document.querySelector('.runtime-progress');
              if (p && window.__phases[window.__phases.length - 1] !== p.dataset.phase) window.__phases.push(p.dataset.phase);
            }).observe(document.body, {childList: true, subtree: true, attributes: true});""")
        self.assertIn("Recommended", self.text(".runtime-choice.selected"))
        self.screenshot("runtime-setup-idle")

        self.click("Install Runtime")
        wait_for(lambda: (self.progress() or {}).get("phase") == "downloading"
                 and "Downloading CPU runtime" in self.progress()["text"], what="the download")
        time.sleep(1.0)
        self.screenshot("runtime-setup-downloading")
        self.click("Cancel Download")
        wait_for(lambda: self.text(".runtime-note") == "Download cancelled. You can resume it later.",
                 what="the cancelled download")
        self.assertIsNone(self.progress())
        partial = list((self.sandbox.data_root / "cache" / "runtime-downloads").glob("cpu.*.zip"))
        self.assertEqual(len(partial), 1, "the partial download is kept")
        kept = partial[0].stat().st_size
        self.assertGreater(kept, 0)
        self.screenshot("runtime-setup-cancelled")

        self.click("Retry")
        self.wait_status("Ready")
        phases = app.driver.execute_script("return window.__phases")
        for phase in ("downloading", "installing"):
            self.assertIn(phase, phases)
        host_phases = app.driver.execute_script("return window.__hostPhases")
        for phase in ("downloading", "cancelling", "verifying", "installing"):
            self.assertIn(phase, host_phases)
        self.assertLess(host_phases.index("cancelling"), host_phases.index("verifying"))
        fetched = self.requests.read_text().splitlines()
        profile = [line.split() for line in fetched if line.startswith("python-profile.zip")]
        self.assertEqual(profile[0][1:3], ["-", "200"], fetched)
        self.assertEqual(profile[1][1:3], [f"bytes={kept}-", "206"], "the retry resumes where the download stopped")

        pids = engine_pids(self.sandbox.data_root)
        self.assertEqual(len(pids), 1)
        cmdline = open(f"/proc/{pids[0]}/cmdline", "rb").read().decode()
        self.assertIn(str(self.sandbox.data_root / "py" / "c" / "lib"), cmdline,
                      "the engine runs on the profile just installed")
        self.assertFalse((self.sandbox.data_root / "py" / "c" / "bin" / "python").is_symlink())
        self.assertIsNone(self.text(".runtime-setup"))
        self.screenshot("runtime-setup-installed-studio")
        self.assert_animations_end()


class InterruptedSwapStartTest(StudioTestCase):
    """A start after a swap of the Python profile was cut short between its two renames (a kill -9, a power
    cut): the complete profile waits under py/c.previous, an extraction stage is left half written, and the app
    is offline."""

    def test_the_profile_left_aside_is_put_back_and_the_studio_runs_on_it(self):
        data = self.sandbox.data_root
        install_dev_runtime(data)
        (data / "py" / "c").rename(data / "py" / "c.previous")
        # The same kill during the extraction before it left a half-written stage, which no install uses now.
        stale = data / "cache" / "runtime-extract" / "cpu" / "python" / "envs" / "common-cpu" / "lib"
        stale.mkdir(parents=True)
        (stale / "half.py").write_bytes(b"x" * 1000)
        partial = data / "cache" / "runtime-downloads" / ("cpu." + "a" * 64 + ".zip")
        partial.parent.mkdir(parents=True)
        partial.write_bytes(b"PK partial download")
        self.sandbox.env["QUENARI_RUNTIME_MANIFEST_URL"] = f"http://127.0.0.1:{free_port()}/nothing-listens.json"
        self.start()
        self.wait_status("Ready", timeout=90)
        self.assertIsNone(self.text(".runtime-setup"), "no set-up screen: the runtime is installed")
        self.assertTrue((data / "py" / "c" / "bin" / "python").exists())
        self.assertFalse((data / "py" / "c.previous").exists())
        pids = engine_pids(data)
        self.assertEqual(len(pids), 1)
        cmdline = open(f"/proc/{pids[0]}/cmdline", "rb").read().decode()
        self.assertIn(str(data / "py" / "c" / "lib"), cmdline, "the engine runs on the restored profile")
        wait_for(lambda: not list((data / "cache").glob("runtime-extract*")), what="the abandoned stage to be removed")
        self.assertEqual(partial.read_bytes(), b"PK partial download", "a partial download is kept for its resume")


class CompatibilityRestoreTest(StudioTestCase):
    """A compatibility runtime restored from the settings' Runtime tab, as a user would, from the local feed,
    which publishes the compatibility manifest beside the runtime manifest."""

    def setUp(self):
        super().setUp()
        self.feed, manifest_url = start_feed(self.sandbox)
        self.addCleanup(lambda: (self.feed.terminate(), self.feed.wait(timeout=10)))
        self.sandbox.env["QUENARI_RUNTIME_MANIFEST_URL"] = manifest_url

    def open_runtime_tab(self) -> None:
        self.click_when_ready(By.CSS_SELECTOR, "[data-tour=settings]")
        wait_for(lambda: self.text(".settings-dialog") is not None, what="the settings dialog")
        self.click("Runtime")
        wait_for(lambda: self.text(".settings-runtime-tab .runtime-settings-card h3") == "Installed Runtime",
                 what="the runtime settings panel")

    def compatibility_row(self, label: str) -> str | None:
        return self.app.driver.execute_script(
            "const row = [...document.querySelectorAll('.runtime-settings-row')]"
            ".find(r => r.querySelector('.runtime-settings-name')?.textContent.startsWith(arguments[0]));"
            "return row ? row.textContent : null;", label)

    def test_restore_from_the_runtime_tab_installs_it_and_the_studio_runs_on_it(self):
        data = self.sandbox.data_root
        install_dev_runtime(data)
        app = self.start()
        self.wait_status("Ready", timeout=60)
        self.dismiss_native_runtime_offer()
        self.open_runtime_tab()
        self.assertIn("Not installed", self.compatibility_row("Compatibility CPU"))
        app.driver.execute_script("window.__beforeRestore = true;")
        self.click_when_ready(By.XPATH, "//div[contains(@class,'runtime-settings-row')][.//span[starts-with("
                                        "normalize-space(), 'Compatibility CPU')]]//button[normalize-space()='Restore']")
        # Restored, the engine is stopped and the window reloads onto the new runtime.
        try:
            wait_for(lambda: app.driver.execute_script("return window.__beforeRestore === undefined"), timeout=90,
                     what="the window to reload after the restore")
        except AssertionError as error:
            raise AssertionError(f"{error}; the Runtime tab shows {self.text('.settings-runtime-tab')!r}") from None
        self.wait_status("Ready", timeout=90)
        self.assertTrue((data / "py" / "c.legacy" / "lib").is_dir())
        self.assertFalse((data / "py" / "c.legacy.previous").exists())
        self.assertEqual(list((data / "cache" / "runtime-extract").iterdir()), [], "the stage is cleared")
        status = app.invoke("runtime_setup_status")
        self.assertTrue(status["ok"], status)
        self.assertTrue(status["value"]["hasLegacyCpu"])
        self.assertTrue(status["value"]["hasRemovableLegacyCpu"])
        pids = engine_pids(data)
        self.assertEqual(len(pids), 1)
        cmdline = open(f"/proc/{pids[0]}/cmdline", "rb").read().decode()
        self.assertIn(str(data / "py" / "c.legacy" / "lib"), cmdline, "the engine prefers the compatibility runtime")

        self.dismiss_native_runtime_offer()
        self.open_runtime_tab()
        row = self.compatibility_row("Compatibility CPU")
        self.assertIn("Installed", row)
        self.assertIn("Remove", row)
        self.screenshot("settings-runtime-compatibility-restored")


if __name__ == "__main__":
    unittest.main()
