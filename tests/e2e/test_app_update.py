"""End to end: the app's own update, from a local update feed to the installer.

The feed is the one scripts/update_feed.py writes, signed with the build's
local update key (the key pair the build made under build/update-key, whose
public half the build trusts); the package is a stand-in installer that notes
how it was started. After start-up the app checks silently, shows the update
dialog, and Install downloads, verifies, starts the installer and exits with 0.

The package that scripts/update_feed.py builds from this build is run as the
app starts it, against a copy of the app in a temporary folder: it waits for
the running copy to end, replaces it and starts it again.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import unittest
from pathlib import Path

from selenium.webdriver.common.by import By

from harness import BINARY, PATIENCE, ROOT, AppSandbox, free_port, install_dev_runtime, wait_for
from test_runtime_install import answers
from test_studio import StudioTestCase

FEED = ROOT / "scripts" / "runtime_feed.py"
UPDATE_FEED = ROOT / "scripts" / "update_feed.py"
KEYS = BINARY.parent / "update-key"


@unittest.skipUnless((KEYS / "quenari-update.key").is_file(), "this build trusts a key other than the local feed's")
class AppUpdateTest(StudioTestCase):
    def setUp(self):
        super().setUp()
        self.marker = self.sandbox.dir / "installer-ran"
        self.feed = None

    def publish(self, *serve_args: str, padding: int = 0, tamper: bool = False) -> None:
        """Signs the stand-in installer into a feed announcing 9.9.9 and serves it."""
        installer = self.sandbox.dir / "installer.sh"
        installer.write_text(f'#!/bin/sh\necho "$*" > "{self.marker}.tmp"\nmv "{self.marker}.tmp" "{self.marker}"\nexit 0\n'
                             + "#" * padding + "\n")
        feed = self.sandbox.dir / "feed"
        subprocess.run([sys.executable, str(UPDATE_FEED), "package", str(feed), str(BINARY.parent), "--version", "9.9.9",
                        "--notes", "Faster start-up.\nA new voice for long documents.", "--installer", str(installer),
                        "--key", str(KEYS)], check=True, capture_output=True)
        if tamper:
            package = next((feed / "quenari-updates").glob("*.run"))
            package.write_bytes(package.read_bytes() + b"echo changed after signing\n")
        port = free_port()
        self.feed = subprocess.Popen([sys.executable, str(FEED), "serve", str(feed), "--port", str(port), *serve_args],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        url = f"http://127.0.0.1:{port}/quenari-updates/latest.json"
        wait_for(lambda: answers(url), what="the update feed")
        self.sandbox.env["QUENARI_UPDATE_FEED_URL"] = url

    def tearDown(self):
        super().tearDown()
        if self.feed:
            self.feed.terminate()
            self.feed.wait(timeout=10)

    def test_a_package_that_does_not_verify_is_refused_and_nothing_runs(self):
        self.publish("--rate", "400000", padding=2_000_000, tamper=True)
        install_dev_runtime(self.sandbox.data_root)
        app = self.start()
        self.wait_status("Ready")
        self.dismiss_native_runtime_offer()
        wait_for(lambda: self.text(".app-update-dialog h2") == "Quenari 9.9.9 is available",
                 what="the update dialog")
        self.click("Install Update")
        wait_for(lambda: "Downloading update..." in (self.text(".app-update-dialog .runtime-progress") or ""),
                 what="the download")
        self.assertIsNotNone(app.driver.find_element(By.XPATH, "//button[normalize-space()='Cancel Download']"))
        self.screenshot("app-update-downloading")
        wait_for(lambda: self.text(".app-update-dialog .error-notice") is not None, what="the refusal")
        self.assertIn("The update package signature does not verify", self.text(".app-update-dialog .error-notice"))
        self.assertEqual(self.text("[data-testid=status-line]"),
                         "The update package signature does not verify: the package is not the one that was signed.")
        self.screenshot("app-update-refused")
        self.assertFalse(self.marker.exists(), "nothing was run")
        self.assertEqual(app.invoke("cancel_app_update"), {"ok": True, "value": False})
        self.assert_animations_end()

    def test_the_dialog_after_start_up_installs_the_update_and_the_app_exits(self):
        self.publish()
        install_dev_runtime(self.sandbox.data_root)
        self.start(self.exit_recording_wrapper())
        self.wait_status("Ready")
        # The development runtime has no native runtime: that offer comes first, the update after it.
        wait_for(lambda: self.text(".native-runtime-dialog h2") == "Install Native Runtime",
                 what="the native-runtime dialog")
        self.screenshot("native-runtime-dialog")
        self.dismiss_native_runtime_offer()
        wait_for(lambda: self.text(".app-update-dialog h2") == "Quenari 9.9.9 is available",
                 what="the update dialog")
        self.assertIn("You have 2.7.5 · published ", self.text(".app-update-dialog .modal-heading p"))
        self.assertEqual(self.text(".app-update-notes"), "Faster start-up.\nA new voice for long documents.")
        self.screenshot("app-update-dialog")
        self.assert_animations_end()
        app_pid = int((self.sandbox.dir / "app.pid").read_text())

        self.click("Install Update")
        wait_for(self.marker.exists, what="the installer to run")
        self.assertEqual(self.marker.read_text().strip(),
                         f"--passive --restart --app {BINARY.resolve()} --pid {app_pid}")
        exit_file = self.sandbox.dir / "app.exit"
        wait_for(exit_file.exists, what="the app to exit")
        self.assertEqual(exit_file.read_text().strip(), "0")


def processes_of(program: Path) -> list[int]:
    """Process ids of the processes running `program`."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(program):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def sleeps_started_by(parent: int) -> set[int]:
    """Process ids of the `sleep` programs that process `parent` is running now."""
    found = set()
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            # "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses.
            name, fields = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
            if name == "sleep" and int(fields[1]) == parent:
                found.add(int(entry.name))
    return found


