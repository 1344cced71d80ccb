"""Speech jobs: progress per sentence, completion, cancel (the espeak-ng child dies), request ids."""

from __future__ import annotations

import io
import os
import shutil
import tempfile
import time
import unittest
import uuid
import wave
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from .harness import Engine, EngineTestCase, process_alive, wait_for, write_slow_espeak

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


class SlowJobTest(unittest.TestCase):
    """Each espeak-ng run waits first, so progress and cancel can be watched mid-job."""

    DELAY = 0.15

    @classmethod
    def setUpClass(cls) -> None:
        cls.fake_dir = Path(tempfile.mkdtemp(prefix="quenari-fake-espeak-"))
        cls.pid_log = cls.fake_dir / "pids"
        write_slow_espeak(cls.fake_dir / "bin", cls.DELAY)
        cls.engine = Engine(env={
            "PATH": f"{cls.fake_dir / 'bin'}:{os.environ.get('PATH', '')}",
            "FAKE_ESPEAK_PIDS": str(cls.pid_log),
        }).start()
        cls.engine.download("kokoro")

    @classmethod
    def tearDownClass(cls) -> None:
        cls.engine.stop()
        shutil.rmtree(cls.fake_dir, ignore_errors=True)

    def start(self, text: str) -> str:
        reply = self.engine.request("POST", "/v1/tts/jobs", {"engine": "kokoro", "text": text})
        self.assertEqual(reply.status, 202, reply)
        return reply.json()["job_id"]

    def pids(self) -> list[int]:
        """Every espeak-ng run of this engine so far (the log is emptied before each test)."""
        return [int(pid) for pid in self.pid_log.read_text().split()] if self.pid_log.exists() else []

    def setUp(self) -> None:
        self.pid_log.unlink(missing_ok=True)

    def test_progress_is_reported_per_sentence(self) -> None:
        seen: list[dict] = []
        final = self.engine.wait_job(self.start(SENTENCES), seen=seen)
        self.assertEqual(final["state"], "completed")
        running = {(s["current"], s["total"], s["progress"]) for s in seen if s["state"] == "running"}
        self.assertTrue({(1, 4, 0.25), (2, 4, 0.5), (3, 4, 0.75)} <= running, running)
        self.assertTrue(all(s["result"] is None for s in seen if s["state"] != "completed"))

    def test_cancel_kills_the_running_child_and_keeps_no_audio(self) -> None:
        outputs = self.engine.runtime / "outputs"
        before = set(os.listdir(outputs))
        job_id = self.start(SENTENCES * 5)
        wait_for(lambda: len(self.pids()) >= 2, what="second sentence started")
        started = time.monotonic()
        reply = self.engine.request("DELETE", f"/v1/tts/jobs/{job_id}")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.json()["state"], "cancelled")
        self.assertLess(time.monotonic() - started, 1.0)
        children = self.pids()
        wait_for(lambda: not any(process_alive(pid) for pid in children), timeout=2, what="espeak-ng child ended")
        time.sleep(self.DELAY * 2)  # a render that carried on would have started its next piece by now
        status = self.engine.job(job_id)
        self.assertEqual((status["state"], status["result"]), ("cancelled", None))
        self.assertEqual(self.pids(), children)
        self.assertEqual(set(os.listdir(outputs)), before)
        self.assertEqual(os.listdir(self.engine.runtime / "work"), [])
        # Cancelling again changes nothing.
        self.assertEqual(self.engine.request("DELETE", f"/v1/tts/jobs/{job_id}").json()["state"], "cancelled")

    def test_a_client_that_disconnects_cancels_its_render(self) -> None:
        outputs = self.engine.runtime / "outputs"
        before = set(os.listdir(outputs))
        with self.assertRaises(TimeoutError):  # the client gives up and closes its connection
            self.engine.request("POST", "/v1/tts", {"engine": "kokoro", "text": SENTENCES * 5}, timeout=self.DELAY * 3)
        wait_for(lambda: not any(process_alive(pid) for pid in self.pids()), timeout=2, what="espeak-ng child ended")
        started = len(self.pids())
        time.sleep(self.DELAY * 3)  # a render that carried on would have started its next piece by now
        self.assertEqual(len(self.pids()), started)
        self.assertLess(started, 5)
        self.assertEqual(set(os.listdir(outputs)), before)
        wait_for(lambda: os.listdir(self.engine.runtime / "work") == [], timeout=2, what="scratch files removed")

    def test_renders_beyond_the_processors_wait_their_turn(self) -> None:
        processors = len(os.sched_getaffinity(0))
        count = max(40, processors * 3)
        most = 0
        with ThreadPoolExecutor(count) as pool:
            renders = [pool.submit(self.engine.speak, engine="kokoro", text=f"Request {n} waits its turn.")
                       for n in range(count)]
            while not all(render.done() for render in renders):
                most = max(most, sum(process_alive(pid) for pid in self.pids()))
                time.sleep(0.01)
        self.assertEqual(len({render.result()["id"] for render in renders}), count)
        self.assertLessEqual(most, processors)
        self.assertGreater(most, 0)

    def test_queued_job_cancels_without_running(self) -> None:
        busy = [self.start(SENTENCES * 3) for _ in range(2)]  # both workers taken
        waiting = self.start("Never rendered.")
        self.assertEqual(self.engine.job(waiting)["state"], "queued")
        self.assertEqual(self.engine.request("DELETE", f"/v1/tts/jobs/{waiting}").json()["state"], "cancelled")
        for job_id in busy:
            self.engine.request("DELETE", f"/v1/tts/jobs/{job_id}")
        time.sleep(self.DELAY * 2)
        self.assertEqual(self.engine.job(waiting)["state"], "cancelled")

    def test_unload_answers_while_a_job_renders(self) -> None:
        job_id = self.start("First sentence. Second sentence.")
        started = time.monotonic()
        self.assertEqual(self.engine.request("POST", "/v1/runtime/unload", timeout=4).status, 200)
        self.assertLess(time.monotonic() - started, 0.5)
        self.assertEqual(self.engine.wait_job(job_id)["state"], "completed")


if __name__ == "__main__":
    unittest.main()
