"""What the recogniser hears in real recordings: generated speech checked against its script, voices told
apart, and transcripts that read as sentences. The recordings are made by the tests with the engine's own
voices (espeak-ng and festival) and with espeak-ng directly; one engine with every model serves all cases."""

from __future__ import annotations

import json
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import wave
from array import array
from pathlib import Path

from .harness import MODELS, EngineTestCase, backend_module, hub_request, wait_for

CATALOGUE = backend_module("quenari_backend.speech.catalogue")
ENGINES = CATALOGUE.ENGINES
for _key in ENGINES:
    MODELS.setdefault(_key, hub_request(_key, f"quenari/{_key}", ["config.json"]))
MODELS.setdefault("sortformer_diarization",
                  hub_request("sortformer_diarization", "quenari/sortformer-4spk", ["diar.gguf"]))

CLIP = "The quick brown fox jumps over the lazy dog. We will meet at the station at nine."
SCRIPT = ["My sister bought a new car last week.", "She drives it to work every morning.",
          "They have a small farm with cows and chickens."]
OTHER = "The children are playing in the park."
# Heard with no script; none of these is used to adapt the recogniser to the engine's voices.
PLAIN = "Hello from the local speech engine. Please call me back when you get home tonight. " \
        "The weather was cold and windy all last week."
RECORDED = Path("/usr/share/pocketsphinx/test/data/librivox")  # package pocketsphinx-testdata: read human speech
TEN = ("My sister bought a new car last week. It is red and very fast. She drives it to work every morning. "
       "On weekends we visit our parents. They have a small farm with cows. The children like to feed the "
       "animals. In the evening we cook dinner together. After dinner we sit by the fire. We talk about the "
       "old days. Then everybody goes to bed early.")
# Two clearly different espeak-ng voices: a low, slow man and a high, quicker woman.
MAN = ["-v", "en-us+m3", "-p", "30", "-s", "150"]
WOMAN = ["-v", "en-us+f3", "-p", "75", "-s", "185"]
TURNS = [(MAN, "Good morning. I have been waiting for the train since seven."),
         (WOMAN, "The train is late again today. It happens every week."),
         (MAN, "Then we should take the bus to the city center."),
         (WOMAN, "That is a good idea. Let us go now.")]


def words(text: str) -> list[str]:
    return [word.strip(".,!?").lower() for word in text.split() if word.strip(".,!?")]


def matched(expected: str, heard: list[str]) -> float:
    """Share of the expected words heard in order (longest common subsequence)."""
    want = words(expected)
    row = [0] * (len(heard) + 1)
    for word in want:
        previous = 0
        for j, other in enumerate(heard):
            current = row[j + 1]
            row[j + 1] = previous + 1 if word == other else max(row[j + 1], row[j])
            previous = current
    return row[-1] / len(want)


def heard_words(transcript: dict) -> list[str]:
    return [word["word"].lower() for segment in transcript["segments"] for word in segment["words"]]


def english_voice(engine) -> str:
    """The engine's default voice for English: its first English voice."""
    return next(voice.id for voice in engine.voices if "English" in voice.language)


def join_wavs(parts: list[Path], out: Path, gap: float) -> list[float]:
    """Joins mono WAVs of one rate, each trimmed of its own silence, with `gap` seconds between them;
    answers where each part starts."""
    pcm, starts, rate = array("h"), [], 22050
    for index, part in enumerate(parts):
        with wave.open(str(part)) as clip:
            rate = clip.getframerate()
            samples = array("h", clip.readframes(clip.getnframes()))
        loud = [i for i, sample in enumerate(samples) if abs(sample) > 200]
        if index:
            pcm.extend([0] * round(gap * rate))
        starts.append(len(pcm) / rate)
        pcm.extend(samples[loud[0]:loud[-1] + 1])
    with wave.open(str(out), "wb") as joined:
        joined.setnchannels(1)
        joined.setsampwidth(2)
        joined.setframerate(rate)
        joined.writeframes(pcm.tobytes())
    return starts


