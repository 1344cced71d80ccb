"""End to end: the speech page in the real app — choose a model and voice, generate a
paragraph with progress and a result, play and seek it in the bottom player, find it in
the history, export it as MP3, validate an output whose middle section was altered and
repair that section, and a generation that loses its engine."""

from __future__ import annotations

import base64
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

from harness import DevStudioTestCase, answer_dialog, answer_file_dialog, wait_for
from harness_support import download_model
from test_engine import engine_pids
from test_media import probe
from test_studio import SCREENSHOTS, StudioTestCase

# Sentences the recogniser hears word for word in this voice.
SENTENCES = [
    "The weather is nice today.",
    "We went to the store to buy some bread.",
    "Please close the door when you leave.",
]
ALTERED = "The children are playing in the park."
# Qwen3's English voice speaks through festival, which the recogniser understands well.
VOICE = {"engine": "qwen3_tts", "voice": "qwen3_vivian", "language": "en"}

# The speech jobs the interface starts, read from the engine's answers.
CAPTURE_SPEECH_JOBS = """
window.__speechJobs = [];
const originalFetch = window.fetch;
window.fetch = async function (input, init) {
  const response = await originalFetch.apply(this, arguments);
  if (String(input).endsWith('/v1/tts/jobs') && init && init.method === 'POST' && response.ok) {
    response.clone().json().then(body => window.__speechJobs.push([String(input), body.job_id]));
  }
  return response;
};"""

# The interface's own download requests, read from its download status poll.
CAPTURE_DOWNLOAD_REQUESTS = """
window.__downloadPolls = [];
const original = window.fetch;
window.fetch = function (input, init) {
  const url = String(input);
  if (url.endsWith('/v1/model-downloads/status') && init && init.body) window.__downloadPolls.push([url, init.body]);
  return original.apply(this, arguments);
};"""


