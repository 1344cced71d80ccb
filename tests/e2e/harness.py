"""Starts the real Quenari binary under WebKit's WebDriver and drives its main window.

Run under `xvfb-run -a dbus-run-session -- …`. Every app gets its own data
root and runtime folder, so tests never meet another instance.
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import sys

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from harness_support import PATIENCE, free_port, wait_for as _wait_for  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.common.exceptions import TimeoutException, WebDriverException  # noqa: E402
from selenium.webdriver.remote.remote_connection import RemoteConnection  # noqa: E402
from selenium.webdriver.webkitgtk.options import Options  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("QUENARI_BINARY", ROOT / "build" / "quenari"))
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"

# Session creation waits for ever when the app does not answer; never let a test hang.
RemoteConnection.set_timeout(2 * PATIENCE)


def wait_for(predicate, timeout: float | None = None, interval: float = 0.1, what: str = "condition"):
    return _wait_for(predicate, timeout, interval, what)


class AppSandbox:
    """Private folders and environment for one app instance."""

    def __init__(self) -> None:
        self.dir = Path(tempfile.mkdtemp(prefix="quenari-e2e-"))
        self.data_root = self.dir / "data"
        self.runtime_dir = self.dir / "run"
        self.runtime_dir.mkdir(mode=0o700)
        self.env = dict(os.environ)
        self.env.update(
            QUENARI_DATA_ROOT=str(self.data_root),
            XDG_RUNTIME_DIR=str(self.runtime_dir),
            XDG_CONFIG_HOME=str(self.dir / "config"),
            XDG_CACHE_HOME=str(self.dir / "cache"),
            XDG_DATA_HOME=str(self.dir / "share"),
        )

    def run_binary(self, *args: str, timeout: float = PATIENCE, env: dict | None = None) -> subprocess.CompletedProcess:
        return subprocess.run(
            [str(BINARY), *args],
            env=env or self.env,
            capture_output=True,
            text=True,
            timeout=timeout,
        )

    def cleanup(self) -> None:
        end_sandbox_processes(self)
        shutil.rmtree(self.dir, ignore_errors=True)


def end_sandbox_processes(sandbox: AppSandbox, grace: float = 5.0) -> None:
    """Ends every process still running with this sandbox's data root: asked first, then killed.

    When the driver's session breaks, its quit leaves the app running: it keeps the X server's global shortcuts
    grabbed, and every later app then reports them taken instead of reading "Ready"."""
    marker = f"QUENARI_DATA_ROOT={sandbox.data_root}".encode()

    def remaining() -> list[int]:
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    if marker in environ.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                continue
        return found

    for sent in (signal.SIGTERM, signal.SIGKILL):
        for pid in remaining():
            try:
                os.kill(pid, sent)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while remaining() and time.monotonic() < deadline:
            time.sleep(0.1)


class DrivenApp:
    """The app started by WebKitWebDriver with automation allowed."""

    def __init__(self, sandbox: AppSandbox, binary: Path | None = None) -> None:
        self.sandbox = sandbox
        self.port = free_port()
        env = dict(sandbox.env, QUENARI_AUTOMATION="1")
        self.driver_log = open(sandbox.dir / "webdriver.log", "w")
        self.driver_process = subprocess.Popen(
            [DRIVER, f"--port={self.port}"], env=env, stdout=self.driver_log, stderr=subprocess.STDOUT
        )
        wait_for(self._driver_listening, what="WebKitWebDriver to listen")
        options = Options()
        options.binary_location = str(binary or BINARY)
        options.add_argument("--automation")
        options.set_capability("browserName", "quenari")
        self.started = time.monotonic()
        try:
            self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}", options=options)
        except Exception:
            self._stop_driver()
            raise
        self.driver.set_script_timeout(PATIENCE)

    def _driver_listening(self) -> bool:
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def wait_for_interface(self, timeout: float = PATIENCE, first_start: bool = False) -> None:
        """Waits for the studio; unless `first_start`, the first-start welcome is passed as a user would."""
        wait_for(
            lambda: self.driver.execute_script(
                "return document.readyState === 'complete' && !!window.__QUENARI_INTERNALS__"
                " && !!document.querySelector('[data-testid=app-shell]')"
            ),
            timeout=timeout,
            what="the interface to load",
        )
        if not first_start:
            self.pass_welcome()

    def pass_welcome(self) -> None:
        """Marks the feature tour as seen and steps through the welcome slides to "Get Started"."""
        self.driver.execute_script("localStorage.setItem('quenari-feature-tour-seen', 'true');")
        # The welcome renders with the studio frame, or after the set-up screen's install.
        wait_for(lambda: self.driver.execute_script(
            "return !!document.querySelector('.sidebar, .runtime-setup')"), what="the studio or set-up screen")
        # One step per look, until the dialog has gone: a click during a slide's transition may be lost.
        step = (
            "const dialog = document.querySelector('.welcome-dialog');"
            "if (!dialog) return !document.querySelector('.welcome-backdrop');"
            "const start = dialog.querySelector('.welcome-start-button');"
            "const next = [...dialog.querySelectorAll('.welcome-nav')].find(b => b.textContent.includes('Next'));"
            "(start || next).click(); return false;"
        )
        wait_for(lambda: self.driver.execute_script(step), interval=0.3, what="the welcome slides to close")

    def status_line(self):
        return self.driver.execute_script(
            "const el = document.querySelector('[data-testid=status-line]'); return el ? el.textContent : null;")

    def engine_log_tail(self, lines: int = 15) -> str:
        log = self.sandbox.data_root / "logs" / "backend.stderr.log"
        try:
            return "\n".join(log.read_text(errors="replace").splitlines()[-lines:]) or "(empty)"
        except OSError:
            return "(no engine log)"

    def wait_ready(self, timeout: float | None = None, what: str = "Ready") -> None:
        """Waits for the status line to read "Ready" (by default as long as the app waits for its engine, and
        more); a timeout names what it read and the end of the engine's log."""
        timeout = timeout or 2 * PATIENCE
        try:
            wait_for(lambda: self.status_line() == "Ready", timeout=timeout, what=what)
        except AssertionError as error:
            raise AssertionError(f"{error}; the status line read {self.status_line()!r}; "
                                 f"the engine log ends:\n{self.engine_log_tail()}") from None

    def dismiss_native_runtime_offer(self, timeout: float = PATIENCE) -> None:
        """The development runtime has no native runtime, so each start of the studio offers it: "Not Now"."""
        present = "return !!document.querySelector('.native-runtime-dialog')"
        wait_for(lambda: self.driver.execute_script(present), timeout=timeout, what="the native-runtime offer")

        def closed() -> bool:
            # A click during the dialog's opening animation, or on a busy machine, can be lost: click until it closes.
            if not self.driver.execute_script(present):
                return True
            try:
                self.driver.find_element("xpath", "//button[normalize-space()='Not Now']").click()
            except WebDriverException:
                pass
            return not self.driver.execute_script(present)

        wait_for(closed, interval=1.0, what="the native-runtime offer to close")

    def wait_settled(self) -> None:
        """Waits for the page transition and the dialogs' entrances to end, so a picture shows the page as it
        stays (progress bars may animate on for as long as they like)."""
        wait_for(lambda: self.driver.execute_script(
            "return !document.documentElement.matches(':active-view-transition') && !document.getAnimations()"
            ".some(a => a.playState === 'running' && /^quenari-(modal|backdrop)-in$/.test(a.animationName || ''))"),
            what="the transitions to end")

    def run_async(self, body: str, *args):
        """Runs `body` (which may await) in the page; returns {ok, value} or {ok: false, error}."""
        script = (
            "const done = arguments[arguments.length - 1];"
            f"(async (...args) => {{ {body} }})(...Array.from(arguments).slice(0, -1))"
            ".then(value => done({ok: true, value: value === undefined ? null : value}),"
            " error => done({ok: false, error: String(error && error.message ? error.message : error)}));"
        )
        try:
            return self.driver.execute_async_script(script, *args)
        except TimeoutException:
            raise AssertionError(f"timed out after {PATIENCE:g} s waiting for the page to answer "
                                 f"{' '.join(body.split())[:160]!r} with {args!r}") from None

    def invoke(self, command: str, args: dict | None = None):
        return self.run_async(
            "return await window.__QUENARI_INTERNALS__.invoke(args[0], args[1]);", command, args or {}
        )

    def quit(self) -> None:
        try:
            self.driver.quit()
        except Exception:
            pass
        self._stop_driver()
        end_sandbox_processes(self.sandbox)

    def _stop_driver(self) -> None:
        self.driver_process.terminate()
        try:
            self.driver_process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.driver_process.kill()
        self.driver_log.close()


