"""Speech jobs: progress per sentence, completion, cancel (the render's worker process dies), request ids;
and the lanes that keep a short job from waiting behind long work of another kind."""

from __future__ import annotations

import io
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import uuid
import wave
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from .harness import PATIENCE, Engine, EngineTestCase, backend_module, child_pids, process_alive, wait_for

jobs = backend_module("quenari_backend.jobs")

SENTENCES = " ".join(f"This is sentence number {n}." for n in range(1, 5))


class JobTest(EngineTestCase):
    models = ("kokoro",)

    def start_job(self, request_id: str | None = None, **body) -> tuple[int, dict]:
        headers = {"x-quenari-request-id": request_id} if request_id else {}
        reply = self.engine.request("POST", "/v1/tts/jobs", {"engine": "kokoro", **body}, headers=headers)
        self.assertIn(reply.status, (200, 202), reply)
        return reply.status, reply.json()

    def test_job_completes_with_a_playable_item(self) -> None:
        _, started = self.start_job(text=SENTENCES, voice="af_heart", language="en")
        self.assertIn(started["state"], ("queued", "running"))
        seen: list[dict] = []
        final = self.engine.wait_job(started["job_id"], seen=seen)
        self.assertEqual(final["state"], "completed", final)
        self.assertEqual((final["progress"], final["current"], final["total"]), (1, 4, 4))
        progress = [status["progress"] for status in seen]
        self.assertEqual(progress, sorted(progress))
        item = final["result"]
        audio = self.engine.request("GET", item["audio_url"])
        with wave.open(io.BytesIO(audio.body)) as w:
            self.assertGreater(w.getnframes() / w.getframerate(), 3.0)
        self.assertEqual(item["voice"], "af_heart")

    def test_repeated_request_id_answers_the_same_job(self) -> None:
        request_id = str(uuid.uuid4())
        first_status, first = self.start_job(request_id, text="Only once.")
        again_status, again = self.start_job(request_id, text="Only once.")
        self.assertEqual((first_status, again_status), (202, 200))
        self.assertEqual(first["job_id"], again["job_id"])
        other = self.start_job(str(uuid.uuid4()), text="Only once.")[1]
        anonymous = [self.start_job(text="Only once.")[1]["job_id"] for _ in range(2)]
        self.assertEqual(len({first["job_id"], other["job_id"], *anonymous}), 4)
        self.assertEqual(self.engine.wait_job(first["job_id"])["state"], "completed")
        # Still the same job after it has finished.
        self.assertEqual(self.start_job(request_id, text="Only once.")[1]["job_id"], first["job_id"])

    def test_invalid_request_id_is_refused(self) -> None:
        reply = self.engine.request("POST", "/v1/tts/jobs", {"engine": "kokoro", "text": "Hi."},
                                    headers={"x-quenari-request-id": "x" * 500})
        self.assertEqual(reply.status, 400)
        self.assertIn("request id", reply.json()["detail"])


def writes_under(pid: int, folder: str) -> bool:
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}").startswith(folder) for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


LONG = " ".join(f"This is sentence number {n}, spoken with care." for n in range(1, 1501))


