"""End to end: Select & Read's host side in the real app: the global shortcuts and their
conflicts, capturing the selection of other X applications, and the overlay window."""

from __future__ import annotations

import json
import queue
import subprocess
import threading
import time
from pathlib import Path

import os

from selenium.webdriver.common.by import By

from harness import (DevStudioTestCase, DrivenAppTestCase, install_dev_runtime, screen_size,
                     wait_for, x_window)
from harness_support import download_model
from test_studio import SCREENSHOTS, StudioTestCase

FIXTURES = Path(__file__).with_name("selection_fixtures.py")
NOTCH_TITLE = "Quenari Select & Read"
SELECTED = ("Quenari reads this sentence aloud, with its commas, numbers like 42 and accents: "
            "café, naïve, Zürich.")
USER_CLIPBOARD = "what the user copied earlier"
LOST_FOCUS = ("The selected app lost focus before Quenari could capture its text. "
              "Select the text and try the shortcut again.")
NOTHING_COPIED = "No text was copied from the selected app. Select text and try the shortcut again."


class Fixture:
    """Another application: one of the clients of selection_fixtures.py."""

    def __init__(self, env: dict, mode: str, argument: str = "") -> None:
        self.process = subprocess.Popen(["/usr/bin/python3", str(FIXTURES), mode, argument], env=env,
                                        stdout=subprocess.PIPE, text=True)
        self.lines: queue.Queue = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line.strip()) for line in self.process.stdout],
                         daemon=True).start()
        self.first = self.lines.get(timeout=60)
        self.window = int(self.first.split()[1], 16) if self.first.startswith("ready") else 0

    def saw(self, line: str) -> bool:
        seen = []
        while not self.lines.empty():
            seen.append(self.lines.get())
        return line in seen

    def lines_before_mark(self) -> list[str]:
        """Presses F12 in the focused window and returns what this window printed before its "mark": X delivers
        keys in the order they were sent, so any key sent earlier has arrived by then."""
        subprocess.run(["xdotool", "key", "F12"], check=True, timeout=10)
        seen = []
        while (line := self.lines.get(timeout=60)) != "mark":
            seen.append(line)
        return seen

    def focus(self) -> None:
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.window)], check=True, timeout=10)

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(timeout=10)