def x_window(title: str) -> dict:
    """Geometry and map state of the app's own X window with this exact title."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    window_id = None
    for line in tree.splitlines():
        line = line.strip()
        # Lines read: 0x200022 "Title": ("quenari" "Quenari")  398x94+761+0  +761+0
        if f'"{title}": ("quenari" "Quenari")' in line:
            window_id = line.split()[0]
            break
    if window_id is None:
        return {}
    out = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True, timeout=10)
    if out.returncode != 0:
        return {}
    info: dict = {"id": window_id}
    for line in out.stdout.splitlines():
        line = line.strip()
        for key, name in (
            ("Absolute upper-left X:", "x"),
            ("Absolute upper-left Y:", "y"),
            ("Width:", "width"),
            ("Height:", "height"),
        ):
            if line.startswith(key):
                info[name] = int(line.split(":")[1])
        if line.startswith("Map State:"):
            info["map_state"] = line.split(":")[1].strip()
    return info


def request_close(window_id: str) -> None:
    """Asks a window to close as a window manager does for its close button: a WM_DELETE_WINDOW message."""
    from Xlib import X, display, protocol

    connection = display.Display()
    try:
        window = connection.create_resource_object("window", int(window_id, 16))
        message = protocol.event.ClientMessage(
            window=window, client_type=connection.intern_atom("WM_PROTOCOLS"),
            data=(32, [connection.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        connection.sync()  # a round trip: the server has taken the message before the connection goes
    finally:
        connection.close()


class TrayHost:
    """A desktop panel that shows tray icons (tray_host.py), on the test's session bus until stopped."""

    def __init__(self) -> None:
        self.process = subprocess.Popen(["/usr/bin/python3", str(Path(__file__).with_name("tray_host.py"))],
                                        stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline().strip()
        if first != "ready":
            self.stop()
            raise AssertionError(f"the tray host did not start (it said {first!r})")

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def x_property(window_id: str, name: str) -> str:
    out = subprocess.run(["xprop", "-id", window_id, name], capture_output=True, text=True, timeout=10)
    return out.stdout.strip()


def screen_size() -> tuple[int, int]:
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, timeout=10).stdout
    width = int(next(l for l in out.splitlines() if "Width:" in l).split(":")[1])
    height = int(next(l for l in out.splitlines() if "Height:" in l).split(":")[1])
    return width, height


