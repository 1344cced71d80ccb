"""End to end in the real app: transcribe a spoken clip on the transcription page and export its captions
as SRT; dub a small video on the dubbing page and export it as MP4 with the new track, checked with ffprobe."""

from __future__ import annotations

import base64
import json
import os
import re
import signal
import subprocess
import unittest
from pathlib import Path

from selenium.common.exceptions import WebDriverException

from harness import DevStudioTestCase, answer_file_dialog, wait_for
from test_engine import engine_pids
from test_media import probe
from test_studio import SCREENSHOTS

# Sentences of common words in espeak-ng's Klatt voice, which the recogniser hears well.
SENTENCES = [
    ("The weather is nice today.", 40),
    ("Please close the door when you leave.", 85),
    ("We went to the store to buy some bread.", 40),
]


def run(*args: str) -> None:
    subprocess.run(list(args), check=True, capture_output=True)


def make_dialogue(folder: Path) -> Path:
    """Two voices taking turns, each sentence followed by a pause."""
    parts = []
    for index, (text, pitch) in enumerate(SENTENCES):
        part = folder / f"line{index}.wav"
        run("espeak-ng", "-v", "en-us+klatt", "-s", "150", "-p", str(pitch), "-w", str(part), text)
        parts.append(part)
    inputs = [arg for part in parts for arg in ("-i", str(part))]
    graph = "".join(f"[{i}]apad=pad_dur=0.8[p{i}];" for i in range(len(parts)))
    graph += "".join(f"[p{i}]" for i in range(len(parts))) + f"concat=n={len(parts)}:v=0:a=1"
    dialogue = folder / "dialogue.wav"
    run("ffmpeg", "-nostdin", "-y", "-v", "error", *inputs, "-filter_complex", graph, "-ar", "22050", str(dialogue))
    return dialogue