class SelectReadHostTest(DrivenAppTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        result = cls.app.run_async(
            """
            const q = window.__QUENARI_INTERNALS__;
            window.__selectRead = [];
            window.__captures = [];
            for (const name of ['quenari://read-selection', 'quenari://stop-selection-read',
                                'quenari://select-read-error']) {
              await q.listen(name, (e) => window.__selectRead.push([name.slice(10), e.payload]));
            }
            // As the reading pipeline does: capture as soon as the read event arrives.
            await q.listen('quenari://read-selection', async (e) => {
              if (!window.__captureOnRead) return;
              try {
                const text = await q.invoke('capture_selected_text', {sourceWindow: e.payload});
                window.__captures.push({source: e.payload, ok: true, value: text});
              } catch (error) {
                window.__captures.push({source: e.payload, ok: false, error: String(error.message || error)});
              }
            });""")
        assert result["ok"], result
        cls.fixtures: list[Fixture] = []
        wait_for(lambda: cls.app.invoke("select_and_read_hotkey_status")["value"]["read_registered"],
                 what="the shortcuts to register")

    @classmethod
    def tearDownClass(cls):
        for fixture in cls.fixtures:
            fixture.stop()
        super().tearDownClass()

    def fixture(self, mode: str, argument: str = "") -> Fixture:
        started = Fixture(self.sandbox.env, mode, argument)
        self.fixtures.append(started)
        return started

    def events(self) -> list:
        return self.app.driver.execute_script("return window.__selectRead.splice(0)")

    def events_until_stop(self) -> list:
        """Every shortcut event up to and including the stop event. The stop shortcut's event follows any event
        of a read shortcut pressed before it, so nothing from such a press can come later."""
        seen = []

        def stopped():
            seen.extend(self.events())
            return any(name == "stop-selection-read" for name, _ in seen)

        wait_for(stopped, what="the stop event")
        return seen

    def press(self, keys: str) -> None:
        subprocess.run(["xdotool", "key", keys], check=True, timeout=10)

    def read_shortcut_event(self) -> int:
        self.events()
        self.press("ctrl+alt+s")
        found = wait_for(lambda: [e for e in self.events() if e[0] == "read-selection"],
                         what="the read event")
        return found[0][1]

    def clipboard(self) -> dict:
        out = subprocess.run(["/usr/bin/python3", str(FIXTURES), "read"], env=self.sandbox.env, capture_output=True,
                             text=True, timeout=120)
        return json.loads(out.stdout)

    def capture(self, source_window) -> dict:
        return self.app.invoke("capture_selected_text", {"sourceWindow": source_window})

    # ------------------------------------------------------------ capture

    def test_capture_through_each_path_leaves_the_users_clipboard(self):
        # The session's accessibility bus and registry start with the first query, which a busy machine can
        # take past the capture's half-second wait for it: one capture, not looked at, starts them first (before
        # the user's clipboard is taken, which such a capture may hold for a moment).
        warm = self.fixture("gtk", SELECTED)
        self.capture(warm.window)
        warm.stop()

        owner = self.fixture("owner", USER_CLIPBOARD)
        before = self.clipboard()
        self.assertEqual(before["owner"], owner.window)
        self.assertEqual(before["html"], f"<b>{USER_CLIPBOARD}</b>")

        self.app.driver.execute_script("window.__captureOnRead = true; window.__captures = [];")
        self.addCleanup(self.app.driver.execute_script, "window.__captureOnRead = false;")
        for mode in ("gtk", "primary", "copy"):
            with self.subTest(path=mode):
                other = self.fixture(mode, SELECTED)
                other.focus()
                # Held as a person holds it: the capture starts while the keys are still down.
                subprocess.run(["xdotool", "keydown", "ctrl+alt+s"], check=True, timeout=10)
                time.sleep(0.25)
                subprocess.run(["xdotool", "keyup", "s", "keyup", "alt", "keyup", "ctrl"], check=True, timeout=10)
                captured = wait_for(lambda: self.app.driver.execute_script("return window.__captures.splice(0)"),
                                    what="the capture after the read event")
                self.assertEqual(captured, [{"source": other.window, "ok": True, "value": SELECTED}])
                # Only the copy path sends Ctrl+C; the others leave the application alone.
                self.assertEqual(other.saw("copy"), mode == "copy")
                after = self.clipboard()
                self.assertEqual({k: after[k] for k in ("text", "html", "picture_sha256")},
                                 {k: before[k] for k in ("text", "html", "picture_sha256")})
                if mode != "copy":
                    self.assertEqual(after["owner"], owner.window)
                other.stop()

        # The clipboard Quenari serves back is saved and served back again by the next copy.
        again = self.fixture("copy", "A second, shorter selection.")
        again.focus()
        self.assertEqual(self.capture(None), {"ok": True, "value": "A second, shorter selection."})
        self.assertEqual(self.clipboard()["picture_sha256"], before["picture_sha256"])
        self.assertEqual(self.clipboard()["text"], USER_CLIPBOARD)

    def test_terminals_never_get_ctrl_c(self):
        quiet = self.fixture("terminal")
        quiet.focus()
        self.assertEqual(self.capture(quiet.window), {"ok": False, "error": NOTHING_COPIED})
        self.assertNotIn("copy", quiet.lines_before_mark())
        selected = self.fixture("terminal", "ls -la /tmp")
        selected.focus()
        self.assertEqual(self.capture(selected.window), {"ok": True, "value": "ls -la /tmp"})

    def test_a_window_no_longer_in_front_is_refused(self):
        first = self.fixture("primary", "first")
        second = self.fixture("primary", "second")
        second.focus()
        for source in (first.window, 0):
            self.assertEqual(self.capture(source), {"ok": False, "error": LOST_FOCUS})
        self.assertEqual(self.capture(second.window), {"ok": True, "value": "second"})

    # ------------------------------------------------------------ shortcuts

    def test_shortcuts_change_conflict_and_stop(self):
        invoke = self.app.invoke
        status = lambda: invoke("select_and_read_hotkey_status")["value"]  # noqa: E731
        self.assertEqual(invoke("set_select_and_read_shortcuts", {"readShortcut": "ctrl+alt+r",
                                                                  "stopShortcut": "Ctrl+Alt+W"}),
                         {"ok": True, "value": None})
        wait_for(lambda: status() == {"read_registered": True, "stop_registered": True, "error": None},
                 what="the new read shortcut")
        holder = self.fixture("grab", "ctrl+alt+s")
        self.assertEqual(holder.first, "grabbed")

        self.events()
        invoke("set_select_and_read_shortcuts", {"readShortcut": "Alt+Ctrl+s", "stopShortcut": "Ctrl+Alt+W"})
        message = "Alt+Ctrl+S is already registered by another application."
        self.assertEqual(wait_for(self.events, what="the conflict event"), [["select-read-error", message]])
        self.assertEqual(status(), {"read_registered": False, "stop_registered": True, "error": message})
        # The read shortcut another application holds sends nothing.
        self.press("ctrl+alt+s")
        self.press("ctrl+alt+w")
        self.assertEqual(self.events_until_stop(), [["stop-selection-read", None]])

        # Once the other application lets go, the shortcut is free after the next change.
        holder.stop()
        invoke("set_select_and_read_shortcuts", {"readShortcut": "Ctrl+Alt+S", "stopShortcut": "Ctrl+Alt+W"})
        wait_for(lambda: status()["read_registered"], what="the read shortcut")
        self.assertEqual(status()["error"], None)
        target = self.fixture("primary", "x")
        target.focus()
        self.assertEqual(self.read_shortcut_event(), target.window)
        self.press("ctrl+alt+w")
        self.assertEqual(wait_for(self.events, what="the stop event"), [["stop-selection-read", None]])

        # Disabled: the read shortcut does nothing; stop still stops.
        self.assertEqual(invoke("set_select_and_read_enabled", {"enabled": False})["value"], False)
        self.press("ctrl+alt+s")
        self.press("ctrl+alt+w")
        self.assertEqual(self.events_until_stop(), [["stop-selection-read", None]])
        invoke("set_select_and_read_enabled", {"enabled": True})

        refused = invoke("set_select_and_read_shortcuts", {"readShortcut": "Ctrl+Alt+S", "stopShortcut": "ctrl+alt+s"})
        self.assertEqual(refused, {"ok": False, "error": "Read and stop shortcuts must be different."})

    # ------------------------------------------------------------ overlay

    def test_overlay_shows_moves_and_hides_without_taking_focus(self):
        invoke = self.app.invoke
        width, _ = screen_size()
        target = self.fixture("primary", "focus stays here")
        target.focus()
        # The studio's reading driver also sets the overlay (it saw the earlier tests' read and stop
        # events): the stored status is read back in the same page turn.
        shown = self.app.run_async(
            "const q = window.__QUENARI_INTERNALS__;"
            "const set = await q.invoke('set_select_read_notch', {phase: 'playing', progress: 1.7, queueCount: 2});"
            "return [set, await q.invoke('get_select_read_notch')];")["value"]
        self.assertEqual(shown, [{"phase": "playing", "label": "", "progress": 1.0, "queueCount": 2}] * 2)
        notch = wait_for(lambda: x_window(NOTCH_TITLE).get("map_state") == "IsViewable" and x_window(NOTCH_TITLE),
                         what="the overlay to show")
        self.assertEqual((notch["x"], notch["y"]), (round((width - 398) * 0.5), 0))

        position_file = self.sandbox.data_root / "select-read-notch-position.json"
        self.assertEqual(invoke("move_select_read_notch", {"x": 100, "persist": False}), {"ok": True, "value": 100})
        wait_for(lambda: x_window(NOTCH_TITLE)["x"] == 100, what="the overlay to move")
        # The X server has carried out the move the host asked for after showing the overlay, and so anything
        # the showing asked for: the application in front still has the focus.
        focused = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True).stdout.strip()
        self.assertEqual(int(focused), target.window)
        self.assertFalse(position_file.exists())
        self.assertEqual(invoke("move_select_read_notch", {"x": 99999, "persist": True})["value"], width - 398)
        self.assertEqual(position_file.read_text(), '{"horizontal":1.0}')
        self.assertEqual(invoke("move_select_read_notch", {"x": -5000, "persist": True})["value"], 0)
        self.assertEqual(position_file.read_text(), '{"horizontal":0.0}')
        wait_for(lambda: x_window(NOTCH_TITLE)["x"] == 0, what="the overlay at the left edge")
        self.assertEqual(invoke("move_select_read_notch", {"x": "left", "persist": True})["error"],
                         'invalid args `x` for command `move_select_read_notch`: invalid type: string "left", '
                         'expected i32')

        invoke("set_select_read_notch", {"phase": "hidden"})
        wait_for(lambda: x_window(NOTCH_TITLE)["map_state"] == "IsUnMapped", what="the overlay to hide")
        invoke("set_select_read_notch", {"phase": "Hidden", "label": None})
        wait_for(lambda: x_window(NOTCH_TITLE)["map_state"] == "IsViewable", what="only 'hidden' to hide")
        self.events()
        self.assertEqual(invoke("cancel_select_read_notch")["value"]["phase"], "hidden")
        wait_for(lambda: x_window(NOTCH_TITLE)["map_state"] == "IsUnMapped", what="the overlay to hide")
        self.assertEqual(wait_for(self.events, what="the stop event"), [["stop-selection-read", None]])
        self.assertEqual(invoke("get_select_read_notch")["value"],
                         {"phase": "hidden", "label": "", "progress": 0.0, "queueCount": 0})

    def test_tray_texts(self):
        texts = {"enabled": False, "model": "Kokoro", "voice": "Heart", "language": "English", "speed": 1,
                 "runtime": "Runtime: waiting for resource data", "readShortcut": "ctrl+alt+s",
                 "stopShortcut": "Ctrl+Alt+W"}
        self.assertEqual(self.app.invoke("update_select_and_read_tray", texts), {"ok": True, "value": None})
        missing = {k: v for k, v in texts.items() if k != "runtime"}
        self.assertEqual(self.app.invoke("update_select_and_read_tray", missing)["error"],
                         "invalid args `runtime` for command `update_select_and_read_tray`: "
                         "command update_select_and_read_tray missing required key runtime")


