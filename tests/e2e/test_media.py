"""End to end: generated speech exported as MP3 through the page bridge and ffmpeg."""

from __future__ import annotations

import json
import subprocess
import unittest
import wave

from harness import DrivenAppTestCase, ROOT, free_port
from harness_support import download_model


def probe(path) -> dict:
    out = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", str(path)],
                         capture_output=True, text=True, timeout=30, check=True).stdout
    return json.loads(out)


class MediaExportTest(DrivenAppTestCase):
    def test_generated_speech_is_exported_as_mp3(self):
        subprocess.run([str(ROOT / "scripts" / "dev-runtime"), str(self.sandbox.data_root)], check=True,
                       capture_output=True)
        port = free_port()
        self.assertTrue(self.app.invoke("start_backend", {"port": port})["ok"])
        download_model(port)
        speech = self.app.invoke("generate_speech", {"request": {"engine": "kokoro", "text": "Exported to a file."}})
        self.assertTrue(speech["ok"], speech)
        source = speech["value"]["output_path"]
        with wave.open(source, "rb") as audio:
            seconds = audio.getnframes() / audio.getframerate()
            frame = 1152 / audio.getframerate()  # the longest MP3 frame at this rate

        destination = self.sandbox.dir / "My Exports" / "speech take.mp3"
        exported = self.app.invoke("transcode_audio_file", {
            "sourcePath": source, "destinationPath": str(destination), "format": "mp3",
            "deleteSource": False, "bitrateKbps": 128})
        self.assertEqual(exported, {"ok": True, "value": str(destination)})

        found = probe(destination)
        self.assertEqual(found["format"]["format_name"], "mp3")
        self.assertEqual([(s["codec_name"], s["bit_rate"]) for s in found["streams"]], [("mp3", "128000")])
        # The encoder pads the start and the end by about a frame each.
        self.assertAlmostEqual(float(found["format"]["duration"]), seconds, delta=2 * frame)
        self.assertEqual(sorted(p.name for p in destination.parent.iterdir()), ["speech take.mp3"])

        refused = self.app.invoke("transcode_audio_file", {
            "sourcePath": source, "destinationPath": str(destination), "format": "mp3",
            "deleteSource": False, "bitrateKbps": 224})
        self.assertEqual(refused, {"ok": False, "error": "Audio bitrate must be 64, 96, 128, 160, 192, 256, or 320 kbps."})


if __name__ == "__main__":
    unittest.main()
