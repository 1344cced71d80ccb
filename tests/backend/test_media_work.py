"""Transcription, speakers, translation, dubbing, repair and previews, on media the tests make with
espeak-ng and ffmpeg; one engine with the models downloaded serves every case."""

from __future__ import annotations

import io
import math
import shutil
import subprocess
import tempfile
import unittest
import wave
from pathlib import Path

from .harness import MODELS, EngineTestCase, hub_request

MODELS.update({
    "local_translation": hub_request("local_translation", "quenari/m2m100-418m-ct2", ["model.bin"]),
    "sortformer_diarization": hub_request("sortformer_diarization", "quenari/sortformer-4spk", ["diar.gguf"]),
    "htdemucs": hub_request("htdemucs", "audio-cpp/audio.cpp-gguf", ["HTDemucs-GGUF/htdemucs-f16.gguf"]),
})

# Sentences of common words, spoken by espeak-ng's Klatt voice (which pocketsphinx hears best).
LINES = [
    ("Today is a beautiful day to walk in the park.", 40),
    ("Please call me when you arrive at the station.", 85),
    ("The weather is nice and the sun is shining.", 40),
    ("I will meet you at the main entrance tonight.", 85),
]
TONE_HZ = 110


def speak(text: str, out: Path, pitch: int = 50) -> None:
    subprocess.run(["espeak-ng", "-v", "en-us+klatt", "-s", "150", "-p", str(pitch), "-w", str(out), text], check=True)


def ffmpeg(*args: str) -> None:
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


