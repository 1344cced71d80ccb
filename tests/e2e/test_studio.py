"""End to end: the studio in the real app — start-up with the real engine through the
development runtime profile, the frame, a failed engine start, the set-up screen, the
script import in WebKitGTK, and Quit from the tray."""

from __future__ import annotations

import http.server
import os
import subprocess
import threading
import time
import unittest
from pathlib import Path

import dbus
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import (BINARY, ROOT, AppSandbox, DrivenApp, TrayHost, focus_window, install_dev_runtime,
                     request_close, type_keys, wait_for, x_window)
from test_engine import engine_pids

SCREENSHOTS = Path(os.environ.get("QUENARI_E2E_SCREENSHOTS", ROOT / "build" / "e2e-screenshots"))
MAIN_TITLE = "Quenari - Zazud Arori DI"
TRAY_MENU_PATH = "/org/ayatana/NotificationItem/quenari_tray/Menu"

# Interpreters for the runtime profile: Debian's once the test opens a gate (so the
# start-up phases can be watched from their beginning), and one that cannot run the engine.
def gated_python(gate: Path) -> str:
    return f'#!/bin/sh\nwhile [ ! -e "{gate}" ]; do sleep 0.1; done\nexec /usr/bin/python3 "$@"\n'


BROKEN_ENGINE_MESSAGE = "this interpreter cannot run the Quenari engine"
BROKEN_PYTHON = f"#!/bin/sh\necho '{BROKEN_ENGINE_MESSAGE}' >&2\nexit 3\n"


def make_pdf(pages: list[list[str]]) -> bytes:
    """A small PDF whose pages hold the given lines (Helvetica); an empty page has no text."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>"]
    page_ids = [4 + 2 * index for index in range(len(pages))]
    objects.append(f"<< /Type /Pages /Kids [{' '.join(f'{i} 0 R' for i in page_ids)}] /Count {len(pages)} >>")
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for index, lines in enumerate(pages):
        stream = "\n".join(f"BT /F1 14 Tf 72 {720 - 20 * row} Td ({line}) Tj ET" for row, line in enumerate(lines))
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       f"/Resources << /Font << /F1 3 0 R >> >> /Contents {page_ids[index] + 1} 0 R >>")
        objects.append(f"<< /Length {len(stream)} >>\nstream\n{stream}\nendstream")
    text, offsets = "%PDF-1.4\n", []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(text))
        text += f"{number} 0 obj\n{body}\nendobj\n"
    xref = len(text)
    text += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010d} 00000 n \n" for o in offsets)
    text += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
    return text.encode()


# Whether an element keeps its place over a few frames (a sidebar group sliding open moves the items below it).
STANDS_STILL = """
const [element, done] = arguments;
const frames = (count) => new Promise((resolve) => {
  const step = () => (count-- > 0 ? requestAnimationFrame(step) : resolve());
  step();
});
const box = () => JSON.stringify(element.getBoundingClientRect());
(async () => {
  await frames(2);
  const first = box();
  await frames(2);
  const second = box();
  await frames(2);
  done(first === second && second === box());
})();"""


def click_tray_item(app_pid: int, label: str) -> None:
    """Clicks a tray menu item as a tray host does: a dbusmenu "clicked" event on the app's exported menu."""
    bus = dbus.SessionBus()
    daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus")
    for name in daemon.ListNames():
        if not name.startswith(":"):
            continue
        try:
            if daemon.GetConnectionUnixProcessID(name) != app_pid:
                continue
            menu = dbus.Interface(bus.get_object(name, TRAY_MENU_PATH, introspect=False), "com.canonical.dbusmenu")
            _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), timeout=5)
        except dbus.DBusException:
            continue
        pending = [layout]
        while pending:
            item_id, properties, children = pending.pop()
            if properties.get("label") == label:
                menu.Event(item_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), timeout=5)
                return
            pending.extend(children)
    raise AssertionError(f"no tray menu item {label!r} exported by process {app_pid}")


