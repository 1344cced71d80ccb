"""End to end: the voice pages in the real app — the voice picker and the Voice Manager, a
conversation of three speakers rendered, merged and played; a voice cloned from a spoken sample
(trimmed to a clean section) and then used on the speech page; a voice designed from a
description and saved; and a spoken clip, then a video whose sound outlasts its picture, converted to another
voice, the video exported with its picture's length."""
from __future__ import annotations

import base64
import json
import subprocess
import time
import unittest
from pathlib import Path

from selenium.common.exceptions import WebDriverException

from harness import DevStudioTestCase, answer_file_dialog, wait_for
from harness_support import download_model
from test_media import probe
from test_select_read import full_screenshot
from test_speech import CAPTURE_DOWNLOAD_REQUESTS

SCRIPT = "\n".join([
    "[Host]: Welcome back to the show.",
    "[Guest]: Thank you for having me.",
    "[Critic]: I have a few questions.",
])
# Read in espeak-ng's Klatt voice, each followed by a pause: about 15 seconds, so the clone page asks for a trim.
SAMPLE = [
    "The weather is nice today.",
    "Please close the door when you leave.",
    "We went to the store to buy some bread.",
    "The children are playing in the park.",
    "My brother likes to read books at night.",
]
SET_VALUE = ("const field = arguments[0];"
             "const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;"
             "Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, arguments[1]);"
             "field.dispatchEvent(new Event('input', {bubbles: true}));")


def spoken_clip(path: Path, sentences: list[str]) -> Path:
    """The sentences read by espeak-ng, each followed by 0.8 s of silence."""
    parts = []
    for index, text in enumerate(sentences):
        part = path.with_name(f"{path.stem}-{index}.wav")
        subprocess.run(["espeak-ng", "-v", "en-us+klatt", "-s", "150", "-w", str(part), text], check=True)
        parts.append(part)
    inputs = [arg for part in parts for arg in ("-i", str(part))]
    graph = "".join(f"[{i}]apad=pad_dur=0.8[p{i}];" for i in range(len(parts)))
    graph += "".join(f"[p{i}]" for i in range(len(parts))) + f"concat=n={len(parts)}:v=0:a=1"
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", *inputs, "-filter_complex", graph, str(path)], check=True)
    return path