class RenderProcessTest(EngineTestCase):
    """Progress, cancel and render slots, watched on long renders and their worker processes."""

    models = ("kokoro", "qwen3_tts")

    def start(self, text: str) -> str:
        reply = self.engine.request("POST", "/v1/tts/jobs", {"engine": "kokoro", "text": text})
        self.assertEqual(reply.status, 202, reply)
        return reply.json()["job_id"]

    def workers(self) -> list[int]:
        """Worker processes writing a render (the one that waits with the model's data has no output open)."""
        work = str(self.engine.runtime / "work")
        return [pid for pid in child_pids(self.engine.process.pid, "espeak_worker", descendants=True)
                if writes_under(pid, work)]

    def test_progress_is_reported_per_sentence(self) -> None:
        seen: list[dict] = []
        final = self.engine.wait_job(self.start(LONG[:20000]), timeout=3 * PATIENCE, seen=seen)
        self.assertEqual(final["state"], "completed")
        running = [(s["current"], s["total"]) for s in seen if s["state"] == "running"]
        total = final["total"]
        self.assertTrue(any(0 < current < total for current, _ in running), running)
        self.assertEqual([current for current, _ in running], sorted(current for current, _ in running))
        self.assertTrue(all(s["result"] is None for s in seen if s["state"] != "completed"))

    def festival(self) -> list[int]:
        return child_pids(self.engine.process.pid, "festival", descendants=True)

    def test_cancel_kills_the_renderer_and_keeps_no_audio(self) -> None:
        # (request, the processes that render it): espeak-ng's worker copy, and festival for the voice it speaks.
        cases = [({"engine": "kokoro"}, self.workers), ({"engine": "qwen3_tts", "voice": "qwen3_vivian"}, self.festival)]
        outputs = self.engine.runtime / "outputs"
        for request, renderers in cases:
            with self.subTest(**request):
                before = set(os.listdir(outputs))
                reply = self.engine.request("POST", "/v1/tts/jobs", {**request, "text": LONG})
                self.assertEqual(reply.status, 202, reply)
                job_id = reply.json()["job_id"]
                wait_for(lambda: (self.engine.job(job_id)["current"] or 0) >= 2, what="second sentence")
                rendering = renderers()
                self.assertEqual(len(rendering), 1)
                reply = self.engine.request("DELETE", f"/v1/tts/jobs/{job_id}")
                self.assertEqual(reply.json()["state"], "cancelled")
                wait_for(lambda: not any(process_alive(pid) for pid in rendering), what="renderer ended")
                status = self.engine.job(job_id)
                self.assertEqual((status["state"], status["result"]), ("cancelled", None))
                self.assertLess(status["current"], status["total"], "the cancel ended the render before its last sentence")
                self.assertEqual(set(os.listdir(outputs)), before)
                wait_for(lambda: os.listdir(self.engine.runtime / "work") == [], what="scratch files removed")
                self.assertEqual(self.engine.request("DELETE", f"/v1/tts/jobs/{job_id}").json()["state"], "cancelled")

    def test_a_client_that_disconnects_cancels_its_render(self) -> None:
        outputs = self.engine.runtime / "outputs"
        before = set(os.listdir(outputs))
        with self.assertRaises(TimeoutError):  # the client gives up and closes its connection
            self.engine.request("POST", "/v1/tts", {"engine": "kokoro", "text": LONG}, timeout=0.5)
        wait_for(lambda: not self.workers(), what="worker ended")
        self.assertEqual(set(os.listdir(outputs)), before)
        wait_for(lambda: os.listdir(self.engine.runtime / "work") == [], what="scratch files removed")

    def test_renders_beyond_the_processors_wait_their_turn(self) -> None:
        processors = len(os.sched_getaffinity(0))
        count = processors * 2 + 2
        most = 0
        with ThreadPoolExecutor(count) as pool:
            renders = [pool.submit(self.engine.speak, engine="kokoro", text=LONG[:6000]) for _ in range(count)]
            while not all(render.done() for render in renders):
                most = max(most, len(self.workers()))
                time.sleep(0.01)
        self.assertEqual(len({render.result()["id"] for render in renders}), count)
        self.assertLessEqual(most, processors)
        self.assertGreater(most, 0)

    def test_queued_job_cancels_without_running(self) -> None:
        lane = max(2, len(os.sched_getaffinity(0)))  # speech jobs run as many at once as there are render slots
        busy = [self.start(LONG) for _ in range(lane)]  # every worker of the speech lane taken
        waiting = self.start("Never rendered.")
        self.assertEqual(self.engine.job(waiting)["state"], "queued")
        self.assertEqual(self.engine.request("DELETE", f"/v1/tts/jobs/{waiting}").json()["state"], "cancelled")
        for job_id in busy:
            self.engine.request("DELETE", f"/v1/tts/jobs/{job_id}")
        # A job queued after it runs once the workers are free: by then the cancelled one would have run first.
        self.assertEqual(self.engine.wait_job(self.start("Rendered after the others."))["state"], "completed")
        self.assertEqual((self.engine.job(waiting)["state"], self.engine.job(waiting)["result"]), ("cancelled", None))

    def test_unload_answers_while_a_job_renders(self) -> None:
        job_id = self.start(LONG[:6000])
        self.assertEqual(self.engine.request("POST", "/v1/runtime/unload").status, 200)
        self.assertIn(self.engine.job(job_id)["state"], ("queued", "running"), "the unload waited for the render")
        self.assertEqual(self.engine.wait_job(job_id)["state"], "completed")