class StudioTestCase(unittest.TestCase):
    """One app per test, each with its own data root."""

    def setUp(self):
        # Cleanups run even when a test's set-up fails, so no app outlives its test.
        self.sandbox = AppSandbox()
        self.addCleanup(self.sandbox.cleanup)
        self.app: DrivenApp | None = None

    def start(self, binary: Path | None = None) -> DrivenApp:
        self.app = DrivenApp(self.sandbox, binary)
        self.addCleanup(self.app.quit)
        self.app.wait_for_interface(timeout=60)
        return self.app

    def exit_recording_wrapper(self) -> Path:
        """A program for the driver to start: it runs the app and notes its process id (app.pid) and exit code (app.exit)."""
        wrapper = self.sandbox.dir / "quenari"
        wrapper.write_text(f'#!/bin/sh\n"{BINARY}" "$@" &\nchild=$!\necho $child > "{self.sandbox.dir}/app.pid"\n'
                           f'wait $child\necho $? > "{self.sandbox.dir}/app.exit"\n')
        wrapper.chmod(0o755)
        return wrapper

    def text(self, selector: str) -> str:
        return self.app.driver.execute_script(
            "const el = document.querySelector(arguments[0]); return el ? el.textContent : null;", selector)

    def wait_status(self, status: str, timeout: float | None = None) -> None:
        """Without a limit given, the harness's own (longer for "Ready", which waits for the engine)."""
        if status == "Ready":
            self.app.wait_ready(timeout)
            return
        wait_for(lambda: self.text("[data-testid=status-line]") == status, timeout=timeout,
                 what=f"the status line to read {status!r}")

    def click_when_ready(self, by: str, selector: str) -> None:
        """Clicks the element once it takes clicks and stands still. While a page's view transition runs, clicks
        reach the transition's overlay instead of the page: it is let end. A sidebar group still sliding open
        moves the items below it between the driver's aim and its click: the element must keep its place over a
        few frames."""
        self.app.wait_settled()

        def clicked() -> bool:
            try:
                element = self.app.driver.find_element(by, selector)
                if not self.app.driver.execute_async_script(STANDS_STILL, element):
                    return False
                element.click()
                return True
            except WebDriverException:
                return False
        wait_for(clicked, what=f"{selector} to stand still and take a click")

    def click(self, label: str) -> None:
        """Clicks the button with this label once it takes clicks."""
        self.click_when_ready(By.XPATH, f"//button[normalize-space()='{label}']")

    def dismiss_native_runtime_offer(self) -> None:
        self.app.dismiss_native_runtime_offer()

    def running_animations(self) -> list:
        """Animations still running: an idle studio runs none (each frame is a repaint of the window)."""
        return self.app.driver.execute_script(
            "return document.getAnimations().filter(a => a.playState === 'running')"
            ".map(a => a.animationName || a.transitionProperty || 'animation')")

    def assert_animations_end(self, timeout: float = 30.0) -> None:
        """The studio comes to rest: every animation, a page change or a dialog's entrance included, ends within the
        limit; one that never ends (a repaint for ever) fails."""
        seen = [None]

        def resting() -> bool:
            seen[0] = self.running_animations()
            return not seen[0]
        try:
            wait_for(resting, timeout=timeout, what="the animations to end")
        except AssertionError as error:
            raise AssertionError(f"{error}; still running: {seen[0]}") from None

    def screenshot(self, name: str) -> Path:
        wait_for(lambda: self.app.driver.execute_script(
            "return getComputedStyle(document.getElementById('startup-splash')).visibility === 'hidden'"),
            what="the splash to finish fading")
        self.app.wait_settled()
        time.sleep(0.3)  # the X window lags the page by a frame or more under Xvfb
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        path = SCREENSHOTS / f"{name}.png"
        self.assertTrue(self.app.driver.get_screenshot_as_file(str(path)))
        return path


