"""End to end: the voice pages in the real app — the voice picker and the Voice Manager opened
from the speech page and the sidebar, a conversation of three speakers rendered, merged and
played, and a look at the clone, design and voice changer pages."""
from __future__ import annotations

import unittest

from selenium.webdriver.common.by import By

from harness import AppSandbox, DrivenApp, wait_for
from harness_support import download_model
from test_speech import CAPTURE_DOWNLOAD_REQUESTS
from test_media import probe
from test_studio import SCREENSHOTS, install_dev_runtime
import json

SCRIPT = "\n".join([
    "[Host]: Welcome back to the show.",
    "[Guest]: Thank you for having me.",
    "[Critic]: I have a few questions.",
])


class VoicePagesTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = AppSandbox()
        install_dev_runtime(self.sandbox.data_root)
        self.app = DrivenApp(self.sandbox)
        self.app.wait_for_interface(timeout=30)
        self.driver = self.app.driver

    def tearDown(self):
        self.app.quit()
        self.sandbox.cleanup()

    def js(self, script: str, *args):
        return self.driver.execute_script(script, *args)

    def click(self, selector: str, label: str = "") -> None:
        def find():
            return next((e for e in self.driver.find_elements(By.CSS_SELECTOR, selector) if label in e.text), None)
        wait_for(find, timeout=15, what=f"{selector} reading {label!r}").click()

    def screenshot(self, name: str) -> None:
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        self.assertTrue(self.driver.get_screenshot_as_file(str(SCREENSHOTS / f"{name}.png")))

    def download_speech_model(self) -> int:
        self.js(CAPTURE_DOWNLOAD_REQUESTS)
        url, body = wait_for(lambda: self.js("return window.__downloadPolls[0] || null"), timeout=20,
                             what="a download status poll")
        port = int(url.split(":")[2].split("/")[0])
        qwen = next(r for r in json.loads(body) if r.get("base_model_key") == "qwen3_tts" and r.get("preferred"))
        download_model(port, qwen)
        return port

    def test_picker_manager_and_a_conversation_of_three_speakers(self):
        self.download_speech_model()
        self.driver.refresh()
        self.app.wait_for_interface(timeout=30)

        # The sidebar's Voice Manager, then the picker it switches to.
        self.screenshot("voices-start")
        wait_for(lambda: self.js("const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === 'Voice Manager');"
                                 "if (b) b.click(); return !!b;"), what="the Voice Manager entry")
        wait_for(lambda: self.js("return !!document.querySelector('.voice-manager .vm-card')"), what="the Voice Manager")
        self.screenshot("voices-manager")
        self.click(".voice-manager .glass-button", "Voice picker")
        wait_for(lambda: self.js("return document.querySelectorAll('.vp-tile').length") > 0, what="voice tiles")
        self.screenshot("voices-picker")
        self.js("document.querySelector('.voice-picker .modal-close').click()")

        # A conversation of three speakers: the third speaker is added and given its own voice.
        self.click("[data-tour-nav=conversations]")
        wait_for(lambda: self.js("return !!document.querySelector('.conversation-script')"), what="the conversations page")
        self.js("const area = document.querySelector('.conversation-script');"
                "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, arguments[0]);"
                "area.dispatchEvent(new Event('input', {bubbles: true}));", SCRIPT)
        self.click(".conversation-panel-head .glass-button", "Add")
        self.js("const inputs = document.querySelectorAll('.conversation-speaker input');"
                "const last = inputs[inputs.length - 1];"
                "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(last, 'Critic');"
                "last.dispatchEvent(new Event('input', {bubbles: true}));")
        buttons = self.driver.find_elements(By.CSS_SELECTOR, ".conversation-voice")
        buttons[-1].click()
        wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, ".vp-tile")) > 1, what="the scoped picker")
        self.driver.find_elements(By.CSS_SELECTOR, ".vp-tile")[1].click()
        wait_for(lambda: not self.js("return !!document.querySelector('.voice-picker')"), what="the picker to close")
        self.screenshot("voices-conversation")
        wait_for(lambda: self.js("return !document.querySelector('.conversation-generate').disabled"), timeout=30,
                 what="the model to be ready")
        self.click(".conversation-generate", "Generate")
        wait_for(lambda: "Generated and merged 3 of 3 clips." in self.js("return document.body.innerText"), timeout=180,
                 what="the merged conversation")
        self.screenshot("voices-conversation-done")
        self.click(".result-card .glass-button", "Play")
        audio = wait_for(lambda: self.js("const a = document.querySelector('audio');"
                                         "return a && !a.paused && a.currentSrc ? a.currentSrc : null"),
                         timeout=20, what="the merged clip playing")
        self.assertIn("/v1/audio/", audio)
        path = self.js("return JSON.parse(localStorage.getItem('quenari.history'))[0].item.output_path")
        self.assertEqual(self.js("return JSON.parse(localStorage.getItem('quenari.history'))[0].kind"), "conversations")
        info = probe(path)
        self.assertGreater(float(info["format"]["duration"]), 3.0)

        # The other voice pages, as a user first sees them.
        for page, name in (("clone", "voices-clone"), ("voice-design", "voices-design"), ("voice-changer", "voices-changer")):
            self.click(f"[data-tour-nav={page}]")
            wait_for(lambda: self.js("return document.querySelector('.app-content').dataset.page") == page, what=page)
            self.screenshot(name)


if __name__ == "__main__":
    unittest.main()
