"""Starting and stopping the engine as the host does, and what it leaves behind."""

from __future__ import annotations

import os
import shutil
import socket
import signal
import subprocess
import tempfile
import unittest
import wave
from pathlib import Path

from .harness import BACKEND, MODELS, PATIENCE, PYTHON, Engine, backend_module, free_port, hub_request, launch_program

SAMPLES = backend_module("quenari_backend.samples")

MODELS.setdefault("sortformer_diarization",
                  hub_request("sortformer_diarization", "quenari/sortformer-4spk", ["diar.gguf"]))

# A module that stands first on the module search path and fails as Python 3.13 fails to import audioop; each
# process that tries it leaves its id in the file `tried` beside it.
AUDIOOP_REMOVED = """
import os
with open(os.path.join(os.path.dirname(__file__), "tried"), "a") as tried:
    tried.write(f"{os.getpid()}\\n")
raise ModuleNotFoundError("No module named 'audioop'", name="audioop")
"""


class LaunchTest(unittest.TestCase):
    def test_host_launch_serves_logs_and_stops_cleanly(self) -> None:
        engine = Engine().start()
        try:
            engine.download("kokoro")
            secret = "Quenari-private-words"
            item = engine.speak(engine="kokoro", text=f"Please read {secret} aloud.")
            job = engine.request("POST", "/v1/tts/jobs", {"engine": "kokoro", "text": f"{secret}."}).json()
            engine.wait_job(job["job_id"])
            files = sorted(p.relative_to(engine.data_root) for p in engine.data_root.rglob("*")
                           if p.is_file() and not p.is_relative_to(engine.data_root / "models"))
            engine.process.send_signal(signal.SIGTERM)
            code = engine.process.wait(timeout=PATIENCE)
            log = engine.stderr()
        finally:
            engine.stop()
        self.assertEqual(code, 0)
        # Besides the model, only the generated audio is written, inside the output folder.
        self.assertEqual([f.parent.as_posix() for f in files], ["runtime/outputs"] * 2)
        self.assertIn(f"{item['id']}.wav", [f.name for f in files])
        # One line per request that changes something on standard error, and never the text that was spoken.
        self.assertIn("POST /v1/tts 200", log)
        self.assertIn("POST /v1/tts/jobs 202", log)
        self.assertNotIn(secret, log)

    def test_polls_stay_out_of_the_log(self) -> None:
        """The interface polls several endpoints every second: those reads must not grow the log."""
        engine = Engine().start()
        try:
            polls = [
                ("GET", "/health", None),
                ("GET", "/v1/resources", None),
                ("POST", "/v1/model-downloads/status", []),
                ("GET", "/v1/tts/jobs/0123456789abcdef", None),
                ("GET", "/v1/mcp-events?after=0", None),
                ("GET", "/v1/voices", None),
            ]
            for method, path, body in polls * 3:
                engine.request(method, path, body)
            engine.request("POST", "/v1/models/kokoro/activate")
            engine.process.send_signal(signal.SIGTERM)
            engine.process.wait(timeout=PATIENCE)
            log = engine.stderr()
        finally:
            engine.stop()
        logged = [f"{method} {path.split('?')[0]} " for method, path, _body in polls]
        self.assertEqual([line for line in log.splitlines() if any(poll in line for poll in logged)], [])
        self.assertIn("POST /v1/models/kokoro/activate 200", log)

    def test_development_command_serves_too(self) -> None:
        port = free_port()
        engine = Engine(
            args=[PYTHON, "-m", "quenari_backend.server", "--host", "127.0.0.1", "--port", str(port)],
            env={"PYTHONPATH": str(BACKEND)}, port=port,
        )
        try:
            engine.start()
            self.assertEqual(engine.request("GET", "/health").status, 200)
        finally:
            engine.stop()

    def test_refuses_to_start(self) -> None:
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        busy_port = busy.getsockname()[1]
        port = free_port()
        cases = {
            "port in use": ([PYTHON, "-c", launch_program(busy_port)], "cannot listen"),
            "not loopback": ([PYTHON, "-m", "quenari_backend.server", "--host", "0.0.0.0", "--port", str(port)],
                             "127.0.0.1 only"),
        }
        with tempfile.TemporaryDirectory() as output, busy:
            for name, (args, message) in cases.items():
                with self.subTest(name):
                    result = subprocess.run(args, cwd=BACKEND, capture_output=True, text=True, timeout=PATIENCE,
                                            env={**os.environ, "QUENARI_OUTPUT_ROOT": output,
                                                 "PYTHONPATH": str(BACKEND)})
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(list(Path(output).iterdir()), [])  # refused before touching any folder


