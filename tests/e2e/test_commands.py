"""End to end: the program's commands through the real page bridge."""

from __future__ import annotations

import json
import unittest

from harness import AppSandbox, BINARY, DrivenApp, DrivenAppTestCase, wait_for, x_window

MAIN_TITLE = "Quenari - Zazud Arori DI"


class ProgramCommandsTest(DrivenAppTestCase):

    def test_launch_settings_and_start_at_login(self):
        settings_file = self.sandbox.data_root / "launch-settings.json"
        autostart = self.sandbox.dir / "config" / "autostart" / "ai.quenari.app.desktop"
        self.assertEqual(self.app.invoke("get_launch_settings"),
                         {"ok": True, "value": {"startWithWindow": True, "startAtLogin": False}})
        self.assertEqual(settings_file.read_text(), '{\n  "startWithWindow": true,\n  "startAtLogin": false\n}')

        self.assertEqual(self.app.invoke("set_launch_at_login", {"enabled": True})["value"],
                         {"startWithWindow": True, "startAtLogin": True})
        self.assertIn(f'Exec="{BINARY.resolve()}"', autostart.read_text())
        self.assertEqual(self.app.invoke("set_launch_window_mode", {"startWithWindow": False})["value"],
                         {"startWithWindow": False, "startAtLogin": True})
        self.assertEqual(self.app.invoke("set_launch_at_login", {"enabled": False})["value"],
                         {"startWithWindow": False, "startAtLogin": False})
        self.assertFalse(autostart.exists())
        self.assertEqual(self.app.invoke("set_launch_at_login", {}),
                         {"ok": False, "error": "invalid args `enabled` for command `set_launch_at_login`: "
                                                "command set_launch_at_login missing required key enabled"})
        self.assertEqual(self.app.invoke("set_dev_force_cpu", {"enabled": True})["value"],
                         {"available": False, "forceCpu": False})

    def test_history_archive_round_trip(self):
        entries = json.dumps([{"id": "h1", "kind": "speech", "createdAt": 1}], indent=2)
        self.assertEqual(self.app.invoke("save_history_archive", {"entries": entries}), {"ok": True, "value": None})
        self.assertEqual(self.app.invoke("load_history_archive"), {"ok": True, "value": entries})
        refused = self.app.invoke("save_history_archive", {"entries": "{\"a\": 1}"})
        self.assertFalse(refused["ok"])
        self.assertTrue(refused["error"].startswith("invalid history archive payload: "))
        self.assertEqual(self.app.invoke("load_history_archive")["value"], entries)

    def test_select_and_read_commands_of_the_dispatcher(self):
        self.assertEqual(self.app.invoke("set_select_and_read_enabled", {"enabled": False}), {"ok": True, "value": False})
        result = self.app.run_async(
            """
            const q = window.__QUENARI_INTERNALS__;
            const seen = [];
            await q.listen('quenari://stop-selection-read', (e) => seen.push(e.payload));
            const status = await q.invoke('cancel_select_read_notch');
            const until = Date.now() + 30000;
            while (seen.length < 1 && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
            return {status, seen};"""
        )
        self.assertEqual(result["value"], {
            "status": {"phase": "hidden", "label": "", "progress": 0.0, "queueCount": 0},
            "seen": [None],
        })


    def test_oversized_texts_from_the_page_are_bounded(self):
        # Commands that run on the event-loop thread: a text of megabytes is refused unread, or cut to what is
        # shown, and never echoed whole.
        result = self.app.run_async(
            """
            const q = window.__QUENARI_INTERNALS__;
            const big = 'A'.repeat(10000000);
            const calls = [
              ['set_select_and_read_shortcuts', {readShortcut: 'Ctrl+' + big, stopShortcut: 'Ctrl+Alt+W'}],
              ['set_select_and_read_shortcuts', {readShortcut: 'Ctrl+Alt+S', stopShortcut: 'Ctrl+'.repeat(2000000) + 'W'}],
              ['set_select_read_notch', {phase: 'loading', label: big}],
              ['set_select_read_notch', {phase: big}],
              ['update_select_and_read_tray', {enabled: true, model: big, voice: big, language: big, speed: 1,
                                               runtime: big, readShortcut: big, stopShortcut: big}],
              ['set_select_read_notch', {phase: 'hidden'}],
            ];
            const answers = [];
            for (const [name, args] of calls) {
              try { answers.push({ok: true, value: await q.invoke(name, args)}); }
              catch (error) { answers.push({ok: false, error: String(error)}); }
            }
            return answers;"""
        )
        self.assertTrue(result["ok"], result)
        shortcut_refusal = {"ok": False, "error": "A shortcut can be at most 100 characters long."}
        cut = "A" * 200 + "\u2026"
        self.assertEqual(result["value"], [
            shortcut_refusal,
            shortcut_refusal,
            {"ok": True, "value": {"phase": "loading", "label": cut, "progress": 0.0, "queueCount": 0}},
            {"ok": True, "value": {"phase": "A" * 32 + "\u2026", "label": "", "progress": 0.0, "queueCount": 0}},
            {"ok": True, "value": None},
            {"ok": True, "value": {"phase": "hidden", "label": "", "progress": 0.0, "queueCount": 0}},
        ])


class StartHiddenTest(unittest.TestCase):
    def test_start_hidden_keeps_the_main_window_out_of_sight(self):
        sandbox = AppSandbox()
        self.addCleanup(sandbox.cleanup)
        sandbox.data_root.mkdir()
        (sandbox.data_root / "launch-settings.json").write_text('{"startWithWindow": false, "startAtLogin": false}')
        app = DrivenApp(sandbox)
        self.addCleanup(app.quit)
        # The interface has loaded in the main window: start-up is over, and the window stayed out of sight.
        app.wait_for_interface(first_start=True)
        self.assertEqual(x_window(MAIN_TITLE)["map_state"], "IsUnMapped")
        # A second launch brings it up.
        second = sandbox.run_binary()
        self.assertEqual(second.returncode, 0)
        wait_for(lambda: x_window(MAIN_TITLE).get("map_state") == "IsViewable", what="the window to show")

if __name__ == "__main__":
    unittest.main()
