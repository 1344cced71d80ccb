"""End to end: the speech page in the real app — choose a model and voice, generate a
paragraph with progress and a result, play and seek it in the bottom player, find it in
the history, export it as MP3, validate an output whose middle section was altered and
repair that section, and a generation that loses its engine."""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

from selenium.webdriver.common.action_chains import ActionChains
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import DevStudioTestCase, wait_for
from harness_support import download_model
from test_engine import engine_pids
from test_media import probe
from test_studio import SCREENSHOTS

# Sentences the recogniser hears word for word in this voice.
SENTENCES = [
    "The weather is nice today.",
    "We went to the store to buy some bread.",
    "Please close the door when you leave.",
]
ALTERED = "The children are playing in the park."
# Qwen3's English voice speaks through festival, which the recogniser understands well.
VOICE = {"engine": "qwen3_tts", "voice": "qwen3_vivian", "language": "en"}

# The interface's own download requests, read from its download status poll.
CAPTURE_DOWNLOAD_REQUESTS = """
window.__downloadPolls = [];
const original = window.fetch;
window.fetch = function (input, init) {
  const url = String(input);
  if (url.endsWith('/v1/model-downloads/status') && init && init.body) window.__downloadPolls.push([url, init.body]);
  return original.apply(this, arguments);
};"""


