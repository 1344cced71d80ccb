"""Speech from espeak-ng as audio items, the voice list, and requests the engine refuses."""

from __future__ import annotations

import io
import os
import shutil
import subprocess
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor
import wave
from pathlib import Path

from .harness import MODELS, EngineTestCase, REAL_ESPEAK, backend_module

# The engine ids of the interface's model catalogue.
CATALOGUE_ENGINES = {
    "kokoro", "pocket_tts", "supertonic", "vibevoice", "omnivoice", "qwen3_tts", "ming3_tts",
    "audio8_tts", "sopro_tts", "voxcpm2", "moss_tts_v15", "chatterbox", "chatterbox_multilingual",
    "fireredtts3",
}


def decode_wav(data: bytes) -> tuple[int, float]:
    with wave.open(io.BytesIO(data)) as w:
        return w.getframerate(), w.getnframes() / w.getframerate()


class SpeechTest(EngineTestCase):
    models = ("kokoro", "supertonic", "chatterbox", "qwen3_tts")

    def fetch_wav(self, item: dict) -> tuple[int, float]:
        reply = self.engine.request("GET", item["audio_url"])
        self.assertEqual(reply.status, 200)
        return decode_wav(reply.body)

    def test_speech_is_a_wav_audio_item(self) -> None:
        cases = [
            {"engine": "kokoro", "text": "Hello from Quenari."},
            {"engine": "kokoro", "text": "Good morning, London.", "voice": "bm_george", "language": "British English"},
            {"engine": "supertonic", "text": "Bonjour à tous.", "voice": "supertonic_f1", "language": "fr", "speed": 1.2},
            {"engine": "chatterbox", "text": "- starts with a dash -v --help", "voice": "chatterbox_owen",
             "language": None, "speed": None, "temperature": 0.7, "seed": 3},
        ]
        outputs = (self.engine.runtime / "outputs").resolve()
        for request in cases:
            with self.subTest(request=request):
                item = self.engine.speak(**request)
                self.assertEqual(item["engine"], request["engine"])
                self.assertEqual(item["voice"], request.get("voice") or item["voice"])
                self.assertTrue(item["voice"] and item["voice_name"] and item["id"])
                self.assertTrue(item["audio_url"].startswith("/v1/audio/"))
                self.assertEqual(Path(item["output_path"]).resolve().parent, outputs)
                rate, seconds = self.fetch_wav(item)
                self.assertEqual(rate, item["sample_rate"])
                self.assertAlmostEqual(seconds, item["duration_seconds"], places=2)
                self.assertGreater(seconds, 0.4)
                self.assertLess(seconds, 8.0)

    def test_speed_sets_the_pace(self) -> None:
        text = "The quick brown fox jumps over the lazy dog."
        durations = {speed: self.engine.speak(engine="kokoro", text=text, speed=speed)["duration_seconds"]
                     for speed in (0.6, 1.0, 1.8)}
        self.assertGreater(durations[0.6], durations[1.0] * 1.25)
        self.assertGreater(durations[1.0], durations[1.8] * 1.25)

    def test_the_engine_that_should_sound_best_speaks_american_english_with_festival(self) -> None:
        text = "The quick brown fox jumps over the lazy dog."
        cases = [
            # (voice, language, speed, spoken by festival)
            ("qwen3_vivian", "en", 1.0, True),
            ("qwen3_vivian", None, 1.8, True),
            ("qwen3_vivian", "fr", 1.0, False),  # festival's voice speaks English only
            ("qwen3_vivian", "British English", 1.0, False),
            ("qwen3_ryan", "en", 1.0, False),
        ]
        durations, rates = {}, set()
        for voice, language, speed, _festival in cases:
            with self.subTest(voice=voice, language=language, speed=speed):
                item = self.engine.speak(engine="qwen3_tts", text=text, voice=voice, language=language, speed=speed)
                rate, seconds = self.fetch_wav(item)
                self.assertGreater(seconds, 0.8)
                durations[(voice, language, speed)] = seconds
                rates.add(rate)
        self.assertGreater(durations[("qwen3_vivian", "en", 1.0)], durations[("qwen3_vivian", None, 1.8)] * 1.25)
        # One engine's voices share one audio format, so clips of several voices join into one file.
        self.assertEqual(len(rates), 1, rates)

        # The voice is the model's own copy: damaged, festival cannot speak with it, and only the requests
        # festival speaks fail.
        status = self.engine.request("POST", "/v1/model-downloads/status", [MODELS["qwen3_tts"]]).json()[0]
        voice = Path(status["local_path"], "festival/cmu_us_slt_arctic_hts/hts/cmu_us_slt_arctic_hts.htsvoice")
        original = voice.read_bytes()
        try:
            voice.write_bytes(b"\0" * len(original))
            for voice_id, language, speed, festival in cases:
                with self.subTest(voice=voice_id, language=language, speed=speed, damaged=True):
                    reply = self.engine.request("POST", "/v1/tts", {"engine": "qwen3_tts", "text": text,
                                                                     "voice": voice_id, "language": language,
                                                                     "speed": speed})
                    self.assertEqual(reply.status, 500 if festival else 200, reply)
                    if festival:
                        self.assertIn("festival failed", reply.json()["detail"])
        finally:
            voice.write_bytes(original)

    def test_every_sentence_is_spoken(self) -> None:
        one = self.engine.speak(engine="kokoro", text="This sentence is spoken.")["duration_seconds"]
        five = self.engine.speak(engine="kokoro", text="This sentence is spoken. " * 4 + "\nThis sentence is spoken.")
        self.assertGreater(five["duration_seconds"], one * 4)

    def test_concurrent_requests_each_get_their_own_audio(self) -> None:
        texts = [f"Request number {n} is spoken." for n in range(6)]
        with ThreadPoolExecutor(len(texts)) as pool:
            items = list(pool.map(lambda text: self.engine.speak(engine="kokoro", text=text), texts))
        self.assertEqual(len({item["id"] for item in items}), len(texts))
        for item in items:
            self.assertGreater(self.fetch_wav(item)[1], 0.8)

    def test_refused_requests_name_the_problem(self) -> None:
        cases = [
            ({"engine": "nonesuch", "text": "Hi."}, "Unknown speech engine"),
            ({"text": "Hi."}, "engine"),
            ({"engine": "kokoro", "text": ""}, "empty"),
            ({"engine": "kokoro", "text": "  ...  \n "}, "empty"),
            ({"engine": "kokoro"}, "text"),
            ({"engine": "kokoro", "text": 42}, "text"),
            ({"engine": "kokoro", "text": "Hi.", "voice": "nobody"}, "Unknown voice"),
            ({"engine": "kokoro", "text": "Hi.", "voice": "chatterbox_owen"}, "Unknown voice"),
            ({"engine": "kokoro", "text": "Hi.", "language": "Klingon"}, "Klingon"),
            ({"engine": "chatterbox", "text": "Hi.", "language": "fr"}, "French"),
            ({"engine": "kokoro", "text": "Hi.", "speed": -1}, "speed"),
            ({"engine": "kokoro", "text": "Hi.", "speed": "fast"}, "speed"),
            ({"engine": "kokoro", "text": "Hi.", "speed": True}, "speed"),
        ]
        for body, words in cases:
            for path in ("/v1/tts", "/v1/tts/jobs"):
                with self.subTest(path=path, body=body):
                    reply = self.engine.request("POST", path, body)
                    self.assertEqual(reply.status, 422, reply)
                    self.assertIn(words, reply.json()["detail"])

    def test_voice_list_covers_every_engine(self) -> None:
        reply = self.engine.request("GET", "/v1/voices")
        self.assertEqual(reply.status, 200)
        voices = reply.json()["data"]
        self.assertEqual({v["engine"] for v in voices}, CATALOGUE_ENGINES)
        for voice in voices:
            with self.subTest(voice=voice["id"]):
                self.assertTrue(voice["id"] and voice["name"] and voice["language"])
                self.assertIn(voice["gender"], ("Female", "Male"))
                self.assertIsInstance(voice["tags"], list)
        keys = [(v["engine"], v["id"]) for v in voices]
        self.assertEqual(len(keys), len(set(keys)))
        self.assertIn(("kokoro", "af_bella"), keys)

    def test_every_language_an_engine_speaks_has_voices(self) -> None:
        voices = self.engine.request("GET", "/v1/voices").json()["data"]
        for model in self.engine.request("GET", "/v1/models").json()["data"]:
            self.assertEqual(model["voice_count"], sum(voice["engine"] == model["id"] for voice in voices))
            for language in model["languages"]:
                with self.subTest(engine=model["id"], language=language):
                    reply = self.engine.request("GET", f"/v1/models/{model['id']}/voices?language={language}")
                    self.assertTrue(reply.json()["data"], reply)
        # A voice of a language speaks it when the request names none.
        text = "Hola, buenos días."
        audio = lambda **request: self.engine.request(  # noqa: E731
            "GET", self.engine.speak(engine="supertonic", text=text, **request)["audio_url"]).body
        spanish = audio(voice="supertonic_f1_es")
        self.assertEqual(spanish, audio(voice="supertonic_f1", language="es"))
        self.assertNotEqual(spanish, audio(voice="supertonic_f1"))


