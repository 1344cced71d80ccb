"""Saved voices, voice design and voice conversion, measured on recordings the tests make with espeak-ng,
festival and ffmpeg: a clone speaks at its recording's pitch, pace and level, a description sets the voice,
and a conversion keeps the source's length and timing while its pitch moves to the target's."""

from __future__ import annotations

import io
import os
import shutil
import subprocess
import tempfile
import unittest
import wave
from pathlib import Path

from .harness import MODELS, Engine, EngineTestCase, backend_module, child_pids, hub_request, wait_for
from .test_media_work import LINES, duration, ffmpeg, recall

MODELS.update({
    "vc_chatterbox": hub_request("vc_chatterbox", "ResembleAI/chatterbox", ["s3gen.safetensors", "conds.pt"]),
    "omnivoice": hub_request("omnivoice", "k2-fsa/OmniVoice", ["config.json", "model.safetensors"]),
    "voxcpm2": hub_request("voxcpm2", "openbmb/VoxCPM2", ["config.json", "model.safetensors"]),
    "pocket_tts": hub_request("pocket_tts", "kyutai/pocket-tts", ["tts.safetensors"]),
})

READING = "On this quiet evening, every word sounds clear, natural, and close, with a calm and steady rhythm."
SENTENCE = "The quick brown fox jumps over the lazy dog near the quiet river bank today."
DIALOGUE = " ".join(text for text, _pitch in LINES)


def analysis():
    return backend_module("quenari_backend.voices.analysis")


def pcm16k(path: Path) -> bytes:
    return subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-ac", "1", "-ar", "16000", "-f",
                           "s16le", "pipe:1"], capture_output=True, check=True).stdout


def voice_of(path: Path):
    """(median pitch in Hz, seconds of active speech, speech level in dBFS) of a recording."""
    measured = analysis().measure(pcm16k(path))
    return measured.pitch_hz, measured.speech_seconds, measured.level_db


def voice_url(key: str) -> str:
    from urllib.parse import quote

    return f"/v1/voices/library/{quote(key, safe='')}"


def espeak(out: Path, text: str, voice: str = "en-us+klatt", pitch: int = 50, wpm: int = 160) -> Path:
    subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", str(wpm), "-w", str(out), text], check=True)
    return out