class HearingTest(EngineTestCase):
    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        cls.engine.download(*ENGINES, "whisper_base", "sortformer_diarization", timeout=120)
        cls.media = Path(tempfile.mkdtemp(prefix="quenari-hearing-"))

    @classmethod
    def tearDownClass(cls) -> None:
        super().tearDownClass()
        shutil.rmtree(cls.media, ignore_errors=True)

    def transcribe(self, source: Path | str, seen: list | None = None, **options) -> dict:
        """A transcription job, as the interface runs it; each status polled is added to `seen`."""
        reply = self.engine.request("POST", "/v1/audio/transcriptions/jobs",
                                    {"source_path": str(source), "language": "en", **options})
        self.assertEqual(reply.status, 202, reply)
        path = f"/v1/audio/transcriptions/jobs/{reply.json()['job_id']}"

        def finished():
            status = self.engine.request("GET", path).json()
            if seen is not None:
                seen.append(status)
            return status if status["state"] in ("completed", "failed", "cancelled") else None

        status = wait_for(finished, timeout=120, interval=0.05, what=path)
        self.assertEqual(status["state"], "completed", status)
        return status["result"]

    def speak(self, engine: str, text: str, voice: str | None = None) -> dict:
        return self.engine.speak(engine=engine, voice=voice or english_voice(ENGINES[engine]), text=text,
                                 language="en")

    def espeak(self, name: str, voice: list[str], text: str) -> Path:
        out = self.media / f"{name}.wav"
        subprocess.run(["espeak-ng", *voice, "-w", str(out), text], check=True)
        return out

    # --- checking generated speech against its script ------------------------------------

    def test_every_engines_english_voice_validates_against_its_script_quickly(self) -> None:
        spent = spoken = 0.0
        for engine in ENGINES:
            with self.subTest(engine=engine):
                item = self.speak(engine, CLIP)
                seen: list[dict] = []
                started = time.monotonic()
                transcript = self.transcribe(item["output_path"], seen, prompt=CLIP)
                spent += time.monotonic() - started
                spoken += item["duration_seconds"]
                self.assertGreaterEqual(matched(CLIP, heard_words(transcript)), 0.9, transcript["text"])
                progress = [status["progress"] for status in seen if status["state"] == "running"]
                self.assertEqual(progress, sorted(progress))
        # The check takes at most a third of the speech it checks (all engines together, to even out load).
        self.assertLessEqual(spent, spoken / 3, f"{spent:.1f} s to check {spoken:.1f} s of speech")

    def test_a_sentence_left_out_or_replaced_is_not_heard_as_the_script(self) -> None:
        parts = [Path(self.speak("kokoro", sentence)["output_path"]) for sentence in (SCRIPT[0], SCRIPT[2])]
        left_out = self.media / "left-out.wav"
        join_wavs(parts, left_out, 0.6)
        replaced = self.media / "replaced.wav"
        join_wavs([parts[0], Path(self.speak("kokoro", OTHER)["output_path"]), parts[1]], replaced, 0.6)
        for name, source in (("left out", left_out), ("replaced", replaced)):
            with self.subTest(name):
                heard = heard_words(self.transcribe(source, prompt=" ".join(SCRIPT)))
                self.assertGreaterEqual(matched(SCRIPT[0] + " " + SCRIPT[2], heard), 0.9, heard)
                self.assertLess(matched(SCRIPT[1], heard), 0.3, heard)

    def test_local_api_transcription_takes_the_expected_words_as_prompt(self) -> None:
        from .test_local_api import multipart

        text = "Hello from the local speech engine."
        item = self.speak("kokoro", text)
        for fields in ({"model": "whisper-base", "prompt": text}, {"model": "whisper-base"}):
            with self.subTest(prompt="prompt" in fields):
                body, content_type = multipart(fields, ("hello.wav", Path(item["output_path"]).read_bytes()))
                reply = self.engine.request("POST", "/v1/audio/transcriptions", body, headers={
                    "x-quenari-client": "curl", "Content-Type": content_type}, timeout=60)
                self.assertEqual(reply.status, 200, reply)
                if "prompt" in fields:
                    self.assertEqual(reply.json()["text"], text)
                else:
                    self.assertGreaterEqual(matched(text, words(reply.json()["text"])), 0.9, reply.json())

    # --- hearing any English, with no script ----------------------------------------------------

    def test_every_engines_english_voice_is_heard_without_a_script(self) -> None:
        for engine in ENGINES:
            with self.subTest(engine=engine):
                transcript = self.transcribe(self.speak(engine, PLAIN)["output_path"])
                self.assertGreaterEqual(matched(PLAIN, heard_words(transcript)), 0.9, transcript["text"])

    @unittest.skipUnless(RECORDED.is_dir(), "pocketsphinx-testdata is not installed")
    def test_recorded_speech_is_heard_with_the_model_made_from_recordings(self) -> None:
        """The model adapted to generated speech hears people worse; recorded speech must keep the words of
        the recorded model alone."""
        worker = backend_module("quenari_backend.transcription.recogniser_worker")
        recogniser = backend_module("quenari_backend.transcription.recogniser")
        model = next(self.engine.data_root.rglob(recogniser.RECOGNISER_FOLDER)).parents[1]
        generated = recogniser.generated_speech_arguments(model)
        self.assertIsNotNone(generated, "the download has no model adapted to generated speech")
        clips = sorted(RECORDED.glob("*.wav"))
        raw = self.media / "recorded.raw"
        pcm = b""
        regions = []
        for clip in clips:
            audio = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", str(clip), "-ar", "16000", "-ac", "1",
                                    "-f", "s16le", "-"], capture_output=True, check=True).stdout
            regions.append([len(regions), len(pcm) // 2, (len(pcm) + len(audio)) // 2])
            pcm += audio
        raw.write_bytes(pcm)

        def hear(alternate):
            request = {"arguments": recogniser.model_arguments(model) + recogniser.COMMON_ARGUMENTS,
                       "raw": str(raw), "regions": regions, "alternate": alternate}
            done = subprocess.run([sys.executable, str(worker.__file__)], input=json.dumps(request).encode(),
                                  capture_output=True, check=True, timeout=300)
            found = [json.loads(line.split(" ", 2)[2]) for line in done.stdout.decode().splitlines()
                     if line.startswith("words ")]
            return [[word for word, _start, _end in region] for region in found]  # times move with the dither

        alone = hear(None)
        self.assertEqual(len(alone), len(clips))
        self.assertEqual(hear(generated), alone)

    # --- speakers ---------------------------------------------------------------------------

    def test_two_alternating_voices_are_two_speakers_with_their_turns(self) -> None:
        parts = [self.espeak(f"turn{index}", voice, text) for index, (voice, text) in enumerate(TURNS)]
        for gap in (0.3, 0.0):
            with self.subTest(gap=gap):
                source = self.media / f"dialogue-{gap}.wav"
                truth = join_wavs(parts, source, gap)
                segments = self.transcribe(source, identify_speakers=True)["segments"]
                turns = [segments[0]]
                for segment in segments[1:]:
                    if segment["speaker"] != turns[-1]["speaker"]:
                        turns.append(segment)
                self.assertEqual([turn["speaker"] for turn in turns],
                                 ["Speaker 1", "Speaker 2", "Speaker 1", "Speaker 2"], segments)
                for found, start in zip(turns[1:], truth[1:]):
                    self.assertLess(abs(found["start"] - start), 0.5, (found, truth))

    def test_one_voice_is_one_speaker(self) -> None:
        for voice in (MAN, WOMAN):
            with self.subTest(voice=voice[1]):
                parts = [self.espeak(f"one{index}", voice, text) for index, (_voice, text) in enumerate(TURNS)]
                source = self.media / f"monologue-{voice[1]}.wav"
                join_wavs(parts, source, 0.3)
                segments = self.transcribe(source, identify_speakers=True)["segments"]
                self.assertGreater(len(segments), 3)
                self.assertEqual({segment["speaker"] for segment in segments}, {"Speaker 1"}, segments)

    # --- sentences --------------------------------------------------------------------------

    def test_a_recording_of_ten_sentences_reads_as_sentences(self) -> None:
        item = self.speak("qwen3_tts", TEN, "qwen3_vivian")  # festival's voice
        transcript = self.transcribe(item["output_path"])
        texts = [segment["text"] for segment in transcript["segments"]]
        self.assertGreaterEqual(len(texts), 7, texts)
        self.assertGreaterEqual(transcript["text"].count("."), 7, transcript["text"])
        for text in texts:
            self.assertRegex(text, r"^[A-Z].*\.$")
        starts = [segment["start"] for segment in transcript["segments"]]
        self.assertEqual(starts, sorted(starts))


class SentenceTest(unittest.TestCase):
    def test_pauses_end_sentences(self) -> None:
        sentences = backend_module("quenari_backend.transcription.sentences")
        recogniser = backend_module("quenari_backend.transcription.recogniser")

        def timed(*spans):
            return [recogniser.Word(word, start, end) for word, start, end in spans]

        cases = [
            # (words with times, the sentences they make)
            (timed(("hello", 0.0, 0.4), ("there", 0.4, 0.8), ("how", 1.0, 1.2), ("are", 1.2, 1.4), ("you", 1.4, 1.7)),
             ["Hello there.", "How are you."]),
            # A short pause after a single word does not end a sentence; a long one does.
            (timed(("well", 0.0, 0.3), ("i", 0.45, 0.5), ("see", 0.5, 0.8)), ["Well I see."]),
            (timed(("stop", 0.0, 0.3), ("now", 0.8, 1.0), ("please", 1.0, 1.4)), ["Stop.", "Now please."]),
            # Pauses too short for a sentence end keep the words together.
            (timed(("one", 0.0, 0.3), ("two", 0.42, 0.6), ("three", 0.6, 0.9)), ["One two three."]),
        ]
        for spans, expected in cases:
            with self.subTest(expected=expected):
                found = sentences.split_sentences(spans)
                self.assertEqual([sentences.written([w.word for w in words]) for words in found], expected)


if __name__ == "__main__":
    unittest.main()