class StudioStartupTest(StudioTestCase):
    def test_start_up_reaches_the_studio_and_pages_switch_by_shortcut(self):
        gate = self.sandbox.dir / "interpreter-may-start"
        install_dev_runtime(self.sandbox.data_root, gated_python(gate))
        app = self.start()
        # The splash reports to the object the start page published; watch every call from here on.
        app.driver.execute_script("""
            const splash = window.__QUENARI_SPLASH__;
            window.__splashCalls = [document.getElementById('startup-phase-text').textContent];
            const setStatus = splash.setStatus, hide = splash.hide;
            splash.setStatus = (text) => { window.__splashCalls.push(text); setStatus(text); };
            splash.hide = () => { window.__splashCalls.push('(hidden)'); hide(); };""")
        gate.touch()
        self.wait_status("Ready", timeout=60)
        wait_for(lambda: app.driver.execute_script(
            "return document.body.classList.contains('startup-splash-hidden')"), what="the splash to fade")
        calls = app.driver.execute_script("return window.__splashCalls")
        phases = ["Launching local runtime", "Applying model storage", "Loading engines and voices",
                  "Checking model storage", "Checking model readiness", "Workspace ready", "(hidden)"]
        self.assertIn("Launching local runtime", calls[:3], calls)
        positions = [calls.index(phase) for phase in phases]
        self.assertEqual(positions, sorted(positions), calls)
        self.assertEqual(len(engine_pids(self.sandbox.data_root)), 1)
        self.assertEqual(self.text(".title-bar h1"), "AI Speech")
        self.dismiss_native_runtime_offer()

        def press(*keys):
            chain = ActionChains(app.driver).key_down(Keys.CONTROL)
            for key in keys[:-1]:
                chain = chain.key_down(key)
            chain = chain.send_keys(keys[-1])
            for key in reversed(keys[:-1]):
                chain = chain.key_up(key)
            chain.key_up(Keys.CONTROL).perform()

        for keys, title in [(("5",), "AI Audio Book"), (("0",), "AI Transcription"),
                            ((Keys.SHIFT, "d"), "AI Dubbing"), (("9",), "History"), (("1",), "AI Speech")]:
            with self.subTest(keys=keys):
                press(*keys)
                wait_for(lambda: self.text(".title-bar h1") == title, what=f"the title {title!r}")
        # A sidebar click switches through the view transition.
        self.click_when_ready(By.CSS_SELECTOR, "[data-tour-nav=conversations]")
        wait_for(lambda: self.text(".title-bar h1") == "Conversations", what="the Conversations page")
        press(Keys.SHIFT, "?")
        wait_for(lambda: self.text(".modal-card h2") == "Keyboard Shortcuts", what="the shortcuts dialog")
        self.screenshot("studio-shortcuts")
        ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
        wait_for(lambda: self.text(".modal-card h2") is None, what="the shortcuts dialog to close")
        press("1")
        wait_for(lambda: self.text(".title-bar h1") == "AI Speech", what="the speech page")
        self.screenshot("studio")
        self.assert_animations_end()
        # Scroll areas carry the page's own thin scrollbar, which takes its 8 px and never animates; the web view's
        # overlay scrollbars fade out after every scroll and cost seconds of CPU without a GPU.
        width = app.driver.execute_script("""
            const box = document.createElement('div');
            box.style.cssText = 'position: fixed; left: 0; top: 0; width: 120px; height: 40px; overflow: auto';
            box.innerHTML = '<div style="height: 400px"></div>';
            document.body.appendChild(box);
            const width = box.offsetWidth - box.clientWidth;
            box.remove();
            return width;""")
        self.assertEqual(width, 8)

    def test_pdf_text_import_in_webkitgtk(self):
        app = self.start()
        module = next((ROOT / "ui" / "dist" / "assets").glob("script-import-*.js")).name
        pdf = make_pdf([["First page", "second line"], [], ["Third page"]])
        # WebKitGTK's streams are not async-iterable; the import brings that iteration for pdf.js.
        result = app.run_async("""
            const m = await import(args[0]);
            const reports = [];
            const file = new File([new Uint8Array(args[1])], 'Script.pdf');
            const text = await m.importPdfText(file, (report) => reports.push([report.status, report.progress]));
            let refusal = null;
            try { await m.importPdfText(new File([new Uint8Array(args[2])], 'scan.pdf')); }
            catch (error) { refusal = error.message; }
            return {text, reports, refusal};""", f"/assets/{module}", list(pdf), list(make_pdf([[]])))
        self.assertTrue(result["ok"], result)
        value = result["value"]
        self.assertEqual(value["text"], "First page\nsecond line\n\nThird page")
        self.assertEqual(value["reports"][-1], ["Finalizing imported text...", 1])
        self.assertEqual(value["refusal"], "This PDF does not contain selectable text. "
                                           "Image-only or scanned PDFs require OCR before import.")


class StudioFailureTest(StudioTestCase):
    def test_an_engine_that_cannot_start_shows_runtime_unavailable(self):
        install_dev_runtime(self.sandbox.data_root, BROKEN_PYTHON)
        app = self.start()
        self.wait_status("Runtime unavailable", timeout=60)
        self.dismiss_native_runtime_offer()
        notice = app.driver.find_element(By.CSS_SELECTOR, ".app-error-global")
        details = app.driver.execute_script(
            "return document.querySelector('.app-error-global pre').textContent")
        self.assertIn(BROKEN_ENGINE_MESSAGE, details)
        self.assertTrue(notice.is_displayed())
        wait_for(lambda: app.driver.execute_script(
            "return document.body.classList.contains('startup-splash-hidden')"), what="the splash to fade")
        self.assertEqual(app.driver.execute_script(
            "return document.getElementById('startup-phase-text').textContent"), "Runtime unavailable")
        self.screenshot("studio-runtime-unavailable")
        self.assert_animations_end()
        # Dismissing the notice ends its display.
        app.driver.find_element(By.CSS_SELECTOR, ".app-error-global [aria-label='Dismiss error']").click()
        wait_for(lambda: self.text(".app-error-global") is None, what="the notice to go")

    def test_a_data_root_without_runtime_shows_the_set_up_screen(self):
        app = self.start()
        wait_for(lambda: self.text(".runtime-setup h1") == "Set up the local runtime",
                 what="the set-up screen")
        self.assertIsNone(self.text(".sidebar"))
        app.driver.find_element(By.XPATH, "//button[normalize-space()='Install Runtime']").click()
        # No runtime feed answers here: the installer's failure report, with its log, is shown.
        wait_for(lambda: "Installer log:" in (self.text(".runtime-setup-error") or ""),
                 what="the installer's failure report")
        self.assertEqual(engine_pids(self.sandbox.data_root), [])
        self.screenshot("studio-runtime-setup")