class VoiceWorkTest(EngineTestCase):
    models = ("chatterbox", "omnivoice", "kokoro", "voxcpm2", "whisper_base", "vc_chatterbox")

    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        cls.media = Path(tempfile.mkdtemp(prefix="quenari-voices-"))
        festival = cls.media / "festival.wav"
        subprocess.run(["text2wave", "-o", str(festival)], input=READING.encode(), check=True, capture_output=True)
        # References: a natural female voice; a deep, slow, quiet man; the female voice raised and called male
        # (beyond what espeak-ng's male voices reach); a fast man at an ordinary level.
        cls.references = {
            "female": (festival, "female"),
            "deep slow quiet": (cls._quieter(espeak(cls.media / "deep.wav", READING, pitch=10, wpm=115), 14), "male"),
            "high male": (cls._shifted(festival, 1.35), "male"),
            "fast": (espeak(cls.media / "fast.wav", READING, voice="en-us+m1", pitch=60, wpm=230), "male"),
        }
        cls.source = espeak(cls.media / "source.wav", DIALOGUE, pitch=30, wpm=150)

    @classmethod
    def tearDownClass(cls) -> None:
        super().tearDownClass()
        shutil.rmtree(cls.media, ignore_errors=True)

    @classmethod
    def _quieter(cls, path: Path, decibels: float) -> Path:
        out = path.with_name(f"quiet-{path.name}")
        ffmpeg("-i", str(path), "-af", f"volume=-{decibels}dB", str(out))
        return out

    @classmethod
    def _shifted(cls, path: Path, ratio: float) -> Path:
        out = path.with_name(f"shifted-{path.name}")
        ffmpeg("-i", str(path), "-af", f"rubberband=pitch={ratio}:formant=preserved", str(out))
        return out

    def clone(self, source: Path, gender: str = "male", text: str = READING, **more) -> dict:
        reply = self.engine.request("POST", "/v1/voices/clone", {
            "source_path": str(source), "name": f"Clone of {source.stem}", "language": "en", "gender": gender,
            "reference_text": text, **more}, timeout=60)
        self.assertEqual(reply.status, 200, reply)
        return reply.json()

    def wav(self, path: str) -> tuple[int, bytes]:
        with wave.open(path) as clip:
            return clip.getframerate(), clip.readframes(clip.getnframes())

    # --- clones ------------------------------------------------------------------------------

    def test_a_clone_speaks_at_its_recordings_pitch_pace_and_level(self) -> None:
        spoken = {}
        for label, (reference, gender) in self.references.items():
            voice = self.clone(reference, gender)
            self.assertEqual((voice["engine"], voice["library_key"]), ("chatterbox", voice["id"]))
            pitch, speech, level = voice_of(reference)
            for engine in ("chatterbox", "omnivoice"):
                with self.subTest(reference=label, engine=engine):
                    item = self.engine.speak(engine=engine, voice=voice["id"], text=READING, language="en")
                    self.assertEqual(item["voice_name"], voice["name"])
                    got_pitch, got_speech, got_level = voice_of(Path(item["output_path"]))
                    self.assertLess(abs(got_pitch / pitch - 1), 0.15, (got_pitch, pitch))
                    self.assertLess(abs(got_speech / speech - 1), 0.15, (got_speech, speech))
                    self.assertLess(abs(got_level - level), 2.0, (got_level, level))
            spoken[label] = self.engine.speak(engine="chatterbox", voice=voice["id"], text=SENTENCE)
        # The same sentence takes the slow voice far longer than the fast one.
        self.assertGreater(spoken["deep slow quiet"]["duration_seconds"], spoken["fast"]["duration_seconds"] * 1.5)

    def test_a_clone_without_its_script_is_transcribed_and_offered_to_every_engine_that_clones(self) -> None:
        voice = self.clone(self.references["female"][0], "female", text="")
        self.assertGreaterEqual(recall(READING, voice["reference_text"]), 0.5, voice["reference_text"])
        self.assertIn("Voice Clone", voice["tags"])
        listed = [v for v in self.engine.request("GET", "/v1/voices").json()["data"] if v["id"] == voice["id"]]
        engines = [v["engine"] for v in listed]
        self.assertEqual(engines[0], "chatterbox")
        self.assertIn("omnivoice", engines)
        self.assertNotIn("kokoro", engines)  # Kokoro does not clone
        self.assertEqual({v["library_key"] for v in listed}, {voice["id"]})
        reply = self.engine.request("POST", "/v1/tts", {"engine": "kokoro", "voice": voice["id"], "text": "Hi."})
        self.assertEqual(reply.status, 422, reply)
        # Both preview addresses serve the recording the voice was made from.
        reference = Path(voice["preview_path"]).read_bytes()
        for path in (f"/v1/voice-preview/chatterbox/{voice['id']}", f"/v1/voice-preview/omnivoice?voice_id={voice['id']}"):
            with self.subTest(path=path):
                reply = self.engine.request("GET", path)
                self.assertEqual((reply.status, reply.body), (200, reference))

    def test_refused_clones_say_why(self) -> None:
        silence = self.media / "silence.wav"
        ffmpeg("-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono", "-t", "6", str(silence))
        short = espeak(self.media / "short.wav", "Hi.")
        text_file = self.media / "notes.wav"
        text_file.write_text("not audio")
        reference = str(self.references["female"][0])
        cases = [
            ({"source_path": reference, "name": " "}, "name"),
            ({"source_path": "relative.wav", "name": "A"}, "absolute path"),
            ({"source_path": str(text_file), "name": "A"}, "does not hold audio"),
            ({"source_path": str(short), "name": "A", "reference_text": "Hi."}, "too short"),
            ({"source_path": str(silence), "name": "A", "reference_text": READING}, "No voice could be heard"),
            ({"source_path": reference, "name": "A", "reference_text": "", "language": "fr"}, "French"),
            ({"source_path": reference, "name": "A", "reference_text": "Oh, hello there."}, "does not match"),
            ({"source_path": reference, "name": "A", "gender": "robot"}, "gender"),
        ]
        for body, words in cases:
            with self.subTest(body=body):
                reply = self.engine.request("POST", "/v1/voices/clone", body, timeout=60)
                self.assertEqual(reply.status, 422, reply)
                self.assertIn(words, reply.json()["detail"])

    # --- voice design --------------------------------------------------------------------------

    def test_a_description_sets_the_voice_and_the_same_seed_gives_the_same_audio(self) -> None:
        def design(description: str, seed: int) -> tuple[float, float, bytes]:
            item = self.engine.speak(engine="voxcpm2", mode="voice_design", voice_description=description,
                                     text=SENTENCE, language="en", seed=seed)
            pitch, speech, _level = voice_of(Path(item["output_path"]))
            return pitch, speech, self.wav(item["output_path"])[1]

        deep = design("A deep male voice, slow and calm.", 7)
        bright = design("A bright young female voice, fast and energetic.", 7)
        self.assertLess(deep[0] * 1.5, bright[0], (deep[:2], bright[:2]))
        self.assertGreater(deep[1], bright[1] * 1.2, (deep[:2], bright[:2]))
        self.assertEqual(design("A deep male voice, slow and calm.", 7)[2], deep[2])
        self.assertNotEqual(design("A deep male voice, slow and calm.", 8)[2], deep[2])

    def test_a_whispered_recording_makes_a_whispering_voice(self) -> None:
        reference = espeak(self.media / "whisper.wav", READING, voice="en-us+whisperf", wpm=140)
        voice = self.clone(reference, "female")
        item = self.engine.speak(engine="chatterbox", voice=voice["id"], text=READING)
        pitch, speech, _level = voice_of(Path(item["output_path"]))
        self.assertIsNone(pitch)
        self.assertLess(abs(speech / voice_of(reference)[1] - 1), 0.15)
        reply = self.engine.request("POST", "/v1/voice/convert", {"source_path": str(self.source),
                                                                  "target_voice": voice["id"]})
        self.assertEqual(reply.status, 422, reply)
        self.assertIn("whispering voice", reply.json()["detail"])

    # --- voice conversion ---------------------------------------------------------------------

    def test_conversion_keeps_length_and_timing_and_moves_the_pitch_to_the_target(self) -> None:
        video = self.media / "source.mp4"
        ffmpeg("-f", "lavfi", "-i", "color=c=blue:s=160x120:r=10", "-i", str(self.source), "-shortest",
               "-c:v", "libx264", "-c:a", "aac", str(video))
        saved = self.clone(self.references["female"][0], "female")
        near = self.clone(espeak(self.media / "near.wav", READING, pitch=50), "male")  # a little above the source
        grace = self.engine.request("GET", "/v1/voice-preview/chatterbox/chatterbox_grace")
        self.assertEqual(grace.status, 200, grace)
        (self.media / "grace.wav").write_bytes(grace.body)
        source_pitch = voice_of(self.source)[0]
        source_speech = analysis().active_speech(pcm16k(self.source))
        cases = [
            (self.source, "chatterbox_grace", voice_of(self.media / "grace.wav")[0]),
            (video, "chatterbox_grace", voice_of(self.media / "grace.wav")[0]),
            (self.source, saved["id"], voice_of(self.references["female"][0])[0]),
            (self.source, near["id"], voice_of(self.media / "near.wav")[0]),
        ]
        for source, target, target_pitch in cases:
            with self.subTest(source=source.name, target=target):
                reply = self.engine.request("POST", "/v1/voice/convert",
                                            {"source_path": str(source), "target_voice": target}, timeout=60)
                self.assertEqual(reply.status, 200, reply)
                item = reply.json()
                out = Path(item["output_path"])
                self.assertEqual(item["voice"], target)
                self.assertAlmostEqual(duration(out), duration(self.source), delta=0.05)
                pitch = voice_of(out)[0]
                self.assertLess(abs(pitch / target_pitch - 1), 0.15, (pitch, target_pitch, source_pitch))
                # Every stretch of speech starts where the source's did.
                starts = [start for start, _end in analysis().active_speech(pcm16k(out))]
                for start, _end in source_speech:
                    self.assertLess(min(abs(start - other) for other in starts), 0.08, (start, starts))
        # A small move keeps the words clear enough for the recogniser to hear the same ones.
        item = self.engine.request("POST", "/v1/voice/convert", {"source_path": str(self.source),
                                                                 "target_voice": near["id"]}, timeout=60).json()
        heard = [self.engine.request("POST", "/v1/audio/transcriptions", {"source_path": str(path)},
                                     timeout=60).json()["text"] for path in (self.source, Path(item["output_path"]))]
        self.assertGreaterEqual(recall(heard[0], heard[1]), 0.6, heard)

    def test_a_conversion_job_reports_progress_and_cancels(self) -> None:
        long_source = self.media / "long.wav"
        ffmpeg("-stream_loop", "5", "-i", str(self.source), "-c", "copy", str(long_source))
        reply = self.engine.request("POST", "/v1/voice/convert/jobs",
                                    {"source_path": str(long_source), "target_voice": "chatterbox_owen"},
                                    headers={"x-quenari-request-id": "convert-1"})
        self.assertEqual(reply.status, 202, reply)
        job = reply.json()["job_id"]
        again = self.engine.request("POST", "/v1/voice/convert/jobs",
                                    {"source_path": str(long_source), "target_voice": "chatterbox_owen"},
                                    headers={"x-quenari-request-id": "convert-1"})
        self.assertEqual((again.status, again.json()["job_id"]), (200, job))
        seen = []

        def status():
            found = self.engine.request("GET", f"/v1/voice/convert/jobs/{job}").json()
            seen.append(found)
            return found if found["state"] in ("completed", "failed", "cancelled") else None

        final = wait_for(status, timeout=60, interval=0.05, what="conversion")
        self.assertEqual(final["state"], "completed", final)
        self.assertAlmostEqual(final["result"]["duration_seconds"], duration(long_source), delta=0.05)
        progress = [found["progress"] for found in seen]
        self.assertEqual(progress, sorted(progress))
        self.assertTrue(any(0 < value < 1 for value in progress), progress)

        job = self.engine.request("POST", "/v1/voice/convert/jobs",
                                  {"source_path": str(long_source), "target_voice": "chatterbox_owen"}).json()["job_id"]
        wait_for(lambda: self.engine.request("GET", f"/v1/voice/convert/jobs/{job}").json()["state"] == "running",
                 what="a running conversion")
        cancelled = self.engine.request("DELETE", f"/v1/voice/convert/jobs/{job}").json()
        self.assertEqual(cancelled["state"], "cancelled")
        wait_for(lambda: not child_pids(self.engine.process.pid, "ffmpeg"), what="ffmpeg to end")
        self.assertEqual(self.engine.request("GET", f"/v1/voice/convert/jobs/{job}").json()["state"], "cancelled")

    def test_a_video_whose_sound_outlasts_its_picture_is_measured_and_converted_to_the_pictures_length(self) -> None:
        # A 2 s picture over the whole spoken source (several seconds), as an MP4 and as a Matroska file
        # (whose streams carry their length only in tags); an MP3 whose cover picture is no video.
        spoken = duration(self.source)
        self.assertGreater(spoken, 4)
        video = self.media / "short-picture.mp4"
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-i", str(self.source),
               "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-c:a", "aac", str(video))
        matroska = self.media / "short-picture.mkv"
        ffmpeg("-i", str(video), "-c", "copy", str(matroska))
        covered = self.media / "covered.mp3"
        ffmpeg("-i", str(self.source), "-f", "lavfi", "-i", "color=c=red:s=16x16:d=1", "-frames:v", "1",
               "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-c:v", "mjpeg",
               "-disposition:v:0", "attached_pic", str(covered))
        cases = [(video, 2.0), (matroska, 2.0), (covered, None), (self.source, None)]
        for path, picture in cases:
            with self.subTest(path=path.name):
                reply = self.engine.request("GET", f"/v1/media-info?path={path}")
                self.assertEqual(reply.status, 200, reply)
                lengths = reply.json()
                self.assertAlmostEqual(lengths["audio_seconds"], spoken, delta=0.1)
                if picture is None:
                    self.assertIsNone(lengths["video_seconds"])
                else:
                    self.assertAlmostEqual(lengths["video_seconds"], picture, delta=0.05)
        self.assertEqual(self.engine.request("GET", "/v1/media-info?path=%2Fetc%2Fpasswd").status, 422)

        # The voice changer converts the video's sound (as the host extracts it) only as far as the picture goes.
        extracted = self.media / "extracted.wav"
        ffmpeg("-i", str(video), "-vn", "-ac", "1", "-ar", "44100", "-c:a", "pcm_s16le", str(extracted))
        reply = self.engine.request("POST", "/v1/voice/convert/jobs",
                                    {"source_path": str(extracted), "target_voice": "chatterbox_grace", "end": 2.0})
        self.assertEqual(reply.status, 202, reply)
        job = reply.json()["job_id"]
        final = wait_for(lambda: (found := self.engine.request("GET", f"/v1/voice/convert/jobs/{job}").json())
                         ["state"] in ("completed", "failed", "cancelled") and found, timeout=60, what="conversion")
        self.assertEqual(final["state"], "completed", final)
        self.assertAlmostEqual(final["result"]["duration_seconds"], 2.0, delta=0.02)
        self.assertAlmostEqual(duration(Path(final["result"]["output_path"])), 2.0, delta=0.02)
        for end in (0, -1, "2", True):
            with self.subTest(end=end):
                body = {"source_path": str(extracted), "target_voice": "chatterbox_grace", "end": end}
                reply = self.engine.request("POST", "/v1/voice/convert/jobs", body)
                self.assertEqual((reply.status, reply.json()["detail"]),
                                 (422, "Field 'end' must be a positive number of seconds."))

    def test_conversion_is_ready_and_refuses_what_it_cannot_convert(self) -> None:
        self.assertEqual(self.engine.request("GET", "/v1/voice/convert/readiness").json(),
                         {"ready": True, "reason": "Ready"})
        tone = self.media / "tone.wav"
        ffmpeg("-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono", "-t", "2", str(tone))
        cases = [
            ({"source_path": str(self.source), "target_voice": "af_bella"}, 422, "Unknown target voice"),
            ({"source_path": str(self.source)}, 422, "target_voice"),
            ({"source_path": "/etc/passwd", "target_voice": "chatterbox_owen"}, 422, "not an audio or video file"),
            ({"source_path": str(tone), "target_voice": "chatterbox_owen"}, 422, "No voice could be heard"),
        ]
        for body, status, words in cases:
            with self.subTest(body=body):
                reply = self.engine.request("POST", "/v1/voice/convert", body)
                self.assertEqual(reply.status, status, reply)
                self.assertIn(words, reply.json()["detail"])
        self.assertEqual(self.engine.request("GET", "/v1/voice-preview/chatterbox/nobody").status, 404)
        self.assertEqual(self.engine.request("GET", "/v1/voice-preview/kokoro/af_bella").status, 200)