class ShortcutConflictRetryTest(DevStudioTestCase):
    """Another application holds the read shortcut while the app starts, then lets it go: the Select & Read page
    takes the shortcut on the user's next attempt, and the conflict leaves the page and the status line."""

    CONFLICT = "Ctrl+Alt+S is already registered by another application."

    def prepare(self):
        self.holder = Fixture(self.sandbox.env, "grab", "ctrl+alt+s")
        self.addCleanup(self.holder.stop)
        self.assertEqual(self.holder.first, "grabbed")

    def wait_started(self):
        # The conflict takes the status line's place of "Ready": start-up has ended when the splash has gone.
        wait_for(lambda: self.js("return document.body.classList.contains('startup-splash-hidden')"), timeout=60,
                 what="start-up to end")

    def block(self) -> tuple:
        return tuple(self.text(f".select-read-status {part}") for part in ("strong", "small"))

    def click_button(self, label: str) -> None:
        self.app.wait_settled()
        self.driver.find_element(By.XPATH, f"//button[normalize-space()='{label}']").click()

    def test_reset_to_the_default_shortcuts_takes_a_shortcut_another_application_let_go(self):
        self.app.wait_settled()
        self.driver.find_element(By.CSS_SELECTOR, "[data-tour-nav=select-read]").click()
        wait_for(lambda: self.block()[0] == "Shortcut unavailable", what="the page to report the conflict")
        self.assertIn(self.CONFLICT, self.block()[1])

        # The defaults are stored already: Reset asks the host to try them again all the same.
        self.holder.stop()
        self.click_button("Reset Shortcuts to Defaults")
        wait_for(lambda: self.block()[0] == "Ready", what="the page to report the shortcut ready")
        self.assertEqual(self.app.invoke("select_and_read_hotkey_status")["value"],
                         {"read_registered": True, "stop_registered": True, "error": None})
        self.assertNotIn("already registered", self.block()[1] or "")
        self.assertNotIn("already registered", self.app.status_line())