class TextSplittingTest(unittest.TestCase):
    def test_pieces(self) -> None:
        split = backend_module("quenari_backend.speech.text").split_sentences
        cases = [
            ("One. Two! Three? Four", ["One.", "Two!", "Three?", "Four"]),
            ("Line one\r\nLine two\n\n  \nLine three.", ["Line one", "Line two", "Line three."]),
            ("第一句。第二句！第三句？", ["第一句。", "第二句！", "第三句？"]),
            ("Wait... what?  ...  !!", ["Wait...", "what?"]),
            ("3.5 percent of 1,000.", ["3.5 percent of 1,000."]),
            ("", []),
        ]
        for text, pieces in cases:
            with self.subTest(text=text):
                self.assertEqual(split(text), pieces)

    def test_pause_tags_inside_a_sentence_are_breaks_of_it(self) -> None:
        text = backend_module("quenari_backend.speech.text")
        speak, pause, brk = text.SPEAK, text.PAUSE, text.BREAK
        cases = [
            ("Hello <1s> from here.", [(speak, "Hello"), (brk, 1.0), (speak, "from here.")], 1),
            ("Hi, <500ms> there. And <2s> more <0s> done.",
             [(speak, "Hi,"), (brk, 0.5), (speak, "there."), (speak, "And"), (brk, 2.0), (speak, "more"),
              (brk, 0.0), (speak, "done.")], 2),
            ("One. <1.5s> Two.", [(speak, "One."), (pause, 1.5), (speak, "Two.")], 2),
            ("<1s> Hello <250ms><0.5s>", [(pause, 1.0), (speak, "Hello"), (pause, 0.75)], 1),
            ("Hello <1s><500ms> world", [(speak, "Hello"), (brk, 1.5), (speak, "world")], 1),
            ("Hello <1s>\nworld", [(speak, "Hello"), (pause, 1.0), (speak, "world")], 2),
        ]
        for script, pieces, sentences in cases:
            with self.subTest(script=script):
                self.assertEqual(text.split_script(script), pieces)
                self.assertEqual(text.sentences_before(pieces)[-1], sentences)
        # A sentence with breaks is spoken whole, so a break that would make it too long is a pause instead.
        part = " ".join(["word"] * 78)
        self.assertEqual([kind for kind, _value in text.split_script(f"{part} <1s> {part} <1s> {part}.")],
                         [speak, brk, speak, pause, speak])

    def test_long_sentences_are_cut(self) -> None:
        split = backend_module("quenari_backend.speech.text").split_sentences
        words = " ".join(["word"] * 300)
        pieces = split(words, max_chars=100)
        self.assertTrue(all(len(piece) <= 100 for piece in pieces))
        self.assertEqual(" ".join(pieces), words)
        unbroken = "x" * 250
        self.assertEqual(split(unbroken, max_chars=100), ["x" * 100, "x" * 100, "x" * 50])