def pretty(value) -> str:
    return json.dumps(value, indent=2, sort_keys=True)


def install_dev_runtime(data_root: Path, interpreter: str | None = None) -> None:
    """The development runtime (Debian's Python running the local engine), optionally with another interpreter."""
    subprocess.run([str(ROOT / "scripts" / "dev-runtime"), str(data_root)], check=True, capture_output=True)
    if interpreter is not None:
        python = data_root / "py" / "c" / "bin" / "python"
        python.unlink()
        python.write_text(interpreter)
        python.chmod(0o755)


class DevStudioTestCase(unittest.TestCase):
    """One app per test on the development runtime, with its own data root, at "Ready" with the native-runtime
    offer of start-up closed; cleaned up even when set-up fails."""

    INTERFACE_TIMEOUT = 60.0

    def prepare(self) -> None:
        """Runs before the app starts, with the sandbox and its runtime in place."""

    def wait_started(self) -> None:
        """Waits for start-up to end: by default for the status line's "Ready"."""
        self.app.wait_ready()

    def setUp(self):
        self.sandbox = AppSandbox()
        self.addCleanup(self.sandbox.cleanup)
        install_dev_runtime(self.sandbox.data_root)
        self.prepare()
        self.app = DrivenApp(self.sandbox)
        self.addCleanup(self.app.quit)
        self.app.wait_for_interface(timeout=self.INTERFACE_TIMEOUT)
        self.driver = self.app.driver
        self.wait_started()
        self.app.dismiss_native_runtime_offer()

    def js(self, script: str, *args):
        return self.driver.execute_script(script, *args)

    def text(self, selector: str):
        return self.js("const el = document.querySelector(arguments[0]); return el ? el.textContent : null;", selector)