def engine_post(port: int, path: str, body: dict) -> dict:
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", json.dumps(body).encode(),
                                     {"content-type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as response:
        return json.loads(response.read())


class SpeechPageTest(DevStudioTestCase):
    # ------------------------------------------------------------------ helpers

    def click(self, selector: str, label: str) -> None:
        """Clicks the element reading `label` once it takes clicks (a dialog may still be moving in)."""
        def clicked():
            element = next((e for e in self.driver.find_elements(By.CSS_SELECTOR, selector) if label in e.text), None)
            try:
                return element is not None and (element.click() or True)
            except WebDriverException:
                return False
        wait_for(clicked, what=f"{selector} reading {label!r} to take a click")

    def paste_script(self, text: str) -> None:
        """Replaces the script as a paste does (typing thousands of characters through WebDriver is slow)."""
        self.js("const area = document.querySelector('.speech-script');"
                "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, arguments[0]);"
                "area.dispatchEvent(new Event('input', {bubbles: true}));", text)

    def state(self) -> str | None:
        return self.js("const el = document.querySelector('[data-state]'); return el && el.dataset.state;")

    def screenshot(self, name: str) -> None:
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        self.assertTrue(self.driver.get_screenshot_as_file(str(SCREENSHOTS / f"{name}.png")))

    def audio(self) -> dict:
        return self.js("const a = document.querySelector('audio');"
                       "return {paused: a.paused, duration: a.duration, time: a.currentTime, src: a.currentSrc};")

    def prepare_models(self) -> int:
        self.js(CAPTURE_DOWNLOAD_REQUESTS)
        url, body = wait_for(lambda: self.js("return window.__downloadPolls[0] || null"),
                             what="a download status poll")
        port = int(url.split(":")[2].split("/")[0])
        requests = [request for request in json.loads(body)]
        qwen = next(r for r in requests if r.get("base_model_key") == "qwen3_tts" and r.get("preferred"))
        whisper = next(r for r in requests if r["model_key"] == "whisper_base")
        for request in (qwen, whisper):
            download_model(port, request)
        return port

    def save_through_dialog(self, path: Path) -> None:
        """Answers the native save dialog as a user would: types the whole path and presses Enter."""
        env = dict(os.environ)
        window = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^Save File$"], capture_output=True,
                                                 text=True, env=env).stdout.split(), timeout=15,
                          what="the save dialog")[0]
        # Xvfb runs no window manager: the dialog is given the focus directly.
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, env=env)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "ctrl+a"], check=True, env=env)
        subprocess.run(["xdotool", "type", "--delay", "5", str(path)], check=True, env=env)
        subprocess.run(["xdotool", "key", "Return"], check=True, env=env)

    def alter_middle_sentence(self, port: int, output_path: str) -> None:
        """Replaces the generated file by the same voice saying other words in place of the second sentence,
        each sentence followed by a second of silence so the recogniser hears three sections."""
        scratch = Path(tempfile.mkdtemp(dir=self.sandbox.dir))
        listing = scratch / "parts.txt"
        with listing.open("w") as parts:
            for index, sentence in enumerate([SENTENCES[0], ALTERED, SENTENCES[2]]):
                spoken = engine_post(port, "/v1/tts", {**VOICE, "text": sentence})["output_path"]
                padded = scratch / f"part{index}.wav"
                subprocess.run(["ffmpeg", "-v", "error", "-i", spoken, "-af", "apad=pad_dur=1", str(padded)], check=True)
                parts.write(f"file '{padded}'\n")
        joined = scratch / "joined.wav"
        subprocess.run(["ffmpeg", "-v", "error", "-f", "concat", "-safe", "0", "-i", str(listing), str(joined)],
                       check=True)
        shutil.copyfile(joined, output_path)

    # -------------------------------------------------------------------- flow

    def test_generate_play_seek_export_validate_and_a_lost_engine(self):
        self.screenshot("speech-idle")
        port = self.prepare_models()

        # Model and voice through the inspector.
        self.click(".model-hero button", "Change")
        self.click(".model-picker-row", "Qwen3 1.7B")
        wait_for(lambda: self.js("return !!document.querySelector('.voice-chip')"), what="the voices")
        self.click(".voice-chip", "Vivian")
        wait_for(lambda: "Vivian" in self.text(".voice-card-text strong"), what="Vivian chosen")

        # Generate: progress, then the result card; the history gains the entry.
        script = self.driver.find_element(By.CSS_SELECTOR, ".speech-script")
        script.send_keys(" ".join(SENTENCES))
        self.click(".speech-generate", "Generate")
        wait_for(lambda: self.state() == "generating", interval=0.02, what="the progress card")
        self.assertEqual(self.text(".speech-generate").strip(), "Generating")
        self.screenshot("speech-generating")
        wait_for(lambda: self.state() == "result", timeout=90, what="the result card")
        self.assertIn("Generation complete!", self.text(".result-card"))
        self.assertRegex(self.text(".result-card-pill"), r"^\d+\.\d\ds$")
        self.screenshot("speech-result")
        history = json.loads(self.js("return localStorage.getItem('quenari.history')"))
        self.assertEqual(len(history), 1)
        entry = history[0]
        self.assertEqual((entry["kind"], entry["item"]["engine"], entry["item"]["voice"]),
                         ("speech", "qwen3_tts", "qwen3_vivian"))
        self.assertEqual(entry["speechSnapshot"]["text"], " ".join(SENTENCES))
        output_path = entry["item"]["output_path"]

        # Play in the bottom player: the waveform is drawn, the mouse and the arrow keys seek.
        self.click(".result-card-actions button", "Play")
        wait_for(lambda: not self.audio()["paused"] and self.audio()["duration"] > 0, what="playback")
        wait_for(lambda: self.js("return document.querySelectorAll('.waveform-bar').length") == 240,
                 what="the waveform")
        duration = self.audio()["duration"]
        self.assertGreater(duration, 5)
        self.js("document.querySelector('audio').pause()")
        waveform = self.driver.find_element(By.CSS_SELECTOR, ".waveform")
        width = waveform.size["width"]
        ActionChains(self.driver).move_to_element_with_offset(waveform, int(width * 0.25), 0).click().perform()
        wait_for(lambda: abs(self.audio()["time"] - 0.75 * duration) < 0.4, what="the click to seek to 75 %")
        waveform.send_keys(Keys.ARROW_LEFT)
        wait_for(lambda: abs(self.audio()["time"] - (0.75 * duration - 5)) < 0.4, what="ArrowLeft to seek back 5 s")
        waveform.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
        wait_for(lambda: abs(self.audio()["time"] - duration) < 0.05, what="ArrowRight to stop at the end")
        self.screenshot("speech-player")

        # Export as MP3 through the save dialog and the host's transcode.
        destination = self.sandbox.dir / "Exports" / "weather paragraph.mp3"
        destination.parent.mkdir()
        self.click(".result-card-actions button", "Export")
        self.save_through_dialog(destination)
        wait_for(lambda: self.text("[data-testid=status-line]") == "Audio exported.", what="the export")
        found = probe(destination)
        self.assertEqual(found["format"]["format_name"], "mp3")
        self.assertAlmostEqual(float(found["format"]["duration"]), duration, delta=0.2)
        self.assertIn("weather paragraph.mp3 was saved successfully.", self.text(".modal-card"))
        self.click(".modal-card button", "Done")

        # Validation flags the altered middle section; regenerating it repairs the clip.
        self.alter_middle_sentence(port, output_path)
        self.click(".result-card-actions button", "Validate Output")
        wait_for(lambda: self.text(".validate-dialog") is not None, what="the validation dialog")
        self.click(".validate-controls button", "Validate Output")
        wait_for(lambda: self.js("return !!document.querySelector('.validate-findings, .validate-empty strong')")
                 and "Ready to check" not in (self.text(".validate-body") or ""), timeout=60, what="the findings")
        findings = self.js("return [...document.querySelectorAll('.validate-expected textarea')].map(t => t.value)")
        self.assertEqual(len(findings), 1, self.text(".validate-body"))
        self.assertEqual(findings[0], "We went to the store to buy some bread")
        self.assertIn("2 matched", self.text(".validate-summary"))
        self.screenshot("speech-validation")
        self.click(".modal-footer button", "Regenerate Selected")
        wait_for(lambda: self.js("return !![...document.querySelectorAll('.modal-footer button')]"
                                 ".find(b => b.textContent.includes('Confirm') && !b.disabled)"), timeout=60,
                 what="the regenerated section")
        self.click(".modal-footer button", "Confirm & Update")
        wait_for(lambda: self.text(".validate-dialog") is None, what="the dialog to close")
        repaired = wait_for(lambda: (lambda src: src if src and output_path.split("/")[-1].split(".")[0] not in src
                                     else None)(self.audio()["src"]), what="the repaired clip to play")
        self.assertIn("/v1/audio/", repaired)
        # The repaired clip now matches the script.
        self.click(".result-card-actions button", "Validate Output")
        self.click(".validate-controls button", "Validate Output")
        wait_for(lambda: self.text(".validate-empty strong") == "No pronunciation issues found", timeout=60,
                 what="a clean validation")
        self.assertRegex(self.text(".validate-empty p"), r"^All [23] timestamped sections closely match the original script\.$")
        self.click(".modal-footer button", "Close")

        # A generation whose engine goes away ends in the error card, worded for the user.
        self.paste_script(" ".join(SENTENCES * 40))
        self.click(".speech-generate", "Generate")
        wait_for(lambda: self.state() == "generating", interval=0.02, what="the second run")
        for pid in engine_pids(self.sandbox.data_root):
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: self.state() == "error", timeout=60, what="the error card")
        self.assertIn("Generation could not be completed", self.text(".result-card-error"))
        self.assertIn("lost contact with its local runtime", self.text(".result-card-error"))
        self.screenshot("speech-error")


if __name__ == "__main__":
    unittest.main()