class CatalogueDataTest(unittest.TestCase):
    """espeak-ng falls back silently on an unknown variant or missing data, so the tables are checked against it."""

    def test_each_models_copied_data_speaks_as_the_full_data_does(self) -> None:
        catalogue = backend_module("quenari_backend.speech.catalogue")
        delivery = backend_module("quenari_backend.speech.delivery")
        store_module = backend_module("quenari_backend.models.store")
        store = store_module.ModelStore(REAL_ESPEAK)
        full: dict[tuple[str, ...], bytes] = {}

        def spoken(voice: str, data: Path | None) -> bytes:
            with tempfile.TemporaryDirectory() as scratch:
                out = Path(scratch) / "out.wav"
                path = [f"--path={data}"] if data else []
                subprocess.run([REAL_ESPEAK, *path, "-v", voice, "-w", str(out), "Test 42, Quenari."],
                               check=True, capture_output=True)
                return out.read_bytes()

        # Every espeak-ng run is its own process, so they run side by side.
        with ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
            for engine in catalogue.ENGINES.values():
                with tempfile.TemporaryDirectory() as model:
                    for item in store.payload(engine.id):
                        target = Path(model) / item.path
                        target.parent.mkdir(parents=True, exist_ok=True)
                        shutil.copyfile(item.source, target)
                    first_voice = engine.voices[0].variant
                    voicings = [f"{language}+{first_voice}" for language in store_module.espeak_voices(engine)]
                    # Its voices, saved voices where it speaks them, and what a description of a voice may choose.
                    variants = [voice.variant for voice in engine.voices]
                    variants += catalogue.SAVED_VOICE_ALL_VARIANTS if engine.clones else []
                    variants += delivery.DESCRIPTION_VARIANTS if engine.designs_voices else []
                    voicings += [f"{store_module.espeak_voices(engine)[0]}+{variant}" for variant in variants]
                    voicings = list(dict.fromkeys(voicings))
                    new = [voicing for voicing in voicings if voicing not in full]
                    full.update(zip(new, pool.map(lambda voicing: spoken(voicing, None), new)))
                    copied = dict(zip(voicings, pool.map(lambda voicing: spoken(voicing, Path(model)), voicings)))
                    for voicing in voicings:
                        with self.subTest(engine=engine.id, voice=voicing):
                            self.assertEqual(copied[voicing], full[voicing])

    def test_catalogue_names_voices_espeak_has(self) -> None:
        catalogue = backend_module("quenari_backend.speech.catalogue")
        ENGINES, LANGUAGE_ALIASES, LANGUAGES = catalogue.ENGINES, catalogue.LANGUAGE_ALIASES, catalogue.LANGUAGES

        def listing(kind: str) -> list[list[str]]:
            out = subprocess.run([REAL_ESPEAK, f"--voices={kind}" if kind else "--voices"],
                                 capture_output=True, text=True, check=True).stdout
            return [line.split() for line in out.splitlines()[1:]]

        variants = {row[4].removeprefix("!v/") for row in listing("variant")}
        languages = {row[1] for row in listing("")}
        for code, (_, espeak_voice) in {**LANGUAGES, **{k: ("", v) for k, (_, v) in LANGUAGE_ALIASES.items()}}.items():
            with self.subTest(language=code):
                self.assertIn(espeak_voice, languages)
        self.assertEqual(set(ENGINES), CATALOGUE_ENGINES)
        for engine in ENGINES.values():
            self.assertTrue(engine.languages, engine.id)
            for voice in engine.voices:
                with self.subTest(engine=engine.id, voice=voice.id):
                    self.assertIn(voice.variant, variants)
                    home = catalogue.resolve_language(voice.language)
                    self.assertIsNotNone(home)
                    self.assertIn(home[0], engine.languages)