# The interface's own speech requests and download polls, read from its fetch calls.
RECORD_ENGINE_REQUESTS = """
window.__speech = [];
window.__downloadPolls = [];
const original = window.fetch;
window.fetch = function (input, init) {
  const url = String(input);
  if (url.endsWith('/v1/tts') && init && init.body) window.__speech.push(JSON.parse(init.body));
  if (url.endsWith('/v1/model-downloads/status') && init && init.body) window.__downloadPolls.push([url, init.body]);
  return original.apply(this, arguments);
};"""


def full_screenshot(name: str) -> Path:
    """The whole X screen (the overlay is a window of its own; WebDriver sees only the main view)."""
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    path = SCREENSHOTS / f"{name}.png"
    width, height = screen_size()
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", f"{width}x{height}",
                    "-i", os.environ["DISPLAY"], "-frames:v", "1", str(path)], check=True, timeout=30)
    return path


class SelectReadFlowTest(StudioTestCase):
    """A reading in the real app: a selection in another application, the read shortcut, the engine
    speaking it, the overlay showing it, and the overlay's stop button."""

    def setUp(self):
        super().setUp()
        install_dev_runtime(self.sandbox.data_root)
        self.start()
        self.wait_status("Ready")
        self.dismiss_native_runtime_offer()
        self.fixtures: list[Fixture] = []

    def tearDown(self):
        for fixture in self.fixtures:
            fixture.stop()
        super().tearDown()

    def js(self, script: str, *args):
        return self.app.driver.execute_script(script, *args)

    def notch(self) -> dict:
        return self.app.invoke("get_select_read_notch")["value"]

    def test_the_read_shortcut_reads_the_selection_and_the_overlay_stops_it(self):
        self.js(RECORD_ENGINE_REQUESTS)
        self.click_when_ready(By.CSS_SELECTOR, "[data-tour-nav=select-read]")
        wait_for(lambda: self.text(".title-bar h1") == "Select & Read", what="the Select & Read page")
        url, body = wait_for(lambda: self.js("return window.__downloadPolls[0] || null"),
                             what="a download status poll")
        port = int(url.split(":")[2].split("/")[0])
        model = self.js("return JSON.parse(localStorage.getItem('quenari.appSettings')).selectAndReadModel")
        download_model(port, next(r for r in json.loads(body) if r["model_key"] == model))
        wait_for(lambda: self.js("return !!document.querySelector('.select-read-page .voice-chip.active')"),
                 timeout=60, what="the model to be ready on the page")
        wait_for(lambda: self.text(".select-read-status strong") == "Ready", what="the read shortcut to register")
        # A fresh profile reads in language Auto, whose list holds the engine's copies of a voice for other
        # languages under the voice's own name: the chips tell them apart by language.
        self.assertEqual(self.text(".select-read-language .language-select-label"), "Auto")
        chips = self.js("return [...document.querySelectorAll('.select-read-page .voice-chip:not(.voice-chip-more)')]"
                        ".map(chip => chip.lastElementChild.textContent)")
        self.assertEqual(len(chips), 5)
        self.assertEqual(len(set(chips)), len(chips), chips)
        # The longer names wrap the chips onto a second row; the highlight keeps to the active chip's row.
        wait_for(lambda: self.js("const box = s => document.querySelector(s).getBoundingClientRect();"
                                 "const h = box('.select-read-page .voice-chip-highlight');"
                                 "const a = box('.select-read-page .voice-chip.active');"
                                 "return Math.abs(h.top - a.top) < 1 && Math.abs(h.height - a.height) < 1"),
                 what="the highlight to cover the active chip alone")
        self.screenshot("select-read-page")

        text = ("Quenari reads this selection aloud. It came from another application on the same screen. "
                "The reading goes on for a while, so there is time to stop it from the overlay. "
                "Each sentence is spoken in the voice chosen on the Select & Read page, one chunk after another.")
        source = Fixture(self.sandbox.env, "primary", text)
        self.fixtures.append(source)
        source.focus()
        subprocess.run(["xdotool", "key", "ctrl+alt+s"], check=True, timeout=10)
        wait_for(lambda: self.notch()["phase"] == "playing", what="the overlay to show playing")
        first = self.js("return window.__speech[0].text")
        self.assertTrue(text.startswith(first), first)
        self.assertEqual(self.js("return window.__speech[0].engine"), model)
        overlay = wait_for(lambda: x_window(NOTCH_TITLE).get("map_state") == "IsViewable" and x_window(NOTCH_TITLE),
                           what="the overlay window")
        wait_for(lambda: self.js("const a = document.querySelector('audio'); return a && !a.paused"),
                 what="the reading to play")
        time.sleep(0.4)
        full_screenshot("select-read-overlay-playing")

        # The overlay's stop button, pressed as a user does, on the overlay window itself.
        subprocess.run(["xdotool", "mousemove", str(overlay["x"] + 331), "28", "click", "1"], check=True, timeout=10)
        wait_for(lambda: self.notch()["phase"] == "hidden", what="the overlay to hide")
        wait_for(lambda: x_window(NOTCH_TITLE)["map_state"] == "IsUnMapped", what="the overlay window to hide")
        wait_for(lambda: self.text(".select-read-status small") == "Select & Read stopped.", what="the stop on the page")
        self.assertTrue(self.js("return document.querySelector('audio').paused"))
        # The application the text came from keeps the focus throughout.
        focused = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True).stdout.strip()
        self.assertEqual(int(focused), source.window)