class LaneTest(unittest.TestCase):
    """The registry's lanes, with work the test holds open and lets go."""

    def setUp(self) -> None:
        self.registry = jobs.JobRegistry(lanes={"speech": 2})
        self.addCleanup(self.registry.close)
        self.gates: list[threading.Event] = []
        self.addCleanup(lambda: [gate.set() for gate in self.gates])
        self.ran: list[str] = []

    def held(self, name: str) -> tuple[threading.Event, object]:
        """Work that runs until its gate opens (or its job is cancelled), noting that it ran."""
        gate = threading.Event()
        self.gates.append(gate)

        def work(control) -> str:
            self.ran.append(name)
            while not gate.wait(0.01):
                control.token.check()
            return name

        return gate, work

    def state(self, kind: str, job) -> str:
        return self.registry.status(kind, job.id)["state"]

    def test_short_work_does_not_wait_behind_long_work_of_other_kinds(self) -> None:
        long_work = [("transcription", None), ("speech", "dubbing"), ("speech", None), ("translation", None)]
        started = []
        for kind, lane in long_work:  # a transcription, a dub, a book's chapter and a translation
            _gate, work = self.held(f"{kind}/{lane}")
            started.append((kind, self.registry.submit(kind, work, lane=lane)[0]))
        wait_for(lambda: all(self.state(kind, job) == "running" for kind, job in started), what="the long work running")
        short, _created = self.registry.submit("speech", lambda control: "spoken")
        wait_for(lambda: self.state("speech", short) == "completed", what="the short speech job")
        self.assertEqual(self.registry.status("speech", short.id)["result"], "spoken")
        self.assertEqual([self.state(kind, job) for kind, job in started], ["running"] * len(long_work))

    def test_a_lane_runs_its_jobs_in_order_and_no_more_than_its_workers(self) -> None:
        gates, submitted = [], []
        for index in range(4):
            gate, work = self.held(f"transcription {index}")
            gates.append(gate)
            submitted.append(self.registry.submit("transcription", work)[0])
        wait_for(lambda: [self.state("transcription", job) for job in submitted] ==
                 ["running", "running", "queued", "queued"], what="two running, two waiting")
        self.registry.cancel("transcription", submitted[2].id)
        gates[1].set()
        wait_for(lambda: self.state("transcription", submitted[3]) == "running", what="the fourth job running")
        self.assertEqual(self.ran, ["transcription 0", "transcription 1", "transcription 3"])
        self.assertEqual(self.state("transcription", submitted[2]), "cancelled")
        for gate in gates:
            gate.set()
        wait_for(lambda: all(self.state("transcription", job) in ("completed", "cancelled") for job in submitted),
                 what="every job ended")
        # The lane's threads end with its work.
        wait_for(lambda: not [thread for thread in threading.enumerate() if thread.name.startswith("jobs-")],
                 what="the lane's threads ended")
        again = self.registry.submit("transcription", lambda control: "again")[0]
        wait_for(lambda: self.state("transcription", again) == "completed", what="a job after the lane was idle")


# Stands in for ffmpeg: a command that names a file whose name holds "hold-me" waits (noting that it does) until
# the release file exists; everything else is the real ffmpeg.
HOLDING_FFMPEG = """#!/bin/sh
case "$*" in
  *hold-me*)
    touch "$HOLDS/$$"
    while [ ! -e "$RELEASE" ]; do sleep 0.05; done ;;
esac
exec {ffmpeg} "$@"
"""