class VoiceLibraryTest(EngineTestCase):
    """Characters, library fields, thumbnails, saved voices and backups; no model is needed for them."""

    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        cls.media = Path(tempfile.mkdtemp(prefix="quenari-library-"))
        cls.library = cls.engine.data_root / "voices" / "library"
        cls.thumbnail = cls.media / "face.png"
        ffmpeg("-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", str(cls.thumbnail))

    @classmethod
    def tearDownClass(cls) -> None:
        super().tearDownClass()
        shutil.rmtree(cls.media, ignore_errors=True)

    def clone(self, name: str, pitch: int = 40) -> dict:
        reference = espeak(self.media / f"{name}.wav", READING, pitch=pitch)
        reply = self.engine.request("POST", "/v1/voices/clone", {"source_path": str(reference), "name": name,
                                                                 "language": "en", "reference_text": READING},
                                    timeout=60)
        self.assertEqual(reply.status, 200, reply)
        return reply.json()

    def records(self) -> dict[tuple[str, str], dict]:
        voices = self.engine.request("GET", "/v1/voices").json()["data"]
        return {(voice["engine"], voice["id"]): voice for voice in voices}

    def patch(self, key: str, body: dict):
        return self.engine.request("PATCH", voice_url(key), body)

    def state(self) -> tuple:
        """Everything a restore could change: the voice list and every file of the library."""
        files = sorted((str(path.relative_to(self.library)), path.read_bytes())
                       for path in self.library.rglob("*") if path.is_file())
        return self.engine.request("GET", "/v1/voices").body, files

    def test_characters_library_fields_and_thumbnails(self) -> None:
        created = self.engine.request("POST", "/v1/voices/library/characters", {"name": "Narrator"}).json()["data"]
        self.assertIn("Narrator", created)
        duplicate = self.engine.request("POST", "/v1/voices/library/characters", {"name": " narrator "})
        self.assertEqual(duplicate.status, 409, duplicate)
        self.assertEqual(self.engine.request("GET", "/v1/voices/library/characters").json()["data"], created)

        saved = self.clone("Fields")
        changes = {"name": "Bella Prime", "character": "Narrator", "style": "Calm", "rating": 4,
                   "custom_tags": ["Hero", "warm ", " ", "hero"], "thumbnail_source_path": str(self.thumbnail)}
        for key, engine, voice_id in (("kokoro:af_bella", "kokoro", "af_bella"),
                                      (saved["id"], "omnivoice", saved["id"])):
            with self.subTest(key=key):
                reply = self.patch(key, changes)
                self.assertEqual(reply.status, 200, reply)
                voice = self.records()[(engine, voice_id)]
                self.assertEqual((voice["name"], voice["character"], voice["style"], voice["rating"]),
                                 ("Bella Prime", "Narrator", "Calm", 4))
                self.assertEqual(voice["custom_tags"], ["Hero", "warm"])
                self.assertIn("Hero", voice["tags"])
                image = self.engine.request("GET", voice["avatar_url"])
                self.assertEqual((image.status, image.headers["Content-Type"], image.body),
                                 (200, "image/png", self.thumbnail.read_bytes()))
                self.assertEqual(self.patch(key, {"rating": 0, "character": "", "remove_thumbnail": True}).status, 200)
                voice = self.records()[(engine, voice_id)]
                self.assertEqual((voice["rating"], voice["character"], voice["avatar_url"]), (None, None, None))
                self.assertEqual(self.engine.request("GET", voice_url(key) + "/thumbnail").status, 404)
        self.assertEqual(self.records()[("chatterbox", saved["id"])]["name"], "Bella Prime")

        text_image = self.media / "fake.png"
        text_image.write_text("not an image")
        cases = [
            ("kokoro:nobody", {"rating": 1}, 404, "not found"),
            ("voice_000000000000000000000000", {"rating": 1}, 404, "not found"),
            ("kokoro:af_bella", {"rating": 7}, 422, "rating"),
            ("kokoro:af_bella", {"custom_tags": ["a", "b", "c", "d", "e", "f"]}, 422, "more than 5"),
            ("kokoro:af_bella", {"name": " "}, 422, "name"),
            ("kokoro:af_bella", {"thumbnail_source_path": str(text_image)}, 422, "does not hold a PNG image"),
            ("kokoro:af_bella", {"thumbnail_source_path": "/etc/passwd"}, 422, "not a JPEG, PNG or WebP image"),
            ("kokoro:af_bella", {"thumbnail_source_path": "face.png"}, 422, "absolute path"),
        ]
        for key, body, status, words in cases:
            with self.subTest(key=key, body=body):
                reply = self.patch(key, body)
                self.assertEqual(reply.status, status, reply)
                self.assertIn(words, reply.json()["detail"])

    def test_a_saved_voice_is_changed_and_deleted(self) -> None:
        voice = self.clone("Changing")
        reply = self.engine.request("PATCH", f"/v1/voices/chatterbox/{voice['id']}",
                                    {"name": "Changed", "language": "fr", "gender": "female", "tags": ["Calm"]})
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual((reply.json()["name"], reply.json()["language"], reply.json()["gender"]),
                         ("Changed", "fr", "Female"))
        self.assertEqual(reply.json()["tags"], ["Calm", "Voice Clone"])  # still known as a saved voice
        engines = {engine for engine, voice_id in self.records() if voice_id == voice["id"]}
        self.assertIn("omnivoice", engines)  # the copies follow its language: OmniVoice speaks French,
        self.assertNotIn("moss_tts_v15", engines)  # MOSS-TTS does not
        folder = self.library / "voices" / voice["id"]
        self.assertTrue(folder.is_dir())
        self.assertEqual(self.engine.request("DELETE", f"/v1/voices/chatterbox/{voice['id']}").status, 200)
        self.assertFalse(folder.exists())
        self.assertNotIn(("chatterbox", voice["id"]), self.records())
        for path in (f"/v1/voices/chatterbox/{voice['id']}", "/v1/voices/chatterbox/chatterbox_grace"):
            self.assertEqual(self.engine.request("DELETE", path).status, 404)

    def test_a_designed_voice_dubs_with_the_model_the_dub_names(self) -> None:
        # The voice list names a saved voice under Chatterbox Turbo first; a dub with Pocket TTS speaks it with
        # Pocket TTS, the one model downloaded here.
        reference = espeak(self.media / "designed.wav", READING, pitch=60)
        reply = self.engine.request("POST", "/v1/voices/clone", {
            "source_path": str(reference), "name": "Harbour Narrator", "language": "en", "gender": "female",
            "reference_text": READING, "tags": ["Voice Design"]}, timeout=60)
        self.assertEqual(reply.status, 200, reply)
        voice = reply.json()
        self.assertEqual(voice["engine"], "chatterbox")
        self.engine.download("pocket_tts")

        def dub(engine: str):
            line = lambda text, start, end: {  # noqa: E731
                "request": {"engine": engine, "voice": voice["id"], "text": text, "language": "en",
                            "normalize_loudness": True}, "start": start, "end": end}
            return self.engine.request("POST", "/v1/dubbing/jobs", {
                "segments": [line("Hello there.", 0, 2), line("Good to see you.", 2.5, 4)], "duration": 4})

        reply = dub("pocket_tts")
        self.assertEqual(reply.status, 202, reply)
        final = self.engine.wait_job(reply.json()["job_id"], timeout=60)
        self.assertEqual(final["state"], "completed", final)
        self.assertEqual((final["result"]["engine"], final["result"]["voice"]), ("pocket_tts", voice["id"]))
        self.assertAlmostEqual(final["result"]["duration_seconds"], 4, delta=0.05)
        refused = dub("chatterbox")
        self.assertEqual((refused.status, refused.json()["detail"]),
                         (409, "Chatterbox Turbo is not downloaded. Open Manage Models to download it."))

    def test_previews_serve_only_a_saved_voices_recording(self) -> None:
        voice = self.clone("Preview")
        reference = self.library / "voices" / voice["id"] / "reference.wav"
        notes = self.media / "notes.wav"
        notes.write_text("private notes")
        reference.unlink()
        reference.symlink_to(notes)
        self.assertEqual(self.engine.request("GET", f"/v1/voice-preview/chatterbox/{voice['id']}").status, 404)

    def test_a_backup_restores_saved_voices_and_library_fields(self) -> None:
        first, second = self.clone("First", 30), self.clone("Second", 70)
        self.engine.request("POST", "/v1/voices/library/characters", {"name": "Hero"})
        self.assertEqual(self.patch(first["id"], {"character": "Hero", "rating": 5,
                                                  "thumbnail_source_path": str(self.thumbnail)}).status, 200)
        self.assertEqual(self.patch("chatterbox:chatterbox_owen", {"style": "Gruff", "rating": 3}).status, 200)
        before = self.records()
        target = self.engine.data_root / "Quenari-Voice-Backup.zip"
        reply = self.engine.request("POST", "/v1/voices/backup/export", {"path": str(target)})
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual(reply.json()["path"], str(target))
        saved_count = reply.json()["voice_count"]
        self.assertGreaterEqual(saved_count, 2)

        for voice in (first, second):
            self.engine.request("DELETE", f"/v1/voices/chatterbox/{voice['id']}")
        self.patch("chatterbox:chatterbox_owen", {"rating": 1})
        later = self.clone("Later")
        reply = self.engine.request("POST", "/v1/voices/backup/import", {"path": str(target)})
        self.assertEqual(reply.json(), {"imported": saved_count})
        after = self.records()
        for key in ((("chatterbox", first["id"]), ("omnivoice", second["id"]), ("chatterbox", "chatterbox_owen"))):
            with self.subTest(voice=key):
                self.assertEqual({k: v for k, v in after[key].items() if k != "avatar_url"},
                                 {k: v for k, v in before[key].items() if k != "avatar_url"})
        self.assertEqual(Path(after[("chatterbox", first["id"])]["preview_path"]).read_bytes(),
                         Path(before[("chatterbox", first["id"])]["preview_path"]).read_bytes())
        image = self.engine.request("GET", after[("chatterbox", first["id"])]["avatar_url"])
        self.assertEqual(image.body, self.thumbnail.read_bytes())
        self.assertIn(("chatterbox", later["id"]), after)  # voices made since the backup stay
        self.assertIn("Hero", self.engine.request("GET", "/v1/voices/library/characters").json()["data"])
        item = self.engine.request("POST", "/v1/tts", {"engine": "chatterbox", "voice": first["id"], "text": "Hi."})
        self.assertEqual(item.status, 409, item)  # it is a voice again; speaking needs the model

    def test_a_hostile_or_broken_backup_changes_nothing(self) -> None:
        voice = self.clone("Kept")
        good = self.media / "good.zip"
        reply = self.engine.request("POST", "/v1/voices/backup/export", {"path": str(self.engine.data_root / "x.zip")})
        self.assertEqual(reply.status, 200, reply)
        shutil.move(reply.json()["path"], good)
        archive = good.read_bytes()
        wav_entry = f"voices/{voice['id']}/reference.wav"

        def rebuilt(extra: dict[str, bytes], drop: str = "", link: str = "") -> bytes:
            import zipfile

            out = io.BytesIO()
            with zipfile.ZipFile(io.BytesIO(archive)) as source, zipfile.ZipFile(out, "w") as target:
                for info in source.infolist():
                    if info.filename != drop:
                        target.writestr(info, source.read(info))
                for name, content in extra.items():
                    target.writestr(name, content)
                if link:
                    entry = zipfile.ZipInfo(link)
                    entry.external_attr = (0o120777 << 16)
                    target.writestr(entry, "/etc/passwd")
            return out.getvalue()

        with wave.open(str(self.library / "voices" / voice["id"] / "reference.wav")) as clip:
            offset = archive.find(clip.readframes(50))
        corrupted = bytearray(archive)
        corrupted[offset + 10] ^= 0xFF
        other_id = "voice_0123456789abcdef01234567"
        other_json = (self.library / "voices" / voice["id"] / "voice.json").read_text().replace(voice["id"], other_id)
        outside, link = "outside the voice folder", "link or special file"
        cases = {
            "absolute": (rebuilt({"/tmp/quenari-evil.txt": b"x"}), outside),
            "parent": (rebuilt({"../evil.txt": b"x"}), outside),
            "nested parent": (rebuilt({"voices/../../evil.txt": b"x"}), outside),
            "backslash": (rebuilt({"voices\\..\\..\\evil.txt": b"x"}), outside),
            "drive": (rebuilt({"C:/evil.txt": b"x"}), outside),
            "link": (rebuilt({}, drop=wav_entry, link=wav_entry), link),
            "truncated": (archive[:len(archive) // 2], "not a readable ZIP"),
            "bad checksum": (bytes(corrupted), "Bad CRC"),
            "not a backup": (rebuilt({}, drop="quenari-voice-backup.json"), "not a Quenari voice backup"),
            "damaged voice": (rebuilt({f"voices/{other_id}/voice.json": f'{{"id": "{other_id}"}}'.encode(),
                                       f"voices/{other_id}/reference.wav": b"RIFF"}), "voice settings"),
            "damaged recording": (rebuilt({f"voices/{other_id}/voice.json": other_json.encode(),
                                           f"voices/{other_id}/reference.wav": b"RIFF0000WAVEjunk"}), "recording"),
        }
        before = self.state()
        for label, (content, words) in cases.items():
            with self.subTest(backup=label):
                path = self.media / f"{label}.zip"
                path.write_bytes(content)
                reply = self.engine.request("POST", "/v1/voices/backup/import", {"path": str(path)})
                self.assertEqual(reply.status, 422, reply)
                self.assertIn(words, reply.json()["detail"])
                self.assertEqual(self.state(), before)
        self.assertEqual(list(self.engine.data_root.rglob("*evil*")), [])
        self.assertFalse(Path("/tmp/quenari-evil.txt").exists())
        self.assertEqual([path.name for path in (self.engine.data_root / "voices").iterdir()], ["library"])

    def test_backup_paths_are_refused_where_they_cannot_be_used(self) -> None:
        folder = self.engine.data_root / "taken.zip"
        folder.mkdir(exist_ok=True)
        cases = [
            ("/v1/voices/backup/export", "/etc/quenari-backup.zip", "home folder"),
            ("/v1/voices/backup/export", str(self.engine.data_root / "backup.txt"), "ZIP"),
            ("/v1/voices/backup/export", str(self.engine.data_root / "missing" / "b.zip"), "does not exist"),
            ("/v1/voices/backup/export", str(folder), "not a file"),
            ("/v1/voices/backup/export", "backup.zip", "absolute"),
            ("/v1/voices/backup/import", "/etc/passwd", "not a ZIP file"),
            ("/v1/voices/backup/import", str(self.media / "none.zip"), "not found"),
        ]
        for path, value, words in cases:
            with self.subTest(path=path, value=value):
                reply = self.engine.request("POST", path, {"path": value})
                self.assertEqual(reply.status, 422, reply)
                self.assertIn(words, reply.json()["detail"])


class SaveLimitTest(unittest.TestCase):
    def test_the_interface_offers_to_save_only_designs_long_enough_to_clone(self) -> None:
        import re

        source = (Path(__file__).resolve().parents[2] / "ui" / "src" / "lib" / "voiceDesign" / "designBatch.ts")
        found = re.search(r"export const MIN_SAVED_VOICE_SECONDS = ([0-9.]+);", source.read_text("utf-8"))
        self.assertIsNotNone(found, "the interface's save minimum is not where this test looks")
        self.assertEqual(float(found.group(1)), backend_module("quenari_backend.voices.cloning").MIN_REFERENCE_SECONDS)


class UnreadableLibraryTest(unittest.TestCase):
    """A library.json the engine cannot read: set aside and told of, or, when it cannot be set aside, never
    written over. Each test starts its own engine, which reads the library at its first voice list."""

    def engine_with_library(self, content: bytes) -> tuple[Engine, Path]:
        engine = Engine()
        self.addCleanup(engine.stop)
        library = engine.data_root / "voices" / "library"
        library.mkdir(parents=True)
        (library / "library.json").write_bytes(content)
        return engine, library

    def voice_list(self, engine: Engine) -> dict:
        reply = engine.request("GET", "/v1/voices")
        self.assertEqual(reply.status, 200, reply)
        return reply.json()

    def add_character(self, engine: Engine, name: str):
        return engine.request("POST", "/v1/voices/library/characters", {"name": name})

    def test_an_unreadable_library_is_set_aside_and_the_voice_list_says_where(self) -> None:
        for case, content in (("broken JSON", b'{"characters": ["Hero"], "entries": {'),
                              ("not UTF-8", b'{"characters": ["H\xe9ro"]}'),
                              ("not a JSON object", b'["Hero"]')):
            with self.subTest(case):
                engine, library = self.engine_with_library(content)
                engine.start()
                answer = self.voice_list(engine)
                self.assertTrue(answer["data"])  # the catalogue voices are still listed
                copies = list(library.glob("library.json.damaged-*"))
                self.assertEqual(len(copies), 1, copies)
                self.assertEqual(copies[0].read_bytes(), content)
                self.assertIn("could not be read", answer["library_notice"])
                self.assertIn(str(copies[0]), answer["library_notice"])

                self.assertEqual(self.add_character(engine, "Narrator").status, 200)
                self.assertEqual(self.voice_list(engine)["library_notice"], answer["library_notice"])
                self.assertEqual(copies[0].read_bytes(), content)
                engine.stop()

        engine, _library = self.engine_with_library(b'{"characters": ["Hero"], "entries": {}}')
        engine.start()
        self.assertNotIn("library_notice", self.voice_list(engine))

    def test_a_library_that_cannot_be_set_aside_is_never_written_over(self) -> None:
        content = b'{"characters": ["Hero"], "entries": {"kokoro:af_bella": {"rating": 5}'
        engine, library = self.engine_with_library(content)
        self.freeze(library)
        engine.start()

        notice = self.voice_list(engine)["library_notice"]
        self.assertIn("could not be set aside", notice)
        self.assertIn(str(library / "library.json"), notice)
        backup = engine.data_root / "backup.zip"
        self.assertEqual(engine.request("POST", "/v1/voices/backup/export", {"path": str(backup)}).status, 200)
        refusals = {
            "new character": (self.add_character(engine, "Narrator"), 409),
            "library fields": (engine.request("PATCH", voice_url("kokoro:af_bella"), {"rating": 2}), 409),
            "restored backup": (engine.request("POST", "/v1/voices/backup/import", {"path": str(backup)}), 422),
        }
        for what, (reply, status) in refusals.items():
            with self.subTest(what):
                self.assertEqual(reply.status, status, reply)
                self.assertEqual(reply.json()["detail"], notice)
        self.assertEqual((library / "library.json").read_bytes(), content)
        self.assertEqual(sorted(path.name for path in library.iterdir()), ["library.json"])

        self.thaw(library)  # the user frees the folder: the next read sets the file aside
        notice = self.voice_list(engine)["library_notice"]
        copies = list(library.glob("library.json.damaged-*"))
        self.assertEqual([path.read_bytes() for path in copies], [content])
        self.assertIn(str(copies[0]), notice)
        self.assertEqual(self.add_character(engine, "Narrator").status, 200)
        self.assertEqual(copies[0].read_bytes(), content)

    def freeze(self, folder: Path) -> None:
        """Makes nothing in `folder` renameable: read-only for an ordinary user, immutable for root."""
        if os.geteuid() == 0:
            made = subprocess.run(["chattr", "+i", str(folder)], capture_output=True, text=True)
            if made.returncode != 0:
                self.skipTest(f"this filesystem keeps no immutable folders: {made.stderr.strip()}")
        else:
            folder.chmod(0o555)
        self.addCleanup(self.thaw, folder)
        probe = folder / "probe"
        try:
            probe.touch()
        except OSError:
            return
        probe.unlink()
        self.skipTest("the folder could not be made read-only here")

    @staticmethod
    def thaw(folder: Path) -> None:
        if os.geteuid() == 0:
            subprocess.run(["chattr", "-i", str(folder)], capture_output=True)
        else:
            folder.chmod(0o755)