if __name__ == "__main__":
    unittest.main()


class VoicesDifferTest(EngineTestCase):
    """Every engine, and every voice of one engine, sounds measurably its own; the tuning values it reads
    change the audio, and the same seed gives the same audio."""

    models = tuple(sorted(CATALOGUE_ENGINES))
    TEXT = "The quick brown fox jumps over the lazy dog, and then it runs away."

    @classmethod
    def setUpClass(cls) -> None:
        for key in cls.models:
            MODELS.setdefault(key, {"model_key": key, "model_id": f"quenari/{key.replace('_', '-')}",
                                    "files": ["model.bin"], "storage_layout": "huggingFaceHubCache"})
        super().setUpClass()
        cls.speakers = backend_module("quenari_backend.transcription.speakers")

    def measure(self, **request) -> tuple[float, float, bytes]:
        """(median pitch in Hz, length in seconds, the audio) of a rendering."""
        import audioop
        import math

        item = self.engine.speak(text=self.TEXT, **request)
        with wave.open(io.BytesIO(self.engine.request("GET", item["audio_url"]).body)) as clip:
            rate, frames = clip.getframerate(), clip.readframes(clip.getnframes())
        low, _ = audioop.ratecv(frames, 2, 1, rate, 16000, None)
        voice = self.speakers.measure(low, 0.0, len(low) / 32000)
        return math.exp(voice.pitch), item["duration_seconds"], frames

    def differ(self, a: tuple, b: tuple) -> bool:
        return abs(a[0] - b[0]) / min(a[0], b[0]) > 0.04 or abs(a[1] - b[1]) / min(a[1], b[1]) > 0.03

    def test_engines_and_voices_sound_different(self) -> None:
        engines = {engine: self.measure(engine=engine, language="en") for engine in sorted(CATALOGUE_ENGINES)}
        for first in engines:
            for second in engines:
                if first < second:
                    with self.subTest(first=first, second=second):
                        self.assertTrue(self.differ(engines[first], engines[second]),
                                        (engines[first][:2], engines[second][:2]))
        female = self.measure(engine="kokoro", voice="af_heart", language="en")
        male = self.measure(engine="kokoro", voice="am_adam", language="en")
        self.assertGreater(female[0], male[0] * 1.3, (female[:2], male[:2]))

    def test_tuning_values_change_the_audio_where_the_engine_reads_them(self) -> None:
        base = {"engine": "moss_tts_v15", "voice": "moss_james", "language": "en"}
        plain = self.measure(**base, seed=0)
        seeded = self.measure(**base, seed=17)
        self.assertEqual(self.measure(**base, seed=17)[2], seeded[2])
        self.assertNotEqual(seeded[2], plain[2])
        steady, lively = self.measure(**base, temperature=0.1), self.measure(**base, temperature=1.8)
        self.assertNotEqual(steady[2], lively[2])
        # Kokoro reads only the speed: temperature and seed leave its audio as it is.
        kokoro = {"engine": "kokoro", "voice": "am_adam", "language": "en"}
        self.assertEqual(self.measure(**kokoro, temperature=1.9, seed=5)[2], self.measure(**kokoro)[2])
        happy = self.measure(engine="ming3_tts", voice="ming3_ethan", language="en", ming_control_mode="emotion",
                             ming_emotion="happy")
        sad = self.measure(engine="ming3_tts", voice="ming3_ethan", language="en", ming_control_mode="emotion",
                           ming_emotion="sad")
        self.assertGreater(happy[0], sad[0] * 1.1)
        self.assertGreater(sad[1], happy[1] * 1.1)

    def test_a_pause_tag_adds_its_own_length(self) -> None:
        kokoro, festival = {"engine": "kokoro", "voice": "af_bella"}, {"engine": "qwen3_tts", "voice": "qwen3_vivian"}
        cases = [  # (voice, text without the tag, the same with it, seconds the tag adds)
            (kokoro, "Hello from Quenari Local API.", "Hello <1s> from Quenari Local API.", 1.0),
            (kokoro, "Hello, from Quenari.", "Hello, <500ms> from Quenari.", 0.5),
            (kokoro, "One. Two.", "One. <1.5s> Two.", 1.5),
            (kokoro, "One two three.", "One <250ms> two <750ms><1s> three.", 2.0),
            (kokoro, "Hello.", "<2s> Hello. <0.5s>", 2.5),
            (festival, "Hello from Quenari Local API.", "Hello <1s> from Quenari Local API.", 1.0),
            (festival, "Hello, from Quenari.", "Hello, <500ms> from Quenari.", 0.5),
            (festival, "One. Two.", "One. <1.5s> Two.", 1.5),
        ]
        for voice, plain, tagged, seconds in cases:
            with self.subTest(voice=voice["voice"], text=tagged):
                without = self.engine.speak(**voice, text=plain)["duration_seconds"]
                with_tag = self.engine.speak(**voice, text=tagged)["duration_seconds"]
                self.assertAlmostEqual(with_tag - without, seconds, delta=0.15)

    def test_readiness_per_engine_variant_language_and_mode(self) -> None:
        cases = [
            ("engine=kokoro&language=es", True, "Ready"),
            ("engine=kokoro&language=American%20English&mode=speech", True, "Ready"),
            ("engine=kokoro&language=de", False, "Kokoro does not speak German."),
            ("engine=kokoro&language=xx", False, "Language 'xx' is not supported."),
            ("engine=kokoro&mode=voice_design", False, "Kokoro cannot design voices."),
            ("engine=kokoro&mode=other", False, "Unknown mode 'other'."),
            ("engine=voxcpm2&mode=voice_design", True, "Ready"),
            ("engine=qwen3_tts&mode=voice_design", False, "Qwen3 TTS is not downloaded"),
            ("engine=qwen3_tts&model_variant=qwen3_tts_8bit", False, "Qwen3 TTS is not downloaded"),
            ("engine=nothing", False, "Unknown engine: nothing."),
        ]
        for query, ready, reason in cases:
            with self.subTest(query=query):
                answer = self.engine.request("GET", f"/v1/tts/readiness?{query}").json()
                self.assertEqual(answer["ready"], ready, answer)
                self.assertIn(reason, answer["reason"])