def engine_post(port: int, path: str, body: dict, method: str = "POST") -> dict:
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", json.dumps(body).encode(),
                                     {"content-type": "application/json"}, method=method)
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

    def download_default_model(self) -> int:
        """Downloads the default speech model (Pocket TTS) into the running engine; answers the engine's port."""
        self.js(CAPTURE_DOWNLOAD_REQUESTS)
        url, body = wait_for(lambda: self.js("return window.__downloadPolls[0] || null"),
                             what="a download status poll")
        port = int(url.split(":")[2].split("/")[0])
        requests = json.loads(body)
        wanted = next(r for r in requests
                      if r.get("base_model_key", r["model_key"]) == "pocket_tts" and r.get("preferred", True))
        download_model(port, wanted)
        return port

    def press(self, *keys: str) -> None:
        """A keyboard shortcut, such as Ctrl+9."""
        chain = ActionChains(self.driver).key_down(Keys.CONTROL)
        for key in keys:
            chain = chain.send_keys(key)
        chain.key_up(Keys.CONTROL).perform()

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

    def test_leaving_during_a_long_generation_cancels_it_and_says_so(self):
        self.download_default_model()
        # About 44,000 characters: far more than the engine speaks in the few seconds the user is away.
        self.paste_script(" ".join(SENTENCES * 420))
        wait_for(lambda: self.js("const b = document.querySelector('.speech-generate'); return !b.disabled"),
                 timeout=60, what="a ready model and voice to enable Generate")
        self.js(CAPTURE_SPEECH_JOBS)
        self.click(".speech-generate", "Generate")
        url, job = wait_for(lambda: self.js("return window.__speechJobs[0] || null"), what="the speech job")
        base = url.rsplit("/v1/", 1)[0]

        def engine_job_state() -> str:
            with urllib.request.urlopen(f"{base}/v1/tts/jobs/{job}", timeout=30) as answer:
                return json.loads(answer.read())["state"]

        wait_for(lambda: engine_job_state() == "running" and self.state() == "generating", timeout=60,
                 what="the job to run")

        # The user opens History and comes back.
        self.press("9")
        wait_for(lambda: self.js("return !!document.querySelector('.history-page')"), what="the history page")
        self.press("1")
        wait_for(lambda: self.js("return !!document.querySelector('.speech-script')"), what="the speech page again")

        wait_for(lambda: engine_job_state() == "cancelled", what="the engine job to be cancelled")
        wait_for(lambda: self.text("[data-testid=status-line]") == "Generation cancelled.",
                 what="the status line to say the generation was cancelled")
        self.assertEqual(self.state(), "idle")
        self.assertIn("Generation cancelled.", self.text(".result-card"))
        self.assertFalse(self.js("return [...document.querySelectorAll('.result-card button')]"
                                 ".some(b => b.textContent.includes('Cancel'))"))
        self.assertEqual(self.text(".speech-generate").strip(), "Generate")
        self.screenshot("speech-left-during-generation")

    def test_generate_play_seek_export_validate_and_a_lost_engine(self):
        self.screenshot("speech-idle")
        port = self.prepare_models()
        # The voice used below gets a picture, which the studio reads from the engine when it starts.
        picture = self.sandbox.dir / "vivian.png"
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=orange:s=32x32", "-frames:v", "1",
                        str(picture)], check=True)
        engine_post(port, "/v1/voices/library/qwen3_tts:qwen3_vivian", {"thumbnail_source_path": str(picture)}, "PATCH")
        self.driver.refresh()
        self.app.wait_for_interface()
        self.app.wait_ready(what="Ready again")
        self.app.dismiss_native_runtime_offer()

        # Model and voice through the inspector.
        self.click(".model-hero button", "Change")
        # The models came in behind the interface's back: a row it still thinks missing opens the Model Manager.
        wait_for(lambda: self.js("const row = [...document.querySelectorAll('.model-picker-row')]"
                                 ".find(r => r.textContent.includes(arguments[0]));"
                                 "return !!row && !row.querySelector('[aria-label=\"Not downloaded\"]');", "Qwen3 1.7B"),
                 what="the picker to know Qwen3 1.7B is downloaded")
        self.click(".model-picker-row", "Qwen3 1.7B")
        wait_for(lambda: self.js("return !!document.querySelector('.voice-chip')"), what="the voices")
        self.click(".voice-chip", "Vivian")
        wait_for(lambda: "Vivian" in self.text(".voice-card-text strong"), what="Vivian chosen")
        # The web view loads the picture from the engine (in CORS mode: the engine refuses what another site loads).
        wait_for(lambda: self.js("const img = document.querySelector('.voice-card-avatar img');"
                                 "return !!img && img.complete && img.naturalWidth === 32;"), what="Vivian's picture")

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
        answer_file_dialog("Save File", destination)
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

    def test_typing_in_the_script_is_counted_and_can_be_undone(self):
        typed = "Hello there"
        self.app.wait_settled()
        script = self.driver.find_element(By.CSS_SELECTOR, ".speech-script")
        ActionChains(self.driver).click(script).send_keys(typed).perform()
        wait_for(lambda: self.text(".speech-counter") == f"{len(typed)}/∞ Characters", what="the count of the typed text")
        self.assertEqual(self.js("return document.querySelector('.speech-script').value"), typed)

        # The text area's own undo, as Ctrl+Z runs it (a shortcut sent through the driver does not reach the web
        # view's editing commands): the page never rewrote the text area under the typing.
        self.assertTrue(self.js("return document.execCommand('undo')"))
        undone = self.js("return document.querySelector('.speech-script').value")
        self.assertTrue(typed.startswith(undone), undone)
        wait_for(lambda: self.text(".speech-counter") == f"{len(undone)}/∞ Characters", what="the count after undo")

    def test_script_typed_just_before_leaving_the_page_is_kept(self):
        typed = "Typed a moment before leaving."
        self.app.wait_settled()
        script = self.driver.find_element(By.CSS_SELECTOR, ".speech-script")
        # Typing and both page switches go as one sequence of key presses, well within the draft's delay.
        (ActionChains(self.driver).click(script).send_keys(typed)
         .key_down(Keys.CONTROL).send_keys("5").key_up(Keys.CONTROL)
         .key_down(Keys.CONTROL).send_keys("1").key_up(Keys.CONTROL).perform())
        wait_for(lambda: self.js("return !!document.querySelector('.speech-script')"), what="the speech page again")
        self.assertEqual(self.js("return localStorage.getItem('quenari.speech.draft')"), typed)
        self.assertEqual(self.js("return document.querySelector('.speech-script').value"), typed)


    def test_history_and_player_say_when_audio_is_gone(self):
        port = self.app.invoke("backend_status")["value"]["port"]
        clip = self.sandbox.dir / "tone.wav"
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ar", "24000",
                        "-ac", "1", str(clip)], check=True)
        saved = base64.b64encode(clip.read_bytes()).decode()
        now = int(time.time() * 1000)
        entries = []
        for index, voice in enumerate(["af_heart", "am_adam"]):
            item = engine_post(port, "/v1/audio", {"engine": "kokoro", "voice": voice, "audio_base64": saved})
            entries.append({"id": f"speech-{item['id']}", "createdAt": now - index, "kind": "speech", "item": item})
        self.js("localStorage.setItem('quenari.history', arguments[0])", json.dumps(entries))
        self.driver.refresh()
        self.app.wait_for_interface(timeout=self.INTERFACE_TIMEOUT)
        self.app.wait_ready()
        self.app.dismiss_native_runtime_offer()
        self.app.wait_settled()
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("9").key_up(Keys.CONTROL).perform()
        rows = "return [...document.querySelectorAll('.history-item')].map(r => r.textContent)"
        wait_for(lambda: len(self.js(rows)) == 2, what="the two entries")
        self.assertFalse(any("Audio file missing" in row for row in self.js(rows)))

        # The generated audio goes behind the page's back: playing an entry says so in the player and the row.
        request = urllib.request.Request(f"http://127.0.0.1:{port}/v1/audio", method="DELETE")
        with urllib.request.urlopen(request, timeout=30) as answer:
            self.assertEqual(json.loads(answer.read())["deleted"], 2)
        self.app.wait_settled()
        self.driver.find_element(By.CSS_SELECTOR, ".history-item .history-play-button").click()
        wait_for(lambda: self.text(".player-source-problem") ==
                 "This audio file no longer exists. It may have been removed with the generated audio.",
                 what="the player's message")
        self.assertEqual(self.js("return document.querySelectorAll('.waveform-bar').length"), 0)
        self.assertEqual(self.js("return [...document.querySelectorAll('.player-time')].map(t => t.textContent)"),
                         ["0:00", "0:00"])
        wait_for(lambda: "Audio file missing" in self.js(rows)[0], what="the played row to say its audio is gone")
        StudioTestCase.screenshot(self, "player-audio-gone")

        # Clearing generated audio from the settings has every entry checked again.
        self.driver.find_element(By.CSS_SELECTOR, "[data-tour=settings]").click()
        self.click(".settings-dialog button", "Data & Privacy")
        self.click(".settings-dialog button", "Clear generated audio files")
        answer_dialog("Quenari", "key:Return")  # the app's own question, answered Yes
        wait_for(lambda: self.text("[data-testid=status-line]") == "Cleared 0 generated audio files.",
                 what="the clearing")
        self.driver.find_element(By.CSS_SELECTOR, "[aria-label='Close settings']").click()
        wait_for(lambda: all("Audio file missing" in row for row in self.js(rows)), what="both rows to say so")
        self.assertEqual(self.js("return [...document.querySelectorAll('.history-play-button')].map(b => b.disabled)"),
                         [True, True])
        StudioTestCase.screenshot(self, "history-audio-missing")


if __name__ == "__main__":
    unittest.main()