class LongWorkElsewhereTest(unittest.TestCase):
    """A generation on the speech page while a transcription and a dub, started on other pages, go on."""

    def setUp(self) -> None:
        self.dir = Path(tempfile.mkdtemp(prefix="quenari-lanes-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        programs, self.holds, self.release = self.dir / "bin", self.dir / "holds", self.dir / "release"
        programs.mkdir()
        self.holds.mkdir()
        fake = programs / "ffmpeg"
        fake.write_text(HOLDING_FFMPEG.format(ffmpeg=shutil.which("ffmpeg")))
        fake.chmod(0o755)
        self.addCleanup(self.release.touch)
        self.engine = Engine(env={"PATH": f"{programs}:{os.environ['PATH']}", "HOLDS": str(self.holds),
                                  "RELEASE": str(self.release)}).start()
        self.addCleanup(self.engine.stop)
        self.engine.download("kokoro", "whisper_base")
        # Decoded by ffmpeg whatever reads it: a compressed file, not a WAV.
        self.source = self.dir / "hold-me.m4a"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=220:duration=3",
                        str(self.source)], check=True)

    def test_a_speech_job_finishes_while_long_work_of_other_pages_goes_on(self) -> None:
        transcription = self.engine.request("POST", "/v1/audio/transcriptions/jobs",
                                            {"source_path": str(self.source), "language": "en"})
        dub = self.engine.request("POST", "/v1/dubbing/jobs", {
            "segments": [{"request": {"engine": "kokoro", "text": "A line."}, "start": 0, "end": 2}],
            "duration": 3, "background_path": str(self.source)})
        self.assertEqual((transcription.status, dub.status), (202, 202), (transcription, dub))
        long_work = {f"/v1/audio/transcriptions/jobs/{transcription.json()['job_id']}",
                     f"/v1/tts/jobs/{dub.json()['job_id']}"}
        wait_for(lambda: len(os.listdir(self.holds)) == 2, what="the transcription and the dub held in ffmpeg")

        speech = self.engine.request("POST", "/v1/tts/jobs", {"engine": "kokoro", "text": "Generated at once."})
        self.assertEqual(speech.status, 202, speech)
        final = self.engine.wait_job(speech.json()["job_id"])
        self.assertEqual(final["state"], "completed", final)
        self.assertEqual([self.engine.request("GET", path).json()["state"] for path in sorted(long_work)],
                         ["running", "running"], "the long work is still held")
        self.release.touch()
        for path in long_work:
            ended = wait_for(lambda: (status := self.engine.request("GET", path).json())["state"] not in
                             ("queued", "running") and status, what=path)
            self.assertNotEqual(ended["state"], "cancelled", ended)


class WaitingWorkerTest(unittest.TestCase):
    """The espeak-ng worker that waits with the model's data: every request is spoken by a fresh copy of it."""

    def setUp(self) -> None:
        self.engine = Engine().start()
        self.addCleanup(self.engine.stop)
        self.engine.download("kokoro")

    def waiting(self) -> list[int]:
        return child_pids(self.engine.process.pid, "espeak_worker")

    def audio(self, item: dict) -> bytes:
        return self.engine.request("GET", item["audio_url"]).body

    def test_a_request_sounds_the_same_whatever_was_spoken_before(self) -> None:
        requests = [  # other voices, another language, a break and a pause between the repeats
            {"engine": "kokoro", "voice": "af_heart", "text": "The worker that waits speaks as a new one does."},
            {"engine": "kokoro", "voice": "am_adam", "text": "Another voice <1s> speaks fast here!", "speed": 1.6},
            {"engine": "kokoro", "voice": "ef_dora", "language": "es", "text": "Buenos días. <500ms> ¿Qué tal?"},
        ]
        first = [self.audio(self.engine.speak(**request)) for request in requests]
        waiting = self.waiting()
        self.assertEqual(len(waiting), 1)
        again = [self.audio(self.engine.speak(**request)) for request in reversed(requests)]
        self.assertEqual(list(reversed(again)), first)
        self.assertEqual(self.waiting(), waiting, "the same waiting worker serves every request")
        self.assertEqual(self.engine.request("POST", "/v1/runtime/unload").status, 200)
        wait_for(lambda: not self.waiting(), what="the waiting worker ended by the unload")

    def test_a_burst_starts_no_new_interpreter(self) -> None:
        text = "Twenty of these arrive at once."
        alone = self.audio(self.engine.speak(engine="kokoro", text=text))
        waiting = self.waiting()
        with ThreadPoolExecutor(20) as pool:
            items = list(pool.map(lambda _n: self.engine.speak(engine="kokoro", text=text), range(20)))
        self.assertEqual({self.audio(item) for item in items}, {alone})
        self.assertEqual(self.waiting(), waiting)

    def test_no_worker_outlives_a_killed_engine(self) -> None:
        self.engine.speak(engine="kokoro", text="Ready for the next one.")
        waiting = wait_for(lambda: self.waiting() or None, what="the waiting worker")
        self.engine.process.kill()
        self.engine.process.wait()
        wait_for(lambda: not any(process_alive(pid) for pid in waiting), what="the waiting worker ended")


if __name__ == "__main__":
    unittest.main()