class WithoutAudioopTest(unittest.TestCase):
    """Python 3.13 removed audioop: an engine that cannot import it starts, speaks, finishes and hears, and
    answers what an engine with it answers."""

    def setUp(self) -> None:
        self.dir = Path(tempfile.mkdtemp(prefix="quenari-no-audioop-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.blocker = self.dir / "blocker"
        self.blocker.mkdir()
        (self.blocker / "audioop.py").write_text(AUDIOOP_REMOVED)
        self.source = self.dir / "dialogue.wav"  # two voices, so the speakers are told apart too
        parts = []
        for index, (voice, text) in enumerate(((["en-us+m3", "-p", "30", "-s", "150"],
                                                "Good morning. I have been waiting for the train since seven."),
                                               (["en-us+f3", "-p", "75", "-s", "185"],
                                                "The train is late again today. It happens every week."))):
            part = self.dir / f"part{index}.wav"
            subprocess.run(["espeak-ng", "-v", *voice, "-w", str(part), text], check=True)
            parts += ["-i", str(part)]
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *parts, "-filter_complex",
                        "[0][1]concat=n=2:v=0:a=1", str(self.source)], check=True)

    def answers(self, engine: Engine) -> dict:
        engine.download("kokoro", "whisper_base", "sortformer_diarization")
        text = "The first sentence is here. <2s> And the second one follows after a long pause."
        spoken = {}
        for name, finishing in (("finished by the engine", {"remove_silence": True, "normalize_loudness": True}),
                                ("normalised by the speech worker", {"normalize_loudness": True})):
            item = engine.speak(engine="kokoro", voice="af_heart", text=text, **finishing)
            spoken[name] = Path(item["output_path"]).read_bytes()
        reply = engine.request("POST", "/v1/audio/transcriptions", {
            "source_path": str(self.source), "language": "en", "identify_speakers": True}, timeout=3 * PATIENCE)
        self.assertEqual(reply.status, 200, reply)
        return {**spoken, "transcript": reply.json()}

    def test_an_engine_without_audioop_answers_as_one_with_it(self) -> None:
        without = Engine(env={"PYTHONPATH": str(self.blocker)})
        self.addCleanup(without.stop)
        found = self.answers(without.start())
        self.assertIn(str(without.process.pid), (self.blocker / "tried").read_text().split())
        transcript = found["transcript"]
        self.assertIn("train", transcript["text"].lower())
        self.assertEqual(len({segment["speaker"] for segment in transcript["segments"]}), 2, transcript)

        with_audioop = Engine()
        self.addCleanup(with_audioop.stop)
        expected = self.answers(with_audioop.start())
        for name in expected:
            with self.subTest(name):
                self.assertEqual(found[name], expected[name])

    def test_the_speech_worker_applies_its_gain_without_audioop(self) -> None:
        """The worker runs isolated (-I -S) beside its package; it reaches the sample operations on its own."""
        speech = BACKEND / "quenari_backend" / "speech"
        wav = self.dir / "speech.wav"
        shutil.copy(self.source, wav)
        program = (
            "import importlib.util, sys\n"
            f"sys.path.insert(0, {str(self.blocker)!r})\n"
            f"spec = importlib.util.spec_from_file_location('espeak_worker', {str(speech / 'espeak_worker.py')!r})\n"
            "worker = importlib.util.module_from_spec(spec)\n"
            "spec.loader.exec_module(worker)\n"
            "assert not worker.loudness.samples.NATIVE\n"
            f"with open({str(wav)!r}, 'r+b') as handle:\n"
            "    start, size = worker.loudness.data_span(handle)\n"
            "    worker.loudness.apply_gain(handle.fileno(), start, start + size, 1.9)\n"
        )
        result = subprocess.run([PYTHON, "-I", "-S", "-c", program], capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(result.returncode, 0, result.stderr)
        with wave.open(str(self.source)) as original, wave.open(str(wav)) as gained:
            frames = original.readframes(original.getnframes())
            self.assertEqual(gained.readframes(gained.getnframes()), SAMPLES.multiply(frames, 2, 1.9))
            self.assertNotEqual(frames, SAMPLES.multiply(frames, 2, 1.9))


if __name__ == "__main__":
    unittest.main()