class VoicePagesTest(DevStudioTestCase):
    # ------------------------------------------------------------------ helpers

    def status(self) -> str:
        return self.text("[data-testid=status-line]") or ""

    def find(self, selector: str, label: str = "", index: int = 0):
        """The enabled element matching `selector` whose text holds `label` (`index` counts from the end when negative)."""
        return self.js("const all = [...document.querySelectorAll(arguments[0])]"
                       "  .filter(e => e.textContent.includes(arguments[1]) && !e.disabled);"
                       "return all.at(arguments[2]) || null;", selector, label, index)

    def click(self, selector: str, label: str = "", index: int = 0, timeout: float | None = None) -> None:
        """Clicks the element once it is there and takes clicks (a dialog may still be moving in)."""
        def clicked() -> bool:
            element = self.find(selector, label, index)
            try:
                if element is not None:
                    self.js("arguments[0].scrollIntoView({block: 'center'})", element)
                return element is not None and (element.click() or True)
            except WebDriverException:
                return False
        wait_for(clicked, timeout=timeout, what=f"{selector} reading {label!r} to take a click")

    def type_into(self, selector: str, value: str, index: int = 0) -> None:
        """Replaces a field's text as a paste does."""
        self.js(SET_VALUE, wait_for(lambda: self.find(selector, "", index), what=selector), value)

    def open_page(self, page: str) -> None:
        self.click(f"[data-tour-nav={page}]")
        wait_for(lambda: self.js("return document.querySelector('.app-content').dataset.page") == page, what=page)

    def drop_file(self, selector: str, path: Path) -> None:
        """Drops a file as one dragged from the desktop arrives: a File in a drop event."""
        self.js("const bytes = Uint8Array.from(atob(arguments[2]), c => c.charCodeAt(0));"
                "const transfer = new DataTransfer(); transfer.items.add(new File([bytes], arguments[1]));"
                "const zone = document.querySelector(arguments[0]);"
                "for (const type of ['dragenter', 'dragover', 'drop'])"
                "  zone.dispatchEvent(new DragEvent(type, {dataTransfer: transfer, bubbles: true, cancelable: true}));",
                selector, path.name, base64.b64encode(path.read_bytes()).decode())

    def look(self, name: str) -> None:
        """A full-screen picture once every finite animation has ended (looping ones never do)."""
        wait_for(lambda: self.js("return document.getAnimations().every(a => a.playState !== 'running'"
                                 " || a.effect.getTiming().iterations === Infinity)"), what="the animations to end")
        time.sleep(1)  # the X window lags the page by a frame or more under Xvfb
        full_screenshot(f"voices-{name}")

    def engine_port(self) -> int:
        url, _ = wait_for(lambda: self.js("return window.__downloadPolls[0] || null"),
                          what="a download status poll")
        return int(url.split(":")[2].split("/")[0])

    def download(self, *model_keys: str) -> None:
        """Downloads catalogue models as the interface asks for them, read from its download status poll."""
        self.js(CAPTURE_DOWNLOAD_REQUESTS)
        port = self.engine_port()
        requests = json.loads(self.js("return window.__downloadPolls[0][1]"))
        for key in model_keys:
            download_model(port, next(r for r in requests if r["model_key"] == key))
        # The interface reads the records again when the studio reloads.
        self.driver.refresh()
        self.app.wait_for_interface()
        self.app.wait_ready(what="Ready again")
        self.app.dismiss_native_runtime_offer()

    def history(self) -> list:
        return json.loads(self.js("return localStorage.getItem('quenari.history')") or "[]")

    def playing_clip(self) -> str:
        return wait_for(lambda: self.js("const a = [...document.querySelectorAll('audio')].find(a => !a.paused && a.currentSrc);"
                                        "return a ? a.currentSrc : null"),
                        what="a clip playing")

    # ------------------------------------------------------------------ flows

    def test_picker_manager_and_a_conversation_of_three_speakers(self):
        self.download("pocket_tts")

        # The sidebar's Voice Manager, then the picker it switches to.
        self.click("button", "Voice Manager")
        wait_for(lambda: self.js("return !!document.querySelector('.voice-manager .vm-card')"), what="the Voice Manager")
        self.look("manager")
        self.click(".voice-manager .glass-button", "Voice picker")
        wait_for(lambda: self.js("return document.querySelectorAll('.vp-tile').length") > 0, what="voice tiles")
        self.look("picker")
        self.click(".voice-picker .modal-close")
        wait_for(lambda: self.text(".voice-picker") is None, what="the picker to close")

        # A conversation of three speakers: the third speaker is added and given its own voice.
        self.open_page("conversations")
        self.type_into(".conversation-script", SCRIPT)
        self.click(".conversation-panel-head .glass-button", "Add")
        self.type_into(".conversation-speaker input", "Critic", index=-1)
        self.click(".conversation-voice", index=-1)
        wait_for(lambda: len(self.js("return [...document.querySelectorAll('.vp-tile')]")) > 1, what="the scoped picker")
        self.click(".vp-tile", index=1)
        wait_for(lambda: self.text(".voice-picker") is None, what="the picker to close")
        voices = self.js("return [...document.querySelectorAll('.conversation-voice')].map(b => b.textContent)")
        self.assertEqual(len(voices), 3)
        self.assertNotEqual(voices[2], voices[0])
        self.look("conversation")
        self.click(".conversation-generate", "Generate")
        wait_for(lambda: self.status() == "Conversation render complete: 3 dialogue clips merged.", timeout=180,
                 what="the merged conversation")
        self.assertIn("Generation complete!", self.text(".result-card"))
        self.look("conversation-done")
        self.click(".result-card .glass-button", "Play")
        self.assertIn("/v1/audio/", self.playing_clip())
        entry = self.history()[0]
        self.assertEqual(entry["kind"], "conversations")
        self.assertGreater(float(probe(entry["item"]["output_path"])["format"]["duration"]), 3.0)

    def test_clone_a_voice_from_a_spoken_sample_and_speak_with_it(self):
        self.download("whisper_base", "pocket_tts")
        sample = spoken_clip(self.sandbox.dir / "reading-sample.wav", SAMPLE)
        self.assertGreater(float(probe(sample)["format"]["duration"]), 12.5)
        self.open_page("clone")
        self.look("clone")
        self.type_into("input[placeholder='e.g. My Voice']", "Reading Voice")

        # The sample is too long: the page asks for a clean section, suggests one, and keeps the trimmed copy.
        self.drop_file(".clone-card:has(.clone-drop)", sample)
        wait_for(lambda: self.text(".trim-dialog") is not None, what="the trim dialog")
        self.look("clone-trim")
        self.assertEqual(self.status(), "Audio is longer than 12 seconds. Pick a clean 5-12 second section to use for cloning.")
        self.click("button", "Use Selected Clip")
        wait_for(lambda: self.status().startswith("Reference script filled from Whisper Base"), timeout=60,
                 what="the reference script")
        self.assertTrue(self.text(".clone-reference strong").startswith("quenari-voice-clone-trim-"))
        script = self.js("return document.querySelector('.clone-page textarea').value")
        self.assertTrue(script.strip(), "the transcription left the script empty")
        self.look("clone-ready")

        # Verified and saved; "Use now" opens the speech page with the clone chosen.
        self.click(".clone-page .glass-button", "Create Voice Clone")
        self.click("button", "Yes I have, save the voice")
        wait_for(lambda: self.status() == "Voice cloned: Reading Voice", timeout=60, what="the saved clone")
        self.look("clone-created")
        self.click("button", "Use now")
        wait_for(lambda: self.js("return document.querySelector('.app-content').dataset.page") == "speech",
                 what="the speech page")
        self.type_into(".speech-script", "Thank you for listening.")
        self.click(".speech-generate", "Generate")
        wait_for(lambda: self.js("const el = document.querySelector('[data-state]'); return el && el.dataset.state") == "result",
                 timeout=90, what="speech in the cloned voice")
        self.assertIn("Reading Voice", self.text(".voice-card-text strong"))
        self.assertEqual(self.history()[0]["item"]["engine"], "pocket_tts")
        self.look("clone-speech")

        # Deleting it reports when the engine is done.
        self.open_page("clone")
        self.click(".clone-voice button[aria-label='Delete voice']")
        self.click(".modal-footer button", "Delete")
        wait_for(lambda: self.status() == "Deleted Reading Voice.", what="the deletion")
        self.assertIn("Cloned voices will appear here after the first successful save.", self.text(".clone-page"))

    def test_design_a_voice_and_save_it(self):
        self.open_page("voice-design")
        self.click(".design-side .glass-button", "Download Model")
        wait_for(lambda: self.find(".design-main .glass-button", "Generate Voice") is not None, timeout=90,
                 what="the design model to be ready")
        self.look("design")
        self.click(".design-main .glass-button", "Generate Voice")
        wait_for(lambda: self.text(".design-save") is not None, timeout=120, what="the designed voice")
        self.type_into(".design-save input", "Harbour Narrator")
        self.look("design-result")
        self.click(".design-save .glass-button", "Save Voice")
        wait_for(lambda: "Harbour Narrator has been added to Your Voices." in (self.text(".modal-card") or ""),
                 timeout=60, what="the saved design")
        self.click(".modal-card .glass-button", "Done")
        wait_for(lambda: "Harbour Narrator" in (self.text(".design-side") or ""), what="the voice in Your Voices")
        self.look("design-saved")

    def test_convert_a_spoken_clip_and_a_video_to_another_voice(self):
        clip = spoken_clip(self.sandbox.dir / "spoken-line.wav", SAMPLE[:2])
        spoken = float(probe(clip)["format"]["duration"])
        self.open_page("voice-changer")
        self.click(".changer-missing .glass-button", "Download Model")
        wait_for(lambda: self.text(".changer-overlay") is None, timeout=90, what="the conversion model to be ready")
        self.drop_file(".changer-card", clip)
        wait_for(lambda: self.text(".changer-tile strong") == "spoken-line.wav",
                 what=f"the source ({self.status()})")
        wait_for(lambda: self.text(".changer-tile small") == f"Duration: {spoken:.1f}s", what="the clip's length")
        self.click(".changer-actions .glass-button", "Choose voice")
        self.click(".vp-tile")
        target = wait_for(lambda: self.text(".changer-tile.is-target strong") != "Select a voice"
                          and self.text(".changer-tile.is-target strong"), what="the target voice")
        self.look("changer")
        self.click(".changer-convert", "Convert Voice")
        wait_for(lambda: self.text(".changer-progress.is-done") is not None, timeout=120, what="the converted clip")
        self.assertIn(target, self.text(".changer-progress.is-done"))
        self.assertIn("/v1/audio/", self.playing_clip())
        self.look("changer-done")
        entry = self.history()[0]
        self.assertEqual(entry["kind"], "voice-changer")
        source, output = probe(clip), probe(entry["item"]["output_path"])
        self.assertAlmostEqual(float(output["format"]["duration"]), float(source["format"]["duration"]), delta=0.05)

        # A 2 s picture over the whole clip: the export keeps the picture's 2 s, and so does the conversion.
        video = self.sandbox.dir / "short picture.mp4"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=25:duration=2", "-i", str(clip), "-map", "0:v", "-map", "1:a",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", str(video)], check=True)
        self.assertGreater(spoken, 4)
        self.drop_file(".changer-card", video)
        wait_for(lambda: self.text(".changer-tile strong") == "short-picture.mp4", what=f"the video ({self.status()})")
        wait_for(lambda: self.text(".changer-tile small") == "Duration: 2.0s", what="the picture's length")
        self.click(".changer-convert", "Convert Voice")
        wait_for(lambda: "· 2.0s" in (self.text(".changer-progress.is-done") or ""), timeout=120,
                 what="the converted video sound")
        destination = self.sandbox.dir / "short picture-converted.mp4"
        self.click(".changer-progress.is-done .glass-button", "Export Video")
        answer_file_dialog("Save File", destination)
        wait_for(lambda: destination.exists() and self.status() == "Converted video exported.", timeout=60,
                 what=f"the exported video ({self.status()})")
        exported = probe(destination)
        lengths = {stream["codec_type"]: float(stream["duration"]) for stream in exported["streams"]}
        self.assertEqual(sorted(lengths), ["audio", "video"])
        self.assertAlmostEqual(lengths["video"], 2.0, delta=0.05)
        # The sound ends with the picture, give or take the AAC frames ffmpeg's -shortest lets through.
        self.assertAlmostEqual(lengths["audio"], 2.0, delta=0.2)


if __name__ == "__main__":
    unittest.main()