class StudioQuitTest(StudioTestCase):
    def test_quit_from_the_tray_shows_the_shutdown_overlay_and_exits_cleanly(self):
        app_pid = self.start_with_engine()
        app = self.app

        # The app exits soon after the overlay shows, so an answer through the driver can be cut off by the exit:
        # the page posts what it saw to a listener of the test's own instead.
        seen_texts: list[str] = []

        class Listener(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                seen_texts.append(self.rfile.read(int(self.headers["Content-Length"])).decode())
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *args):
                pass

        listener = http.server.HTTPServer(("127.0.0.1", 0), Listener)
        threading.Thread(target=listener.serve_forever, daemon=True).start()
        self.addCleanup(listener.shutdown)
        app.driver.execute_script("""
            const url = `http://127.0.0.1:${arguments[0]}/seen`;
            new MutationObserver((_, observer) => {
              const overlay = document.querySelector('.shutdown-overlay');
              if (overlay) {
                observer.disconnect();
                fetch(url, {method: 'POST', body: overlay.textContent, headers: {'Content-Type': 'text/plain'}});
              }
            }).observe(document.body, {childList: true, subtree: true});""", listener.server_address[1])
        click_tray_item(app_pid, "Quit Quenari")
        seen = wait_for(lambda: seen_texts and seen_texts[0], what="the shutdown overlay")
        self.assertIn("Shutting down Quenari", seen)
        self.assertIn("Stopping the local runtime and closing the app...", seen)
        self.assert_quit_cleanly()

    def start_with_engine(self) -> int:
        """The app on the development runtime, at "Ready" with its engine running; answers the app's process id."""
        install_dev_runtime(self.sandbox.data_root)
        self.start(self.exit_recording_wrapper())
        self.wait_status("Ready", timeout=60)
        self.assertEqual(len(engine_pids(self.sandbox.data_root)), 1)
        return int((self.sandbox.dir / "app.pid").read_text())

    def assert_quit_cleanly(self) -> None:
        exit_file = self.sandbox.dir / "app.exit"
        self.wait_window(exit_file.exists, "the app to exit")
        self.assertEqual(exit_file.read_text().strip(), "0")
        self.assertEqual(engine_pids(self.sandbox.data_root), [])

    def wait_window(self, condition, what: str, timeout: float | None = None) -> None:
        """Waits for what the main window's close or Ctrl+Q leads to; a timeout tells how the window stands and
        how the app's log ends."""
        try:
            wait_for(condition, timeout=timeout, what=what)
        except AssertionError as error:
            log = (self.sandbox.dir / "webdriver.log").read_text(errors="replace").splitlines()[-15:]
            raise AssertionError(f"{error}; the main window: {x_window(MAIN_TITLE)}; the app's log ends:\n"
                                 + "\n".join(log)) from None

    def test_closing_the_window_quits_when_no_tray_host_shows_the_icon(self):
        # The test's session bus has no StatusNotifier host, and Xvfb no system tray: no icon can be seen.
        self.start_with_engine()
        self.dismiss_native_runtime_offer()
        window = x_window(MAIN_TITLE)
        self.assertEqual(window.get("map_state"), "IsViewable", window)
        request_close(window["id"])
        self.assert_quit_cleanly()

    def test_with_a_tray_host_closing_hides_and_ctrl_q_in_a_text_field_quits(self):
        host = TrayHost()
        self.addCleanup(host.stop)
        app_pid = self.start_with_engine()
        self.dismiss_native_runtime_offer()
        window = x_window(MAIN_TITLE)["id"]
        request_close(window)
        self.wait_window(lambda: x_window(MAIN_TITLE).get("map_state") == "IsUnMapped", "the main window to hide")
        self.assertFalse((self.sandbox.dir / "app.exit").exists())
        click_tray_item(app_pid, "Open Quenari")
        wait_for(lambda: x_window(MAIN_TITLE).get("map_state") == "IsViewable", what="the main window to return")

        self.click_when_ready(By.CSS_SELECTOR, ".speech-script")
        self.assertTrue(self.app.driver.execute_script(
            "return document.activeElement === document.querySelector('.speech-script')"))
        focus_window(window)
        type_keys("key:ctrl+q")
        self.assert_quit_cleanly()


if __name__ == "__main__":
    unittest.main()
