"""End to end in the real app: the welcome slides and the feature tour of a first
start; the Local API page moving the engine to another port; the settings dialog
keeping a new model folder and a launch setting; the History page with a
5,000-entry archive, and a deletion that reaches the archive file; the Resource
Manager following downloads, a rendering and an unload."""

from __future__ import annotations

import json
import time
import urllib.request
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import DrivenApp, answer_dialog, free_port, install_dev_runtime, wait_for
from harness_support import download_model
from test_studio import StudioTestCase

ARCHIVE_SIZE = 5000


def engine_answers(port: int) -> bool:
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=2) as answer:
            return answer.status == 200
    except OSError:
        return False


def history_entry(index: int) -> dict:
    voice = ["af_bella", "am_adam", "bf_emma", "narrator"][index % 4]
    kind = "voice-changer" if index % 9 == 0 else "speech"
    entry = {
        "id": f"{kind}-archived-{index}",
        "createdAt": 1_765_000_000_000 - index * 60_000,
        "kind": kind,
        "item": {
            "id": f"archived-{index}",
            "engine": "chatterbox" if kind == "voice-changer" else "kokoro",
            "voice": voice,
            "output_path": f"/tmp/quenari-history/take-{index}.wav",
            "audio_url": f"/v1/audio/archived-{index}.wav",
            "sample_rate": 24000,
            "duration_seconds": 2 + index % 70,
        },
    }
    if kind == "speech":
        entry["speechSnapshot"] = {"text": f"Archived line number {index} about the harbour at dawn."}
    return entry