class StudioFlow(DevStudioTestCase):
    def prepare(self):
        self.media = self.sandbox.dir / "Media files"
        self.media.mkdir()

    def find(self, selector: str, label: str, enabled: bool = False):
        return self.js("return [...document.querySelectorAll(arguments[0])]"
                       ".find(e => e.textContent.includes(arguments[1]) && !(arguments[2] && e.disabled)) || null",
                       selector, label, enabled)

    def click(self, selector: str, label: str, timeout: float | None = None, enabled: bool = True) -> None:
        """Clicks the element once it is there and takes clicks (a dialog or a page may still be moving)."""
        def clicked() -> bool:
            element = self.find(selector, label, enabled)
            try:
                if element is not None:
                    self.js("arguments[0].scrollIntoView({block: 'center'})", element)
                return element is not None and (element.click() or True)
            except WebDriverException as error:
                return False
        wait_for(clicked, timeout=timeout, what=f"{selector} reading {label!r} to take a click")

    def status(self) -> str:
        return self.text("[data-testid=status-line]") or ""

    def screenshot(self, name: str) -> None:
        self.app.wait_settled()
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        self.assertTrue(self.driver.get_screenshot_as_file(str(SCREENSHOTS / f"{name}.png")))

    def open_page(self, label: str) -> None:
        """Opens a page from the sidebar, expanding its group first when it is closed."""
        press = ("const item = [...document.querySelectorAll(arguments[0])].find(e => e.textContent.includes(arguments[1]));"
                 "if (item) item.click(); return !!item;")
        if not self.js(press, ".nav-item-nested", label):
            self.assertTrue(self.js(press, ".nav-group-header", "AI Transcription"))
            wait_for(lambda: self.js(press, ".nav-item-nested", label), what=f"the {label} entry")

    def drop_file(self, path: Path) -> None:
        """Drops a file on the page's drop zone as a file dragged from the desktop arrives: a File in a drop event."""
        self.js("const bytes = Uint8Array.from(atob(arguments[1]), c => c.charCodeAt(0));"
                "const transfer = new DataTransfer(); transfer.items.add(new File([bytes], arguments[0]));"
                "const zone = document.querySelector('.media-drop-zone');"
                "for (const type of ['dragenter', 'dragover', 'drop'])"
                "  zone.dispatchEvent(new DragEvent(type, {dataTransfer: transfer, bubbles: true, cancelable: true}));",
                path.name, base64.b64encode(path.read_bytes()).decode())

    def download_through_prompt(self, model_key: str) -> None:
        """Presses the page's download prompt and waits for the model's record to say it arrived."""
        self.click(".model-download-prompt button", "Download")
        downloaded = ("return (JSON.parse(localStorage.getItem('quenari.downloadedModels')) || [])"
                      ".some(r => r.modelKey === arguments[0] && r.status === 'downloaded')")
        wait_for(lambda: self.js(downloaded, model_key), timeout=60, what=f"the download of {model_key}")

    def press(self, key: str) -> None:
        """A page shortcut: Ctrl and the key."""
        self.js("window.dispatchEvent(new KeyboardEvent('keydown', {key: arguments[0], ctrlKey: true, bubbles: true}))", key)

    # ----------------------------------------------------------------- flows

    def test_a_transcription_goes_on_while_the_user_is_on_another_page(self):
        dialogue = make_dialogue(self.media)
        # Four times the dialogue: long enough to leave the page while it is being transcribed.
        clip = self.media / "interview.wav"
        run("ffmpeg", "-nostdin", "-y", "-v", "error", "-stream_loop", "3", "-i", str(dialogue), str(clip))
        self.open_page("Drop & Transcribe")
        wait_for(lambda: self.text(".transcription-page h1") == "AI Transcription", what="the transcription page")
        self.download_through_prompt("parakeet_tdt_0_6b_v3")
        self.drop_file(clip)
        wait_for(lambda: self.status() == "Selected interview.wav.", what="the chosen clip")
        self.click(".transcribe-button", "Transcribe Media")
        wait_for(lambda: self.js("return !!document.querySelector('.operation-progress-card')"), interval=0.02,
                 what="the transcription to run")

        self.press("9")
        wait_for(lambda: self.js("return !!document.querySelector('.history-page')"), what="the history page")
        wait_for(lambda: self.status() in ("Transcription complete.", "Transcription cancelled."), timeout=120,
                 what="the transcription to end while the user is away")
        self.assertEqual(self.status(), "Transcription complete.")

        self.press("0")
        wait_for(lambda: self.js("return !!document.querySelector('.transcription-page')"), what="the page again")
        self.assertEqual(self.text(".media-drop-zone strong"), "interview.wav")
        transcript = self.js("return document.querySelector('.transcript-text').value")
        self.assertIn("weather", transcript.lower())
        self.screenshot("transcription-done-while-away")

    def test_an_engine_that_died_while_idle_is_told_and_started_again_by_the_next_transcription(self):
        clip = make_dialogue(self.media)
        self.open_page("Drop & Transcribe")
        wait_for(lambda: self.text(".transcription-page h1") == "AI Transcription", what="the transcription page")
        self.download_through_prompt("parakeet_tdt_0_6b_v3")
        self.drop_file(clip)
        wait_for(lambda: self.status() == "Selected dialogue.wav.", what="the chosen clip")

        before = engine_pids(self.sandbox.data_root)
        self.assertTrue(before)
        for pid in before:
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: self.status() == "The local speech engine stopped unexpectedly. It starts again with your next request.",
                 what="the status line to tell the engine stopped")
        self.screenshot("transcription-engine-stopped")

        self.click(".transcribe-button", "Transcribe Media")
        wait_for(lambda: self.status() in ("Transcription complete.",) or bool(self.js(
            "return !!document.querySelector('.transcription-page .error-notice, .transcription-page [role=alert]')")),
                 timeout=120, what="the transcription to end")
        self.assertEqual(self.status(), "Transcription complete.")
        after = engine_pids(self.sandbox.data_root)
        self.assertTrue(after)
        self.assertFalse(set(after) & set(before))

    def test_transcribe_a_clip_and_export_captions(self):
        clip = make_dialogue(self.media)
        self.open_page("Drop & Transcribe")
        wait_for(lambda: self.text(".transcription-page h1") == "AI Transcription", what="the transcription page")
        self.screenshot("transcription-idle")
        self.download_through_prompt("parakeet_tdt_0_6b_v3")

        # A file of another kind is refused with the kinds the page takes.
        notes = self.media / "notes.txt"
        notes.write_text("Not something to transcribe.")
        self.drop_file(notes)
        refusal = ("Cannot import notes.txt: drop an audio file (WAV, MP3, M4A, FLAC or OGG) "
                   "or a video (MP4, MOV, MKV, WebM or AVI).")
        wait_for(lambda: self.status() == refusal, what="the refusal of a text file")
        self.assertIn(refusal, self.text(".transcription-page .error-notice") or "")
        self.screenshot("transcription-wrong-file")

        self.drop_file(clip)
        wait_for(lambda: self.status() == "Selected dialogue.wav.", what="the chosen clip")
        self.click(".transcribe-button", "Transcribe Media")
        wait_for(lambda: self.status() == "Transcription complete.", timeout=90, what="the transcript")
        transcript = self.js("return document.querySelector('.transcript-text').value")
        heard = set(re.findall(r"[a-z]+", transcript.lower()))
        wanted = set(re.findall(r"[a-z]+", " ".join(text for text, _ in SENTENCES).lower()))
        self.assertGreaterEqual(len(heard & wanted) / len(wanted), 0.6, transcript)
        self.assertEqual(json.loads(self.js("return JSON.stringify(localStorage.getItem('quenari.transcription.text'))")),
                         transcript)
        self.screenshot("transcription-result")

        destination = self.media / "dialogue captions.srt"
        self.click(".transcript-head button", "SRT")
        answer_file_dialog("Save File", destination)
        wait_for(lambda: destination.exists() and self.status() == "Saved dialogue captions.srt.",
                 what="the SRT file")
        blocks = destination.read_text().split("\n\n")
        self.assertGreaterEqual(len(blocks), len(SENTENCES))
        timing = re.compile(r"^\d+\n(\d\d:\d\d:\d\d,\d{3}) --> (\d\d:\d\d:\d\d,\d{3})\n\S")
        times = [timing.match(block).groups() for block in blocks]
        self.assertEqual(times, sorted(times))

    def test_dub_voices_follow_the_dub_language(self):
        srt = self.media / "interview.srt"
        srt.write_text("1\n00:00:00,000 --> 00:00:02,000\nGood morning.\n\n"
                       "2\n00:00:02,500 --> 00:00:04,000\nSee you soon.\n")
        self.open_page("AI Dubbing")
        wait_for(lambda: self.text(".dubbing-page h1") == "AI Dubbing", what="the dubbing page")
        self.click(".segmented button", "Import SRT")
        self.drop_file(srt)
        wait_for(lambda: self.status() == "Imported 2 subtitle segments.", what="the imported script")
        self.click(".dub-footer button", "Next: Edit Script")
        wait_for(lambda: self.js("return !!document.querySelector('.dub-script')"), what="the script step")
        self.click(".dub-footer button", "Next: Choose Voice")
        wait_for(lambda: self.js("return !!document.querySelector('.dub-generate')"), what="the voice step")
        heading = lambda: self.text(".dub-generate strong")  # noqa: E731

        # The defaults, Supertonic in Spanish: a Spanish voice; only the model's download is missing.
        wait_for(lambda: heading() == "Supertonic is not ready", what="the model check")
        self.assertIn("Spanish", self.text(".dub-voice-card"))
        self.download_through_prompt("supertonic")
        wait_for(lambda: heading() == "Ready to generate", what="Supertonic ready in Spanish")
        self.assertIsNone(self.js("return document.querySelector('.dub-no-voice')"))
        self.screenshot("dubbing-spanish-voice")

        # VoxCPM2 lists Khmer, which nothing here speaks: the page says so and offers what works.
        self.click(".model-hero button", "Change")
        self.click(".model-picker-row", "VoxCPM2 Medium")
        self.js("const select = [...document.querySelectorAll('.dub-voice-grid select')][0];"
                "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'km');"
                "select.dispatchEvent(new Event('change', {bubbles: true}));")
        wait_for(lambda: "No Khmer voice for VoxCPM2" in (self.text(".dub-no-voice") or ""), what="the missing voice")
        self.assertTrue(self.find(".dub-no-voice button", "Dub in English"))
        self.screenshot("dubbing-no-voice")
        self.click(".dub-no-voice button", "Dub in English")
        wait_for(lambda: self.js("return !document.querySelector('.dub-no-voice')"), what="an English voice")
        self.assertIn("English", self.text(".dub-voice-card"))

    def test_dub_a_video_and_export_it(self):
        dialogue = make_dialogue(self.media)
        # Ten seconds of picture whose sound stops at eight, as recorders often leave them.
        video = self.media / "tiny talk.mp4"
        run("ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=10",
            "-i", str(dialogue), "-f", "lavfi", "-i", "sine=frequency=110:sample_rate=22050",
            "-filter_complex", "[1]apad=whole_dur=8[d];[2]volume=0.1[t];[d][t]amix=inputs=2:duration=first:normalize=0[a]",
            "-map", "0:v", "-map", "[a]", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
            "-c:a", "aac", str(video))
        source = probe(video)

        self.open_page("AI Dubbing")
        wait_for(lambda: self.text(".dubbing-page h1") == "AI Dubbing", what="the dubbing page")
        self.download_through_prompt("whisper_large_v3_turbo")
        self.drop_file(video)
        wait_for(lambda: self.status() == "Selected tiny talk.mp4.", what="the chosen video")
        self.screenshot("dubbing-source")
        self.click(".transcribe-button", "Transcribe Source")
        wait_for(lambda: self.js("return !!document.querySelector('.dub-script')"), timeout=90, what="the script step")
        # The script step shows before the status line has caught up with it.
        wait_for(lambda: self.status() == "Timed script ready for review or translation.", what="the ready status")
        segments = self.js("return document.querySelectorAll('.dub-segment').length")
        self.assertEqual(segments, len(SENTENCES))
        self.screenshot("dubbing-script")

        self.click(".dub-footer button", "Next: Choose Voice")
        wait_for(lambda: self.js("return !!document.querySelector('.dub-generate')"), what="the voice step")
        self.download_through_prompt("supertonic")
        # The script stays English (no translation here): dub it in English.
        self.js("const select = [...document.querySelectorAll('.dub-voice-grid select')][0];"
                "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'en');"
                "select.dispatchEvent(new Event('change', {bubbles: true}));")
        self.screenshot("dubbing-voices")
        self.click(".dub-generate button", "Generate Dubbed Track")
        wait_for(lambda: self.js("return !!document.querySelector('.dub-result')"), timeout=120, what="the dubbed track")
        self.screenshot("dubbing-result")

        destination = self.media / "tiny talk dubbed.mp4"
        self.click(".dub-result button", "Export Dubbed Video")
        answer_file_dialog("Save File", destination)
        wait_for(lambda: self.status() == "Dubbed media exported.", timeout=60, what="the export")
        found = probe(destination)
        streams = [(s["codec_type"], s["codec_name"]) for s in found["streams"]]
        source_video = next(s for s in source["streams"] if s["codec_type"] == "video")
        self.assertEqual(streams, [("video", source_video["codec_name"]), ("audio", "aac")])
        # The whole picture is kept; the new sound runs to its end.
        picture = float(source_video["duration"])
        for stream in found["streams"]:
            self.assertAlmostEqual(float(stream["duration"]), picture, delta=0.1, msg=stream["codec_type"])
        self.assertAlmostEqual(float(found["format"]["duration"]), picture, delta=0.1)


if __name__ == "__main__":
    unittest.main()
