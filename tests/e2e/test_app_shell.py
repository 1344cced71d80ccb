"""End to end: the real host binary, its windows, page protocol, bridge and single instance."""

from __future__ import annotations

import json
import queue
import re
import socket
import subprocess
import threading
import time
import unittest
from pathlib import Path

from selenium.webdriver.common.by import By

from harness import (PATIENCE, AppSandbox, BINARY, DrivenAppTestCase, TrayHost, answer_dialog, free_port,
                     screen_size, viewable_window, wait_for, x_property, x_window)
from test_select_read import full_screenshot

MAIN_TITLE = "Quenari - Zazud Arori DI"
NOTCH_TITLE = "Quenari Select & Read"


class DrivenAppShellTest(DrivenAppTestCase):
    """One app process, driven through WebDriver, for the checks that need a live page; a desktop panel shows its
    tray icon."""

    @classmethod
    def setUpClass(cls):
        cls.tray_host = TrayHost()
        cls.addClassCleanup(cls.tray_host.stop)
        super().setUpClass()

    def test_page_comes_from_the_embedded_assets(self):
        driver = self.app.driver
        self.assertEqual(driver.current_url, "quenari://localhost/index.html")
        self.assertEqual(driver.title, MAIN_TITLE)
        # The style sheet was served with its media type and applied.
        background = driver.execute_script("return getComputedStyle(document.documentElement).backgroundColor")
        self.assertEqual(background, "rgb(5, 5, 5)")
        probe = self.app.run_async(
            """
            const statusOf = async (path) => { const r = await fetch(path); return [r.status, r.headers.get('content-type')]; };
            return {
              missingAsset: await statusOf('/assets/missing-00000000.js'),
              deepLink: await statusOf('/settings'),
              assetsFolder: await statusOf('/assets/'),
            };"""
        )
        self.assertTrue(probe["ok"], probe)
        self.assertEqual(probe["value"]["missingAsset"][0], 404)
        self.assertEqual(probe["value"]["deepLink"], [200, "text/html"])
        self.assertEqual(probe["value"]["assetsFolder"], [200, "text/html"])

    def test_refused_engine_connection_reads_as_a_dropped_connection(self):
        # The interface's engine client recognises a lost engine by the fetch error's
        # text; WebKitGTK's wording must be one it knows (and the page policy must let
        # the request reach loopback at all).
        result = self.app.run_async(
            "try { await fetch(args[0]); return 'answered'; } catch (e) { return e.message; }",
            f"http://127.0.0.1:{free_port()}/health")
        self.assertTrue(result["ok"], result)
        self.assertRegex(result["value"], re.compile(r"failed to fetch|networkerror|load failed|fetch.*failed", re.I))

    def test_invoke_round_trip_and_refusals(self):
        cases = [
            ("plugin:app|version", {}, {"ok": True, "value": "2.7.5"}),
            ("plugin:app|name", {}, {"ok": True, "value": MAIN_TITLE}),
            ("plugin:window|scale_factor", {}, {"ok": True, "value": 1.0}),
            ("no_such_command", {}, {"ok": False, "error": "Command no_such_command not found"}),
            ("plugin:window|maximize", {}, {"ok": False, "error": "Command plugin:window|maximize not allowed by ACL"}),
            ("plugin:shell|open", {"path": "https://example.com"},
             {"ok": False, "error": "Command plugin:shell|open not allowed by ACL"}),
            ("plugin:menu|new", {}, {"ok": False, "error": "Command plugin:menu|new not found"}),
            # Arguments of the wrong type are refused with the reader's reason; the host keeps running.
            ("plugin:event|listen", {"event": 5, "handler": 1},
             {"ok": False, "error": "invalid args `event` for command `listen`: invalid type: integer `5`, expected a string"}),
            ("plugin:dialog|open", {"options": {"multiple": "yes"}},
             {"ok": False, "error": "invalid args `options` for command `open`: invalid type: string \"yes\", expected a boolean"}),
            ("plugin:window|monitor_from_point", {"x": "left", "y": 0},
             {"ok": False, "error": "invalid args `x` for command `monitor_from_point`: invalid type: string \"left\", expected f64"}),
            ("plugin:window|is_visible", {"label": 7},
             {"ok": False, "error": "invalid args `label` for command `is_visible`: invalid type: integer `7`, expected a string"}),
            ("plugin:path|basename", {},
             {"ok": False, "error": "invalid args `path` for command `basename`: command basename missing required key path"}),
            ("set_launch_at_login", {"enabled": "on"},
             {"ok": False, "error": "invalid args `enabled` for command `set_launch_at_login`: invalid type: string \"on\", expected a boolean"}),
            ("plugin:window|is_closable", {}, {"ok": True, "value": True}),
            ("plugin:app|version", {}, {"ok": True, "value": "2.7.5"}),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(self.app.invoke(command, args), expected)
        # A message nested 200,000 deep is refused whole; the host keeps answering.
        deep = self.app.run_async(
            "const depth = 200000;"
            "const text = '{\"kind\":\"invoke\",\"cmd\":\"plugin:app|version\",\"args\":{\"a\":'"
            "  + '['.repeat(depth) + ']'.repeat(depth) + '}}';"
            "return JSON.parse(await window.webkit.messageHandlers.quenari.postMessage(text));")
        self.assertTrue(deep["ok"], deep)
        self.assertFalse(deep["value"]["ok"])
        self.assertEqual(self.app.invoke("plugin:app|version"), {"ok": True, "value": "2.7.5"})
        self.assertEqual(
            self.app.driver.execute_script("return window.__QUENARI_INTERNALS__.metadata.currentWindow.label"), "main"
        )

    def test_only_the_application_document_may_invoke(self):
        driver = self.app.driver
        post_directly = (
            "const done = arguments[0];"
            "const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quenari;"
            "if (!handler) { done('no handler'); return; }"
            "handler.postMessage(JSON.stringify({kind: 'invoke', cmd: 'plugin:app|version', args: {}}))"
            ".then(text => done(JSON.parse(text)), error => done('failed: ' + error));"
        )
        refused = {"ok": False, "error": "Command not allowed: the page is not part of the application"}
        # A frame inside the page sees the message handler but is not the application.
        driver.execute_script(
            "const frame = document.createElement('iframe'); frame.id = 'probe-frame'; document.body.appendChild(frame);")
        driver.switch_to.frame(driver.find_element(By.ID, "probe-frame"))
        try:
            self.assertEqual(driver.execute_async_script(post_directly), refused)
        finally:
            driver.switch_to.default_content()
            driver.execute_script("document.getElementById('probe-frame').remove();")
        # Neither is a script of the page that goes around the internals object.
        self.assertEqual(driver.execute_async_script(post_directly), refused)
        self.assertEqual(self.app.invoke("plugin:app|version"), {"ok": True, "value": "2.7.5"})
        # A new load of the application's page can invoke as before.
        driver.refresh()
        self.app.wait_for_interface()
        self.assertEqual(self.app.invoke("plugin:app|version"), {"ok": True, "value": "2.7.5"})

    def test_host_events_reach_page_listeners(self):
        result = self.app.run_async(
            """
            const q = window.__QUENARI_INTERNALS__;
            const got = [];
            const id = await q.listen('quenari://e2e-probe', (e) => got.push([e.event, e.payload]));
            await q.invoke('plugin:event|emit', {event: 'quenari://e2e-probe', payload: {step: 1, text: '</script>'}});
            await q.invoke('plugin:event|emit', {event: 'quenari://e2e-probe'});
            for (let i = 0; i < 100 && got.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
            await q.unlisten('quenari://e2e-probe', id);
            await q.invoke('plugin:event|emit', {event: 'quenari://e2e-probe', payload: 'after'});
            await new Promise((r) => setTimeout(r, 200));
            return got;"""
        )
        self.assertTrue(result["ok"], result)
        self.assertEqual(
            result["value"],
            [["quenari://e2e-probe", {"step": 1, "text": "</script>"}], ["quenari://e2e-probe", None]],
        )

    def test_overlay_window_exists_hidden_at_the_top_edge(self):
        width, _ = screen_size()
        notch = x_window(NOTCH_TITLE)
        self.assertEqual(notch["map_state"], "IsUnMapped")
        self.assertEqual((notch["width"], notch["height"]), (398, 94))
        self.assertEqual((notch["x"], notch["y"]), (round((width - 398) * 0.5), 0))
        # Motif hints (flags, functions, decorations, …): no decorations, and the window
        # manager offers no resize, minimize, maximize or close.
        hints = [int(v, 16) for v in x_property(notch["id"], "_MOTIF_WM_HINTS").split("=")[1].split(",")]
        self.assertTrue(hints[0] & 0x2 and hints[2] == 0, hints)
        functions = (0x3E ^ (hints[1] & 0x3E)) if hints[1] & 0x1 else hints[1]  # bit 0: "all but these"
        self.assertTrue(hints[0] & 0x1, hints)
        self.assertEqual(functions & (0x02 | 0x08 | 0x10 | 0x20), 0, hints)
        self.assertTrue((self.sandbox.data_root / "webview").is_dir())
        # The dark frame belongs to the main window alone.
        self.assertIn('"dark"', x_property(x_window(MAIN_TITLE)["id"], "_GTK_THEME_VARIANT"))
        self.assertNotIn('"dark"', x_property(notch["id"], "_GTK_THEME_VARIANT"))
        self.assertEqual(self.app.invoke("plugin:window|is_closable", {"label": "select-read-notch"}),
                         {"ok": True, "value": False})
        self.assertEqual(self.app.invoke("plugin:window|is_maximizable"), {"ok": True, "value": True})

    def test_script_dialogs_are_the_apps_own_and_answer_the_page(self):
        # Each opens from a timer, so the driver's call returns while the page waits for the answer; the driver
        # is not used again until the dialog has closed.
        cases = [
            ("confirm('Delete 1 selected history item(s)?')", ["key:Return"], True),
            ("confirm('Clear all history?')", ["key:Escape"], False),
            ("prompt('Name this voice', 'Narrator')", ["key:ctrl+a", "type:Harbour voice", "key:Return"],
             "Harbour voice"),
            ("prompt('Name this voice', 'Narrator')", ["key:Escape"], None),
            ("alert('Saved.')", ["key:Return"], "closed"),
        ]
        for index, (call, answer, expected) in enumerate(cases):
            with self.subTest(call=call, answer=answer):
                self.app.driver.execute_script(
                    "window.__answer = 'pending';"
                    f"setTimeout(() => {{ const a = {call}; window.__answer = a === undefined ? 'closed' : a; }}, 0);")
                dialog = viewable_window("Quenari")
                if index == 0:
                    info = x_window("Quenari")
                    self.assertLess(info["width"], 800, info)
                    time.sleep(0.3)  # the X window lags its first paint by a frame or more under Xvfb
                    full_screenshot("script-dialog-confirm")
                self.assertEqual(x_property(dialog, "WM_TRANSIENT_FOR").split()[-1],
                                 x_window(MAIN_TITLE)["id"])
                self.assertIn('"dark"', x_property(dialog, "_GTK_THEME_VARIANT"))
                answer_dialog("Quenari", *answer)
                self.assertEqual(wait_for(lambda: self.app.driver.execute_script(
                    "return window.__answer === 'pending' ? undefined : [window.__answer]"),
                    what="the answer in the page")[0], expected)

    def test_native_file_dialogs_answer_the_page(self):
        picked = self.sandbox.dir / "reference.wav"
        picked.write_bytes(b"RIFF")

        def run_dialog(command, options, keys):
            self.app.driver.execute_script(
                "window.__dialog = 'pending';"
                "window.__QUENARI_INTERNALS__.invoke(arguments[0], {options: arguments[1]})"
                ".then(v => { window.__dialog = v; }, e => { window.__dialog = 'error: ' + e; });",
                command, options)
            answer_dialog(options["title"], *keys)
            return wait_for(lambda: self.app.driver.execute_script(
                "return window.__dialog === 'pending' ? undefined : [window.__dialog]"), what="the dialog answer")[0]

        chosen = run_dialog("plugin:dialog|open", {"title": "Choose reference", "defaultPath": str(self.sandbox.dir),
                            "filters": [{"name": "Audio", "extensions": ["wav"]}]},
                            ["key:ctrl+l", "type:" + str(picked), "key:Return"])
        self.assertEqual(chosen, str(picked))
        cancelled = run_dialog("plugin:dialog|save", {"title": "Save audio as", "defaultPath": "take.wav"},
                               ["key:Escape"])
        self.assertIsNone(cancelled)

    def test_zz_close_hides_and_a_second_launch_brings_the_window_back(self):
        self.assertEqual(x_window(MAIN_TITLE)["map_state"], "IsViewable")
        self.assertEqual(self.app.invoke("plugin:window|close"), {"ok": True, "value": None})
        wait_for(lambda: x_window(MAIN_TITLE).get("map_state") == "IsUnMapped", what="the main window to hide")

        # Clients of the single-instance socket that never send anything hold up
        # neither the running instance nor a real second launch, however many.
        socket_path = str(self.sandbox.runtime_dir / "ai.quenari.app.sock")
        silent = []
        for _ in range(40):
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(client.close)
            client.connect(socket_path)
            silent.append(client)
        # A malformed launch is dropped as soon as it is read, and connections are taken in the order they came:
        # once it has been dropped, the instance has taken in every silent client.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as malformed:
            malformed.connect(socket_path)
            malformed.sendall(b"not a launch\n")
            malformed.settimeout(PATIENCE)
            self.assertEqual(malformed.recv(16), b"", "the malformed launch was not dropped")

        def still_waited_on(client: socket.socket) -> bool:
            try:
                return client.recv(1, socket.MSG_DONTWAIT) != b""
            except BlockingIOError:
                return True

        # The page is answered while the instance still waits on the newest silent client (it gives one up only
        # after seconds of silence): the answer did not wait on them.
        self.assertEqual(self.app.invoke("plugin:app|version")["value"], "2.7.5")
        self.assertTrue(still_waited_on(silent[-1]), "the newest silent client was given up before the answer")

        # A real launch sends its message at once and fails when it is not answered within its own limit.
        second = self.sandbox.run_binary()
        self.assertEqual(second.returncode, 0, second.stderr)
        wait_for(lambda: x_window(MAIN_TITLE).get("map_state") == "IsViewable", what="the main window to return")
        # Still the same page, still answering.
        self.assertEqual(self.app.invoke("plugin:app|version")["value"], "2.7.5")


class StartupTest(unittest.TestCase):
    """The binary started directly, as a user starts it."""

    def setUp(self):
        self.sandbox = AppSandbox()

    def tearDown(self):
        self.sandbox.cleanup()

    def test_unusable_data_root_ends_start_up(self):
        blocker = self.sandbox.dir / "blocker"
        blocker.write_text("a file, not a folder")
        (self.sandbox.dir / "root-with-webview-file").mkdir()
        (self.sandbox.dir / "root-with-webview-file" / "webview").write_text("x")
        cases = [
            (blocker / "data", "failed to create Quenari app data directory"),
            (self.sandbox.dir / "root-with-webview-file", "failed to create web view data folder"),
        ]
        for data_root, message in cases:
            with self.subTest(data_root=str(data_root)):
                env = dict(self.sandbox.env, QUENARI_DATA_ROOT=str(data_root))
                result = self.sandbox.run_binary(env=env, timeout=30)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("failed to run Quenari", result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(x_window(MAIN_TITLE), {})

    def test_stored_overlay_position_places_the_overlay(self):
        self.sandbox.data_root.mkdir()
        (self.sandbox.data_root / "select-read-notch-position.json").write_text('{"horizontal":2.5}')
        process = subprocess.Popen([str(BINARY)], env=self.sandbox.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            width, _ = screen_size()
            # Placement follows the window's creation: watch the window as an eye would, until it stands there.
            seen = []

            def placed() -> bool:
                notch = x_window(NOTCH_TITLE)
                seen.append((notch.get("x"), notch.get("y")))
                return seen[-1] == (width - 398, 0)
            try:
                wait_for(placed, what=f"the overlay at ({width - 398}, 0)")
            except AssertionError as error:
                raise AssertionError(f"{error}; it stood at {seen[-1]}") from None
            # Loading never rewrites the file.
            self.assertEqual((self.sandbox.data_root / "select-read-notch-position.json").read_text(),
                             '{"horizontal":2.5}')
        finally:
            process.terminate()
            process.wait(timeout=10)


class WindowManagerActivationTest(unittest.TestCase):
    """A second launch asks the window manager to activate the main window."""

    def setUp(self):
        self.sandbox = AppSandbox()
        self.recorder = subprocess.Popen(["/usr/bin/python3", str(Path(__file__).with_name("activation_recorder.py"))],
                                         stdout=subprocess.PIPE, text=True)
        self.lines: queue.Queue = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(json.loads(line)) for line in self.recorder.stdout],
                         daemon=True).start()
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.terminate()
            self.app.wait(timeout=10)
        self.recorder.terminate()
        self.recorder.wait(timeout=10)
        for name in ("_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED"):
            subprocess.run(["xprop", "-root", "-remove", name], check=False)
        self.sandbox.cleanup()

    def next_line(self) -> dict:
        return self.lines.get(timeout=15)

    def test_second_launch_activates_with_the_current_server_time(self):
        ready_time = self.next_line()["ready"]
        self.app = subprocess.Popen([str(BINARY)], env=self.sandbox.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        main = wait_for(lambda: x_window(MAIN_TITLE).get("map_state") == "IsViewable" and x_window(MAIN_TITLE),
                        what="the main window")
        second = self.sandbox.run_binary(timeout=15)
        self.assertEqual(second.returncode, 0, second.stderr)
        request = self.next_line()
        while request.get("window") != int(main["id"], 16):
            request = self.next_line()
        # A window manager that prevents focus stealing honours only a request
        # newer than the user's last action: never "no time" (0) or an old one.
        self.assertEqual(request["source"], 1)
        self.assertGreaterEqual(request["time"], ready_time)
        self.assertGreater(request["time"], 0)


if __name__ == "__main__":
    unittest.main()