def duration(path: Path) -> float:
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", str(path)],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def band_level(path: Path, low: float, high: float) -> float:
    """Mean level (dB) of the file within a frequency band."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-i", str(path), "-af",
                          f"highpass=f={low},lowpass=f={high},volumedetect", "-f", "null", "-"],
                         capture_output=True, text=True).stderr
    return float(out.split("mean_volume:")[1].split()[0])


def recall(expected: str, heard: str) -> float:
    words = [word.strip(".,").lower() for word in expected.split()]
    pool = [word.strip(".,").lower() for word in heard.split()]
    found = 0
    for word in words:
        if word in pool:
            pool.remove(word)
            found += 1
    return found / len(words)


class MediaWorkTest(EngineTestCase):
    models = ("kokoro", "whisper_base", "local_translation", "sortformer_diarization", "htdemucs")

    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        cls.media = Path(tempfile.mkdtemp(prefix="quenari-media-"))
        parts = []
        for index, (text, pitch) in enumerate(LINES):
            part = cls.media / f"line{index}.wav"
            speak(text, part, pitch)
            parts.append(part)
        inputs = [arg for part in parts for arg in ("-i", str(part))]
        graph = "".join(f"[{i}]apad=pad_dur=0.8[p{i}];" for i in range(len(parts)))
        graph += "".join(f"[p{i}]" for i in range(len(parts))) + f"concat=n={len(parts)}:v=0:a=1"
        cls.dialogue = cls.media / "dialogue.wav"
        ffmpeg(*inputs, "-filter_complex", graph, "-ar", "22050", str(cls.dialogue))
        # A 20-second clip: the dialogue over a steady low tone.
        cls.clip = cls.media / "clip.wav"
        ffmpeg("-i", str(cls.dialogue), "-f", "lavfi", "-i", f"sine=frequency={TONE_HZ}:duration=20:sample_rate=22050",
               "-filter_complex", "[1]volume=0.1[t];[0]apad[d];[d][t]amix=inputs=2:duration=shortest:normalize=0",
               "-ar", "22050", str(cls.clip))
        cls.tone = cls.media / "tone.wav"
        ffmpeg("-f", "lavfi", "-i", f"sine=frequency={TONE_HZ}:duration=20:sample_rate=22050", "-af", "volume=0.1",
               str(cls.tone))
        cls.transcript = cls.engine.request("POST", "/v1/audio/transcriptions", {
            "source_path": str(cls.clip), "language": "en", "identify_speakers": True,
            "separate_voice_and_bgm": True,
        }, timeout=120)

    @classmethod
    def tearDownClass(cls) -> None:
        super().tearDownClass()
        shutil.rmtree(cls.media, ignore_errors=True)

    def test_transcription_finds_most_words_with_their_times_and_speakers(self) -> None:
        self.assertEqual(self.transcript.status, 200, self.transcript)
        answer = self.transcript.json()
        segments = answer["segments"]
        self.assertEqual(len(segments), len(LINES), segments)
        heard = " ".join(segment["text"] for segment in segments)
        self.assertGreaterEqual(recall(" ".join(text for text, _ in LINES), heard), 0.6, heard)
        starts = [segment["start"] for segment in segments]
        self.assertEqual(starts, sorted(starts))
        for segment in segments:
            self.assertLess(segment["start"], segment["end"])
            for word in segment["words"]:
                self.assertTrue(segment["start"] <= word["start"] < word["end"] <= segment["end"], word)
        self.assertLess(segments[-1]["end"], answer["duration"])
        # Two voices take turns: the same two speakers alternate.
        self.assertEqual([segment["speaker"] for segment in segments],
                         ["Speaker 1", "Speaker 2", "Speaker 1", "Speaker 2"])

    def test_background_keeps_the_tone_and_drops_the_voice(self) -> None:
        background = Path(self.transcript.json()["background_path"])
        self.assertEqual(background.parent, (self.engine.runtime / "outputs").resolve())
        self.assertGreater(band_level(background, TONE_HZ - 20, TONE_HZ + 20), band_level(self.tone, TONE_HZ - 20, TONE_HZ + 20) - 3)
        self.assertLess(band_level(background, 400, 3000), band_level(self.clip, 400, 3000) - 15)

    def test_transcription_job_reports_progress_and_answers_the_same_segments(self) -> None:
        reply = self.engine.request("POST", "/v1/audio/transcriptions/jobs",
                                    {"source_path": str(self.dialogue), "language": "auto"})
        self.assertEqual(reply.status, 202, reply)
        seen: list[dict] = []
        final = self.wait(f"/v1/audio/transcriptions/jobs/{reply.json()['job_id']}", seen)
        self.assertEqual(final["state"], "completed", final)
        self.assertEqual(len(final["result"]["segments"]), len(LINES))
        progress = [status["progress"] for status in seen]
        self.assertEqual(progress, sorted(progress))

    def test_requests_the_engine_cannot_serve_are_refused_clearly(self) -> None:
        text_file = self.media / "notes.wav"
        text_file.write_text("not audio at all")
        cases = [
            ("/v1/audio/transcriptions", {"source_path": str(self.clip), "language": "fr"}, 422, "French"),
            ("/v1/audio/transcriptions", {"source_path": "/etc/passwd"}, 422, "not an audio or video file"),
            ("/v1/audio/transcriptions", {"source_path": str(text_file)}, 422, "does not hold audio"),
            ("/v1/audio/transcriptions", {"source_path": "relative.wav"}, 422, "absolute path"),
            ("/v1/audio/transcriptions", {"source_path": str(self.clip), "model_key": "parakeet_tdt_0_6b_v3"}, 409,
             "Parakeet TDT 0.6B v3 is not downloaded"),
            ("/v1/translation", {"texts": ["Hi"], "source_language": "en", "target_language": "fr"}, 422,
             "English to French"),
            ("/v1/audio/repair", {"source_path": str(self.clip), "sections": [
                {"start": 1, "end": 2, "replacement_path": "/etc/hostname"}]}, 422, "hostname"),
        ]
        for path, body, status, detail in cases:
            with self.subTest(path=path, body=body):
                reply = self.engine.request("POST", path, body)
                self.assertEqual(reply.status, status, reply)
                self.assertIn(detail, reply.json()["detail"])
        preview = self.engine.request("GET", "/v1/source-audio-preview?path=%2Fetc%2Fpasswd")
        self.assertEqual(preview.status, 422)

    def test_english_to_spanish_translation(self) -> None:
        reply = self.engine.request("POST", "/v1/translation/jobs", {
            "texts": ["Hello, how are you?", "", "The weather is nice today."],
            "source_language": "en", "target_language": "es"})
        self.assertEqual(reply.status, 202, reply)
        final = self.wait(f"/v1/translation/jobs/{reply.json()['job_id']}")
        self.assertEqual(final["state"], "completed", final)
        texts = final["result"]["texts"]
        self.assertEqual(len(texts), 3)
        self.assertIn("Hola", texts[0])
        self.assertEqual(texts[1], "")
        self.assertIn("tiempo", texts[2])
        pairs = self.engine.request("GET", "/v1/translation/pairs").json()["data"]
        self.assertIn({"source_language": "en", "target_language": "es"}, pairs)

    def test_dub_is_the_source_length_and_keeps_the_tone(self) -> None:
        answer = self.transcript.json()
        segments = [{"request": {"engine": "kokoro", "voice": "am_adam" if s["speaker"] == "Speaker 1" else "af_heart",
                                 "text": text, "language": "en", "normalize_loudness": True},
                     "start": s["start"], "end": s["end"]}
                    for s, (text, _pitch) in zip(answer["segments"], LINES)]
        reply = self.engine.request("POST", "/v1/dubbing/jobs", {
            "segments": segments, "duration": answer["duration"], "background_path": answer["background_path"]})
        self.assertEqual(reply.status, 202, reply)
        final = self.wait(f"/v1/tts/jobs/{reply.json()['job_id']}")
        self.assertEqual(final["state"], "completed", final)
        dub = Path(final["result"]["output_path"])
        self.assertAlmostEqual(duration(dub), duration(self.clip), delta=0.05)
        self.assertGreater(band_level(dub, TONE_HZ - 20, TONE_HZ + 20), band_level(self.tone, TONE_HZ - 20, TONE_HZ + 20) - 3)
        self.assertTrue(final["result"]["message"])

    def test_repair_replaces_only_the_sections(self) -> None:
        replacement = self.media / "fix.wav"
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=1000:duration=1.5:sample_rate=22050", str(replacement))
        reply = self.engine.request("POST", "/v1/audio/repair", {
            "source_path": str(self.dialogue), "engine": "kokoro", "voice": "af_heart", "voice_name": "Heart",
            "sections": [{"start": 2.0, "end": 3.0, "replacement_path": str(replacement)}]})
        self.assertEqual(reply.status, 200, reply)
        item = reply.json()
        self.assertAlmostEqual(item["duration_seconds"], duration(self.dialogue) + 0.5, delta=0.02)
        with wave.open(io.BytesIO(self.engine.request("GET", item["audio_url"]).body)) as clip:
            rate = clip.getframerate()
            frames = clip.readframes(clip.getnframes())
        self.assertEqual(frames[:2 * rate * 2], wave.open(str(self.dialogue)).readframes(2 * rate))

    def test_source_preview_serves_a_stretch_with_ranges(self) -> None:
        reply = self.engine.request("GET", f"/v1/source-audio-preview?path={self.clip}&start=2.000&end=5.500")
        self.assertEqual(reply.status, 200, reply)
        with wave.open(io.BytesIO(reply.body)) as clip:
            self.assertAlmostEqual(clip.getnframes() / clip.getframerate(), 3.5, delta=0.02)
        part = self.engine.request("GET", f"/v1/source-audio-preview?path={self.clip}&start=2.000&end=5.500",
                                   headers={"Range": "bytes=0-99"})
        self.assertEqual((part.status, len(part.body)), (206, 100))

    def wait(self, path: str, seen: list | None = None) -> dict:
        from .harness import wait_for

        def finished():
            status = self.engine.request("GET", path).json()
            if seen is not None:
                seen.append(status)
            return status if status["state"] in ("completed", "failed", "cancelled") else None

        return wait_for(finished, timeout=120, interval=0.1, what=path)


class SpeakerMeasureTest(unittest.TestCase):
    def test_pitch_of_a_pure_tone(self) -> None:
        from .harness import backend_module

        speakers = backend_module("quenari_backend.transcription.speakers")
        for hertz in (110.0, 220.0):
            samples = b"".join(
                int(8000 * math.sin(2 * math.pi * hertz * n / 16000)).to_bytes(2, "little", signed=True)
                for n in range(16000))
            voice = speakers.measure(samples, 0.0, 1.0)
            self.assertAlmostEqual(math.exp(voice.pitch), hertz, delta=hertz * 0.03)


if __name__ == "__main__":
    unittest.main()