class PagesApiTest(StudioTestCase):
    def settle(self) -> None:
        """Waits for page and dialog transitions to end: the page cannot be clicked during them."""
        wait_for(lambda: self.running_animations() == [], what="the transitions to end")

    def click_css(self, css: str) -> None:
        self.settle()
        self.click_when_ready(By.CSS_SELECTOR, css)

    def click_text(self, text: str, scope: str = "") -> None:
        self.settle()
        self.click_when_ready(By.XPATH, f"{scope}//button[normalize-space()={json.dumps(text)}]")

    def storage(self, key: str):
        return self.app.driver.execute_script("return localStorage.getItem(arguments[0])", key)

    def test_first_start_shows_the_welcome_slides_then_the_tour(self):
        install_dev_runtime(self.sandbox.data_root)
        self.app = app = DrivenApp(self.sandbox)
        app.wait_for_interface(first_start=True)
        wait_for(lambda: self.text(".welcome-dialog h2") == "Welcome to Quenari", what="the welcome slides")
        self.wait_status("Ready")
        # The development runtime has no native runtime; its offer waits for the guidance to end.
        self.assertIsNone(self.text(".native-runtime-dialog"))
        self.screenshot("welcome-1-intro")
        titles = []
        for _ in range(3):
            self.click_text("Next", "//*[contains(@class,'welcome-dialog')]")
            titles.append(self.text(".welcome-dialog h2"))
            if len(titles) == 1:
                self.screenshot("welcome-2-features")
        self.assertEqual(titles, ["Powerful AI Features", "Your Privacy is Protected", "Ready to Begin"])
        self.assertEqual(app.driver.find_elements(By.XPATH, "//*[contains(@class,'welcome-dialog')]//button[normalize-space()='Next']"), [])
        self.screenshot("welcome-4-start")
        self.click_css(".welcome-start-button")

        # The tour starts on its first step, on the speech page, with the sidebar in the spotlight.
        wait_for(lambda: self.text(".tour-callout h3") == "Your studios live here", what="the tour's first step")
        wait_for(lambda: self.text(".tour-spotlight") is not None, what="the spotlight")
        self.assertEqual(self.text(".title-bar h1"), "AI Speech")
        self.assertEqual(self.text(".tour-count"), "1 / 15")
        sidebar = app.driver.execute_script(
            "const r = document.querySelector('.sidebar').getBoundingClientRect(),"
            " s = document.querySelector('.tour-spotlight').getBoundingClientRect();"
            "return [r.right, s.right]")
        self.assertAlmostEqual(sidebar[1], sidebar[0] + 8, delta=1.5)
        self.screenshot("tour-1-navigation")
        self.click_text("Next", "//*[contains(@class,'tour-callout')]")
        wait_for(lambda: self.text(".tour-callout h3") == "Download only what you need", what="the second step")
        time.sleep(0.4)
        self.screenshot("tour-2-models")
        for title in ["Start with your script", "Shape the voice", "Generate locally", "Invent a new voice"]:
            self.click_text("Next", "//*[contains(@class,'tour-callout')]")
            wait_for(lambda: self.text(".tour-callout h3") == title, what=f"the step {title!r}")
        # A step on another page takes the studio there.
        wait_for(lambda: self.text(".title-bar h1") == "Voice Design", what="the voice design page")
        self.click_text("Skip Tour")
        wait_for(lambda: self.text(".tour-layer") is None, what="the tour to end")
        self.assertEqual((self.storage("quenari-welcome-seen"), self.storage("quenari-feature-tour-seen")), ("true", "true"))
        self.dismiss_native_runtime_offer()
        self.settle()
        self.assert_animations_end()

    def test_resource_manager_follows_downloads_renders_and_unload(self):
        install_dev_runtime(self.sandbox.data_root)
        self.start()
        self.wait_status("Ready", timeout=60)
        self.dismiss_native_runtime_offer()
        self.click_css(".resource-chip-title")
        wait_for(lambda: self.text(".resource-dialog .resource-panel-model") is not None, what="the Resource Manager")
        model = lambda: self.text(".resource-dialog .resource-panel-model")  # noqa: E731
        rows = lambda: {row[0]: row[1:] for row in self.app.driver.execute_script(  # noqa: E731
            "return [...document.querySelectorAll('.resource-engines li')]"
            ".map(li => [...li.children].map(span => span.textContent))")}
        missing = ["Missing", "Not downloaded. Open Manage Models to download it."]

        # Right after start-up nothing is downloaded or loaded.
        wait_for(lambda: "No Model Loaded" in model() and "Idle" in model(), what="no model loaded")
        self.assertEqual(rows()["Kokoro"], missing)
        self.assertEqual(rows()["Pocket TTS"], missing)
        port = self.app.invoke("backend_status")["value"]["port"]
        download_model(port)
        wait_for(lambda: rows()["Kokoro"] == ["Ready", "Downloaded"], what="Kokoro listed as ready")
        self.assertEqual(rows()["Pocket TTS"], missing)
        self.assertIn("No Model Loaded", model())

        # A rendering loads its model; the unload frees it.
        self.app.invoke("generate_speech", {"request": {"engine": "kokoro", "text": "Held in memory now."}})
        wait_for(lambda: "Kokoro" in model() and "Loaded" in model(), what="Kokoro loaded")
        self.screenshot("resource-manager-loaded")
        self.click_text("Unload Model & Free VRAM")
        wait_for(lambda: "No Model Loaded" in model() and "Idle" in model(), what="the model unloaded")

    def test_local_api_port_settings_and_a_large_history(self):
        install_dev_runtime(self.sandbox.data_root)
        archive = [history_entry(index) for index in range(ARCHIVE_SIZE)]
        self.sandbox.data_root.mkdir(parents=True, exist_ok=True)
        (self.sandbox.data_root / "history-archive.json").write_text(json.dumps(archive))
        self.start()
        self.wait_status("Ready")
        self.dismiss_native_runtime_offer()
        self.check_local_api_port_change()
        self.check_settings_are_kept()
        self.check_large_history(archive)

    def check_local_api_port_change(self):
        app = self.app
        self.click_css("[data-tour-nav=local-api]")
        wait_for(lambda: self.text("[data-testid=local-api-status]") == "Running", what="the server status")
        old_port = int(self.text("[data-testid=local-api-base-url]").split(":")[-1].split("/")[0])
        self.screenshot("local-api")
        self.assert_animations_end()
        self.app.driver.find_element(By.XPATH, "//button[@role='tab'][contains(., 'MCP Server')]").click()
        self.assertIn(f"http://127.0.0.1:{old_port}/mcp", self.text(".local-api-mcp"))
        self.screenshot("local-api-mcp")
        self.click_text("API Documentation")
        app.driver.find_element(By.CSS_SELECTOR, ".local-api-endpoint summary").click()
        self.screenshot("local-api-documentation")
        self.click_text("Done")
        self.click_text("Served Models")
        wait_for(lambda: self.text(".served-model") is not None, what="the served models")
        self.screenshot("local-api-served-models")
        self.click_text("Done")

        new_port = free_port()
        field = app.driver.find_element(By.CSS_SELECTOR, "input[aria-label=Port]")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(f"{new_port}x")
        self.assertEqual(field.get_attribute("value"), str(new_port))
        self.click_text("Apply")
        wait_for(lambda: self.text("[data-testid=local-api-base-url]") == f"http://127.0.0.1:{new_port}/v1", timeout=60,
                 what="the new base URL")
        wait_for(lambda: engine_answers(new_port), what="the engine on the new port")
        self.assertFalse(engine_answers(old_port))
        wait_for(lambda: self.text("[data-testid=local-api-status]") == "Running", what="the status")
        self.wait_status("Ready")

    def open_settings(self):
        self.click_css("[data-tour=settings]")
        wait_for(lambda: self.text(".settings-dialog") is not None, what="the settings dialog")

    def choose_folder(self, folder: Path):
        self.click_text("Choose Folder")
        # The chooser opens on its recent files, where a typed folder is not taken: leave them for the home folder,
        # then name the folder. Its trailing slash leaves nothing to complete, so Return is not taken by a completion.
        answer_dialog("Select Folder", "key:alt+Home", "key:ctrl+l", "key:ctrl+a", f"type:{folder}/", "key:Return")

    def check_settings_are_kept(self):
        app = self.app
        folder = self.sandbox.data_root / "my models"
        folder.mkdir(parents=True)
        self.open_settings()
        self.screenshot("settings-general")
        self.click_text("System Tray Minimized")
        self.wait_status("Quenari will start minimized to the system tray.")
        self.click_text("Models & Storage")
        self.choose_folder(folder)
        wait_for(lambda: app.driver.execute_script(
            "return document.querySelector('input[aria-label=\"Model storage location\"]').value") == str(folder),
            what="the chosen model folder")
        self.wait_status(f"Model storage set to {folder}")
        wait_for(lambda: "Calculating" not in self.text(".settings-usage"), what="the storage figures")
        self.screenshot("settings-models")
        self.click_text("Runtime")
        wait_for(lambda: self.text(".settings-runtime-tab .runtime-settings-card h3") == "Installed Runtime",
                 what="the runtime settings panel")
        self.screenshot("settings-runtime")
        self.click_text("Data & Privacy")
        self.screenshot("settings-privacy")
        app.driver.find_element(By.CSS_SELECTOR, "[aria-label='Close settings']").click()
        wait_for(lambda: self.text(".settings-dialog") is None, what="the settings to close")

        self.open_settings()
        pressed = app.driver.execute_script(
            "return [...document.querySelectorAll('.settings-segmented button[aria-pressed=true]')].map(b => b.textContent)")
        self.assertIn("System Tray Minimized", pressed)
        self.click_text("Models & Storage")
        self.assertEqual(app.driver.execute_script(
            "return document.querySelector('input[aria-label=\"Model storage location\"]').value"), str(folder))
        launch = json.loads((self.sandbox.data_root / "launch-settings.json").read_text())
        self.assertEqual(launch, {"startWithWindow": False, "startAtLogin": False})
        self.click_text("General")
        app.driver.find_element(By.XPATH, "//button[normalize-space()='About Quenari']").click()
        wait_for(lambda: self.text(".about-dialog") is not None, what="the About dialog")
        self.assertIn("Version 2.7.5", self.text(".about-heading"))
        self.screenshot("about")
        self.click_text("Open Source Licenses", "//*[contains(@class,'about-tabs')]")
        self.screenshot("about-licenses")
        app.driver.find_element(By.CSS_SELECTOR, "[aria-label='Close about Quenari']").click()
        app.driver.find_element(By.CSS_SELECTOR, "[aria-label='Close settings']").click()
        wait_for(lambda: self.text(".settings-dialog") is None, what="the settings to close")

    def check_large_history(self, archive: list[dict]):
        app = self.app
        self.click_css("[data-tour-nav=history]")
        wait_for(lambda: app.driver.execute_script(
            "const list = document.querySelector('.history-list'); return list && list.dataset.count"),
            what="the archive in the list")
        speech_count = sum(1 for entry in archive if entry["kind"] != "voice-changer")
        self.assertEqual(int(app.driver.execute_script("return document.querySelector('.history-list').dataset.count")),
                         speech_count)
        rendered = app.driver.execute_script("return document.querySelectorAll('.history-item').length")
        self.assertLess(rendered, 60)
        self.screenshot("history-large")

        # Scrolling to the end renders the oldest rows; a search answers within a frame or two.
        app.driver.execute_script("const page = document.querySelector('.history-page'); page.scrollTop = page.scrollHeight;")
        wait_for(lambda: self.text(".history-item:last-child .history-title") is not None
                 and app.driver.execute_script(
                     "return [...document.querySelectorAll('.history-item')].some(r => r.dataset.entryId === arguments[0])",
                     "speech-archived-4999"), what="the oldest row")
        timing = app.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const input = document.querySelector('.history-search input');
            const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
            const started = performance.now();
            setter.call(input, 'number 4242 about');
            input.dispatchEvent(new Event('input', {bubbles: true}));
            const check = () => {
              const list = document.querySelector('.history-list');
              if (list && list.dataset.count === '1') done(performance.now() - started);
              else requestAnimationFrame(check);
            };
            check();""")
        self.assertLess(timing, 500)
        self.screenshot("history-search")

        # Deleting an entry that only the archive held removes it from the archive file too. The confirmation is
        # the app's own dialog; the page notes what it asked.
        app.driver.execute_script(
            "const ask = window.confirm; window.confirm = (m) => { window.__asked = m; return ask.call(window, m); };")
        app.driver.find_element(By.CSS_SELECTOR, ".history-item .history-main").click()
        self.click_text("Delete")
        answer_dialog("Quenari", "key:Return")
        self.assertEqual(app.driver.execute_script("return window.__asked"), "Delete 1 selected history item?")
        archive_file = self.sandbox.data_root / "history-archive.json"
        wait_for(lambda: "speech-archived-4242" not in archive_file.read_text(),
                 what="the archive file without the deleted entry")
        kept = {entry["id"] for entry in json.loads(archive_file.read_text())}
        stored = {entry["id"] for entry in json.loads(self.storage("quenari.history") or "[]")}
        self.assertEqual(len(kept | stored), ARCHIVE_SIZE - 1)
        self.assertNotIn("speech-archived-4242", kept | stored)

        app.driver.execute_script(
            "const input = document.querySelector('.history-search input');"
            "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '');"
            "input.dispatchEvent(new Event('input', {bubbles: true}));")
        app.driver.find_element(By.CSS_SELECTOR, "button[title='Grid view']").click()
        self.screenshot("history-grid")
        self.assert_animations_end()