class UpdatePackageTest(unittest.TestCase):
    """The installer of the real update package, started the way the app starts it."""

    def setUp(self):
        self.sandbox = AppSandbox()
        self.addCleanup(self.sandbox.cleanup)
        self.app = self.sandbox.dir / "installed" / "quenari"
        self.app.parent.mkdir()
        shutil.copy2(BINARY, self.app)
        with self.app.open("ab") as program:
            program.write(b"\n# the build this update replaces\n")
        feed = self.sandbox.dir / "feed"
        keys = self.sandbox.dir / "keys"
        subprocess.run([sys.executable, str(UPDATE_FEED), "keygen", str(keys)], check=True, capture_output=True)
        subprocess.run([sys.executable, str(UPDATE_FEED), "package", str(feed), str(BINARY.parent), "--version", "9.9.9",
                        "--key", str(keys)], check=True, capture_output=True)
        self.package = next((feed / "quenari-updates").glob("*.run"))

    def stop_all(self, program: Path) -> None:
        for pid in processes_of(program):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_for(lambda: not processes_of(program), what="the copies of the app to end")

    def test_the_installer_waits_for_the_app_replaces_it_and_starts_it_again(self):
        self.addCleanup(self.stop_all, self.app)
        running = subprocess.Popen([str(self.app)], env=self.sandbox.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        before = self.app.stat()
        installer = subprocess.Popen([str(self.package), "--passive", "--restart", "--app", str(self.app),
                                      "--pid", str(running.pid)],
                                     env=self.sandbox.env, start_new_session=True, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        # The installer waits in pauses of its own: two of them seen means it has looked at the app at least
        # twice and found it still running.
        pauses: set[int] = set()

        def paused_twice() -> bool:
            pauses.update(sleeps_started_by(installer.pid))
            return len(pauses) >= 2

        wait_for(paused_twice, interval=0.02, what="the installer to pause twice while the app runs")
        self.assertIsNone(installer.poll(), "the installer waits while the app runs")
        self.assertEqual(self.app.stat().st_ino, before.st_ino, "the running app is left alone")
        self.assertEqual(processes_of(self.app), [running.pid])

        running.terminate()
        running.wait(timeout=PATIENCE)
        out, err = installer.communicate(timeout=60)
        self.assertEqual(installer.returncode, 0, err.decode(errors="replace"))
        self.assertEqual(self.app.read_bytes(), BINARY.read_bytes(), "the program of the update replaced the copy")
        self.assertEqual(self.app.stat().st_mode & 0o777, 0o755)
        self.assertEqual(sorted(p.name for p in self.app.parent.iterdir()), ["quenari"], "nothing is left beside it")
        restarted = wait_for(lambda: [pid for pid in processes_of(self.app) if pid != running.pid],
                             what="the updated app to start")
        self.assertEqual(len(restarted), 1)
        # It starts as the app does: its own instance, with the environment it was updated from.
        environ = Path(f"/proc/{restarted[0]}/environ").read_bytes().split(b"\0")
        self.assertIn(f"QUENARI_DATA_ROOT={self.sandbox.data_root}".encode(), environ)
        self.assertFalse(self.package.exists(), "the package removes itself once it has run")

    def test_the_installer_replaces_nothing_while_the_process_it_was_given_is_still_quenari(self):
        self.addCleanup(self.stop_all, self.app)
        running = subprocess.Popen([str(self.app)], env=self.sandbox.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        wait_for(lambda: processes_of(self.app) == [running.pid], what="the copy of the app to run")
        before = self.app.read_bytes()
        package = self.sandbox.dir / "updates" / self.package.name
        package.parent.mkdir()
        shutil.copy2(self.package, package)
        installer = subprocess.run([str(package), "--passive", "--restart", "--app", str(self.app),
                                    "--pid", str(running.pid), "--wait-seconds", "1"],
                                   env=self.sandbox.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(installer.returncode, 1, installer.stderr)
        self.assertIn(f"Quenari (process {running.pid}) is still running", installer.stderr)
        self.assertEqual(self.app.read_bytes(), before, "the running app is not replaced")
        self.assertEqual(processes_of(self.app), [running.pid], "and not started a second time")
        self.assertFalse(package.exists(), "the package removes itself also when it installs nothing")

        # A process id that now belongs to another program is not Quenari: the update goes ahead at once.
        other = subprocess.Popen(["sleep", "60"])
        self.addCleanup(other.wait, 10)
        self.addCleanup(other.kill)
        running.kill()
        running.wait(timeout=10)
        shutil.copy2(self.package, package)
        installer = subprocess.run([str(package), "--passive", "--app", str(self.app), "--pid", str(other.pid)],
                                   env=self.sandbox.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(installer.returncode, 0, installer.stderr)
        self.assertEqual(self.app.read_bytes(), BINARY.read_bytes())
        self.assertIsNone(other.poll(), "the other program was left alone")


if __name__ == "__main__":
    unittest.main()