class DrivenAppTestCase(unittest.TestCase):
    """One app process, driven through WebDriver, for all tests of the class."""

    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when set-up fails half way, so no app outlives its class.
        cls.sandbox = AppSandbox()
        cls.addClassCleanup(cls.sandbox.cleanup)
        cls.app = DrivenApp(cls.sandbox)
        cls.addClassCleanup(cls.app.quit)
        cls.app.wait_for_interface()


def viewable_window(title: str, timeout: float = 20.0) -> str:
    """The id of the app's window with this exact title once it is on screen: the input focus can go only to a
    viewable window (before, X refuses it with BadMatch)."""
    return wait_for(lambda: (window := x_window(title)).get("map_state") == "IsViewable" and window["id"],
                    timeout=timeout, what=f"the window {title!r} to show")


def focus_window(window_id: str, timeout: float = 15.0) -> None:
    """Gives a viewable window the input focus, as Xvfb runs no window manager, and waits until it has it."""
    def focused() -> bool:
        subprocess.run(["xdotool", "windowfocus", window_id], capture_output=True, timeout=10)
        answer = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True, timeout=10).stdout
        return answer.strip().isdigit() and int(answer) == int(window_id, 16)
    wait_for(focused, timeout=timeout, interval=0.2, what=f"the input focus on window {window_id}")


def type_keys(*steps: str) -> None:
    """Sends key presses ("key:ctrl+a") and typed text ("type:/a/path") through the X server, in order."""
    for step in steps:
        kind, _, value = step.partition(":")
        command = ["xdotool", "key", value] if kind == "key" else ["xdotool", "type", "--delay", "5", value]
        subprocess.run(command, check=True, timeout=30)


def answer_dialog(title: str, *steps: str, timeout: float = 90.0) -> None:
    """Answers a dialog of the app as a user would: once it shows, gives it the focus and sends the keys; while the
    dialog stays open after them (a busy machine can lose keys sent while the dialog settles), sends them again."""
    def answered() -> bool:
        window = x_window(title)
        if window.get("map_state") != "IsViewable":
            return True
        try:
            focus_window(window["id"], timeout=10)
        except AssertionError:
            return False
        type_keys(*steps)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if x_window(title).get("map_state") != "IsViewable":
                return True
            time.sleep(0.1)
        return False
    viewable_window(title)
    wait_for(answered, timeout=timeout, interval=0.5, what=f"the {title!r} dialog to take the answer")


def answer_file_dialog(title: str, path) -> None:
    """Answers a native open or save dialog as a user would: types the whole path and presses Enter."""
    answer_dialog(title, *(["key:ctrl+l"] if title == "Open File" else []), "key:ctrl+a", f"type:{path}", "key:Return")
