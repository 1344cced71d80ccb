"""The Local API and MCP endpoints other programs use: discovery, OpenAI-style speech and transcription, the
request log, the MCP server and the studio's play events, with raw HTTP and with the real `openai` and MCP
SDK clients (development packages of the interface, run with node)."""

from __future__ import annotations

import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import uuid
import wave
from array import array
from pathlib import Path

from .harness import PATIENCE, ROOT, EngineTestCase, backend_module

CLIENTS = Path(__file__).resolve().parent / "clients"
UI_PACKAGES = ROOT / "ui" / "node_modules"
NODE = shutil.which("node")
OUTSIDE = {"x-quenari-client": "curl"}  # any program but the interface
SPOKEN = "Today is a beautiful day to walk in the park."
QUIET = 64  # sample level below which a stretch counts as silence


def longest_quiet_seconds(wav: Path) -> float:
    with wave.open(str(wav), "rb") as clip:
        rate = clip.getframerate()
        samples = array("h", clip.readframes(clip.getnframes()))
    longest = run = 0
    for sample in samples:
        run = run + 1 if abs(sample) < QUIET else 0
        longest = max(longest, run)
    return longest / rate


def recall(expected: str, heard: str) -> float:
    pool = [word.strip(".,").lower() for word in heard.split()]
    words = [word.strip(".,").lower() for word in expected.split()]
    return sum(1 for word in words if word in pool) / len(words)


def multipart(fields: dict[str, str], file: tuple[str, bytes] | None = None) -> tuple[bytes, str]:
    """A form as curl -F sends it: (body, content type)."""
    boundary = f"----quenari{uuid.uuid4().hex}"
    parts = [f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'.encode()
             for name, value in fields.items()]
    if file is not None:
        name, content = file
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="{name}"\r\n'
                     f"Content-Type: application/octet-stream\r\n\r\n".encode() + content + b"\r\n")
    return b"".join(parts) + f"--{boundary}--\r\n".encode(), f"multipart/form-data; boundary={boundary}"


class LocalApiTest(EngineTestCase):
    models = ("kokoro", "whisper_base")

    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        cls.media = Path(tempfile.mkdtemp(prefix="quenari-local-api-"))
        speech = cls.media / "speech.wav"
        subprocess.run(["espeak-ng", "-v", "en-us+klatt", "-s", "150", "-w", str(speech), SPOKEN], check=True)
        cls.recording = cls.media / "recording.m4a"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(speech), "-c:a", "aac",
                        str(cls.recording)], check=True)

    @classmethod
    def tearDownClass(cls) -> None:
        super().tearDownClass()
        shutil.rmtree(cls.media, ignore_errors=True)

    def outside(self, method: str, path: str, body=None, headers: dict | None = None):
        return self.engine.request(method, path, body, headers={**OUTSIDE, **(headers or {})}, timeout=60)

    def upload(self, fields: dict[str, str], file: tuple[str, bytes] | None = None):
        body, content_type = multipart(fields, file)
        return self.outside("POST", "/v1/audio/transcriptions", body, {"Content-Type": content_type})

    def scratch_left(self) -> list[str]:
        return os.listdir(self.engine.runtime / "work")

    def mcp(self, *messages, headers: dict | None = None):
        body = messages[0] if len(messages) == 1 else list(messages)
        return self.outside("POST", "/mcp", body, headers)

    # --- discovery -----------------------------------------------------------------

    def test_models_languages_and_voices_for_callers(self) -> None:
        for path in ("/health", "/v1/health"):
            self.assertEqual(self.outside("GET", path).json()["status"], "ok")
        models = {model["id"]: model for model in self.outside("GET", "/v1/models").json()["data"]}
        self.assertEqual((models["kokoro"]["downloaded"], models["kokoro"]["detail"]), (True, "Downloaded"))
        self.assertFalse(models["supertonic"]["downloaded"])
        self.assertIn("Manage Models", models["supertonic"]["detail"])

        languages = self.outside("GET", "/v1/models/kokoro/languages").json()["data"]
        self.assertIn({"code": "en", "name": "English"}, languages)
        self.assertNotIn("de", [language["code"] for language in languages])

        cases = {  # language asked for -> (a voice listed, a voice left out)
            "American%20English": ("af_bella", "ef_dora"),
            "en": ("bm_george", "ff_siwis"),
            "es": ("ef_dora", "af_bella"),
            "": ("zf_xiaobei", None),
        }
        for language, (listed, left_out) in cases.items():
            with self.subTest(language=language):
                reply = self.outside("GET", f"/v1/models/kokoro/voices?language={language}")
                ids = [voice["id"] for voice in reply.json()["data"]]
                self.assertIn(listed, ids)
                self.assertNotIn(left_out, ids)

        refused = [
            ("GET", "/v1/models/kokoro/voices?language=de", 422, "Kokoro does not speak German."),
            ("GET", "/v1/models/tts-1/languages", 404, "Unknown model 'tts-1'"),
            ("GET", "/v1/models/tts-1/voices", 404, "Unknown model 'tts-1'"),
            ("POST", "/v1/models/tts-1/load", 404, "Unknown model 'tts-1'"),
        ]
        for method, path, status, detail in refused:
            with self.subTest(path=path):
                reply = self.outside(method, path)
                self.assertEqual(reply.status, status, reply)
                self.assertIn(detail, reply.json()["detail"])

    def test_load_checks_the_model_and_voice_and_makes_the_model_active(self) -> None:
        cases = [
            ("kokoro", {"engine": "kokoro", "text": "Preload", "voice": "af_bella", "language": "en"}, 200, None),
            ("supertonic", {}, 409, "Supertonic is not downloaded. Open Manage Models to download it."),
            ("kokoro", {"voice": "alloy"}, 422, "Unknown voice 'alloy' for Kokoro."),
            ("kokoro", {"language": "de"}, 422, "Kokoro does not speak German."),
        ]
        for model, body, status, detail in cases:
            with self.subTest(model=model, body=body):
                reply = self.outside("POST", f"/v1/models/{model}/load", body)
                self.assertEqual(reply.status, status, reply)
                if detail:
                    self.assertEqual(reply.json()["detail"], detail)
        self.assertEqual(self.outside("POST", "/v1/models/kokoro/load").json(),  # no body: the default voice
                         {"loaded": True, "model": "kokoro", "voice": "af_heart"})
        models = self.outside("GET", "/v1/models").json()["data"]
        self.assertEqual([model["id"] for model in models if model["active"]], ["kokoro"])
        self.assertEqual(self.scratch_left(), [])

    # --- speech ------------------------------------------------------------------------

    def test_speech_answers_wav_and_keeps_nothing(self) -> None:
        outputs = set(os.listdir(self.engine.runtime / "outputs"))
        reply = self.outside("POST", "/v1/audio/speech", {
            "model": "kokoro", "input": "Hello <500ms> from Quenari Local API.", "language": "en",
            "voice": "af_bella", "response_format": "wav", "speed": 1.2})
        self.assertEqual((reply.status, reply.headers["Content-Type"]), (200, "audio/wav"), reply)
        wav = self.media / "answer.wav"
        wav.write_bytes(reply.body)
        with wave.open(str(wav), "rb") as clip:
            self.assertEqual((clip.getnchannels(), clip.getframerate()), (1, 22050))
            self.assertGreater(clip.getnframes() / clip.getframerate(), 1.0)
        self.assertGreaterEqual(longest_quiet_seconds(wav), 0.5)
        self.assertEqual(set(os.listdir(self.engine.runtime / "outputs")), outputs)
        self.assertEqual(self.scratch_left(), [])

    def test_speech_requests_that_cannot_be_served(self) -> None:
        speech = {"model": "kokoro", "input": "Hello."}
        cases = [
            ({**speech, "response_format": "mp3"}, 422, "response_format 'mp3' is not served here; use 'wav'."),
            ({"input": "Hello."}, 422, "Field 'model' is required"),
            ({**speech, "model": "tts-1"}, 422, "Unknown model 'tts-1'"),
            ({"model": "kokoro"}, 422, "Field 'input' is required"),
            ({**speech, "voice": "alloy"}, 422, "Unknown voice 'alloy' for Kokoro."),
            ({**speech, "speed": 9}, 422, "Field 'speed' must be a number from 0.25 to 4."),
            ({**speech, "model": "supertonic"}, 409, "Supertonic is not downloaded."),
        ]
        for body, status, detail in cases:
            with self.subTest(body=body):
                reply = self.outside("POST", "/v1/audio/speech", body)
                self.assertEqual(reply.status, status, reply)
                self.assertIn(detail, reply.json()["detail"])

    def test_requests_from_foreign_origins_are_refused(self) -> None:
        outputs = set(os.listdir(self.engine.runtime / "outputs"))
        speak = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                 "params": {"name": "quenari_speak", "arguments": {"text": "Not from here.", "model": "kokoro"}}}
        latest = self.outside("GET", "/v1/mcp-events?after=0").json()["latest"]
        for origin in ("https://evil.example", "http://localhost:6274"):  # a loopback page is a browser's too
            for path, body in (("/mcp", speak), ("/v1/audio/speech", {"model": "kokoro", "input": "Not from here."})):
                with self.subTest(origin=origin, path=path):
                    reply = self.outside("POST", path, body, {"Origin": origin})
                    self.assertEqual((reply.status, reply.json()["detail"]), (403, "Origin not allowed."))
        self.assertEqual(self.mcp(speak).status, 200)  # an agent's client sends no Origin
        self.assertEqual(self.outside("GET", "/v1/mcp-events?after=0").json()["latest"], latest + 1)
        self.assertEqual(len(set(os.listdir(self.engine.runtime / "outputs")) - outputs), 1)

    # --- transcription upload ---------------------------------------------------------------

    def test_multipart_transcription_in_each_answer_format(self) -> None:
        recording = ("recording.m4a", self.recording.read_bytes())
        fields = {"model": "whisper-base", "language": "auto"}
        text = self.upload({**fields, "response_format": "text"}, recording)
        self.assertEqual((text.status, text.headers["Content-Type"]), (200, "text/plain; charset=utf-8"), text)
        self.assertGreaterEqual(recall(SPOKEN, text.body.decode()), 0.6, text.body)
        self.assertEqual(self.upload(fields, recording).json(), {"text": text.body.decode()})
        verbose = self.upload({**fields, "response_format": "verbose_json"}, recording).json()
        self.assertEqual((verbose["task"], verbose["language"], verbose["text"]), ("transcribe", "english",
                                                                                   text.body.decode()))
        self.assertAlmostEqual(verbose["duration"], 3.0, delta=1.0)
        self.assertTrue(verbose["segments"] and verbose["words"])
        self.assertLessEqual(verbose["words"][0]["start"], verbose["words"][-1]["end"])
        self.assertEqual(self.scratch_left(), [])

    def test_uploads_that_cannot_be_transcribed(self) -> None:
        recording = ("recording.m4a", self.recording.read_bytes())
        cases = [
            ({"model": "whisper_base"}, None, 422, "Field 'file' is required"),
            ({"response_format": "srt"}, recording, 422, "response_format must be one of: json, text, verbose_json."),
            ({"model": "whisper-large-v3-turbo"}, recording, 409, "Whisper Large v3 Turbo is not downloaded."),
            ({"model": "whisper-9"}, recording, 422, "Unknown transcription model 'whisper-9'"),
            ({"language": "fr"}, recording, 422, "only English can be transcribed here"),
            ({}, ("notes.txt", b"Today is a beautiful day."), 422, "notes.txt is not an audio or video file."),
            ({}, ("notes.wav", b"Today is a beautiful day."), 422, "does not hold audio or video"),
        ]
        for fields, file, status, detail in cases:
            with self.subTest(fields=fields, file=file and file[0]):
                reply = self.upload(fields, file)
                self.assertEqual(reply.status, status, reply)
                self.assertIn(detail, reply.json()["detail"])
        body, content_type = multipart({"model": "whisper_base"}, recording)
        broken = [
            (body[: len(body) // 2], content_type, "ends before its closing boundary"),
            (body, "multipart/form-data", "no valid boundary"),
        ]
        for data, kind, detail in broken:
            with self.subTest(detail=detail):
                reply = self.outside("POST", "/v1/audio/transcriptions", data, {"Content-Type": kind})
                self.assertEqual(reply.status, 400, reply)
                self.assertIn(detail, reply.json()["detail"])
        chunked = {"Content-Type": content_type, "Transfer-Encoding": "chunked"}
        framing = [  # (headers, body as sent) of chunked uploads that cannot be read
            ({**chunked, "Content-Length": "5"}, b"5\r\nhello\r\n0\r\n\r\n"),
            (chunked, b"zz\r\nhello\r\n0\r\n\r\n"),
            (chunked, b"5\r\nhelloXX0\r\n\r\n"),
        ]
        for headers, data in framing:
            with self.subTest(data=data):
                self.assertEqual(self.raw_status("POST", "/v1/audio/transcriptions", headers, data), 400)
        self.assertEqual(self.scratch_left(), [])

    def raw_status(self, method: str, path: str, headers: dict[str, str], data: bytes) -> int:
        """The status of a request sent exactly as given (the harness always adds a Content-Length)."""
        with socket.create_connection(("127.0.0.1", self.engine.port), timeout=PATIENCE) as connection:
            head = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{self.engine.port}"]
            head += [f"{name}: {value}" for name, value in headers.items()]
            connection.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + data)
            return int(connection.recv(64).split()[1])

    # --- request log and play events --------------------------------------------------

    def test_request_log_holds_other_programs_requests_newest_first(self) -> None:
        self.outside("GET", "/v1/models/kokoro/languages")
        self.outside("GET", "/v1/models/nothing/voices")
        self.engine.request("GET", "/v1/models")  # the interface's own requests are not listed
        self.outside("OPTIONS", "/v1/audio/speech")
        entries = self.engine.request("GET", "/v1/api-requests").json()["data"]
        self.assertEqual([(e["method"], e["path"], e["status"]) for e in entries[:2]],
                         [("GET", "/v1/models/nothing/voices", 404), ("GET", "/v1/models/kokoro/languages", 200)])
        self.assertGreater(entries[0]["id"], entries[1]["id"])
        self.assertTrue(all(isinstance(e["duration_ms"], int) and e["duration_ms"] >= 0 for e in entries))
        self.assertNotIn("OPTIONS", [e["method"] for e in entries])
        self.outside("GET", "/v1/" + "x" * 20_000)  # the log keeps where a long request went, not all of it
        logged = self.engine.request("GET", "/v1/api-requests").json()["data"][0]
        self.assertEqual((logged["status"], logged["path"][:8], len(logged["path"])), (404, "/v1/xxxx", 301))

    def test_play_events_are_numbered_and_kept_briefly(self) -> None:
        events = backend_module("quenari_backend.play_events")
        now = [100.0]
        queue = events.PlayEvents(clock=lambda: now[0])
        self.assertEqual(queue.after(0), {"latest": 0, "data": []})
        first, second = queue.add({"id": "a"}), queue.add({"id": "b"})
        self.assertEqual((first, second), (1, 2))
        self.assertEqual(queue.after(1), {"latest": 2, "data": [{"sequence": 2, "result": {"id": "b"}}]})
        now[0] += events.KEPT_SECONDS + 1  # a studio opened later does not replay them
        self.assertEqual(queue.after(0), {"latest": 2, "data": []})
        self.assertEqual(self.outside("GET", "/v1/mcp-events?after=x").status, 400)
        self.assertEqual(self.outside("GET", "/v1/mcp-events?after=0&wait=-1").status, 400)

    def test_a_held_mcp_question_is_answered_by_the_next_event(self) -> None:
        events = backend_module("quenari_backend.play_events")
        looked = threading.Event()

        def clock() -> float:
            if threading.current_thread() is waiting:
                looked.set()  # the held question has looked for events, under the queue's lock
            return time.monotonic()

        answers: list[dict] = []
        waiting = threading.Thread(target=lambda: answers.append(queue.after(1, wait=60)))
        queue = events.PlayEvents(clock=clock)
        queue.add({"id": "old"})
        started = time.monotonic()
        waiting.start()
        # A question past the latest event (the engine started over) is answered at once, whatever the wait.
        self.assertEqual(queue.after(5, wait=60), {"latest": 1, "data": []})
        # The held question found nothing new before this event was added: it is answered with the event, as
        # soon as it comes and long before the limit, and not with the nothing it first found.
        self.assertTrue(looked.wait(timeout=60), "the held question never looked")
        queue.add({"id": "new"})
        waiting.join(timeout=20)
        self.assertFalse(waiting.is_alive(), "the held question was never answered")
        self.assertEqual(answers, [{"latest": 2, "data": [{"sequence": 2, "result": {"id": "new"}}]}])
        self.assertLess(time.monotonic() - started, events.MAX_WAIT_SECONDS)
        # Through the API: a question with nothing new ends when its wait is up, with nothing.
        answer = self.engine.request("GET", "/v1/mcp-events?after=0&wait=1")
        self.assertEqual((answer.status, answer.json()["data"]), (200, []))

    # --- MCP protocol --------------------------------------------------------------------------

    def test_mcp_answers_requests_and_accepts_notifications(self) -> None:
        init = self.mcp({"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {
            "protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}})
        result = init.json()["result"]
        self.assertEqual((result["protocolVersion"], result["serverInfo"]["name"]), ("2025-06-18", "quenari"))
        self.assertIn("tools", result["capabilities"])
        newer = self.mcp({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2099-01-01"}})
        self.assertEqual(newer.json()["result"]["protocolVersion"], "2025-11-25")
        self.assertEqual(self.mcp({"jsonrpc": "2.0", "method": "notifications/initialized"}).status, 202)
        batch = self.mcp({"jsonrpc": "2.0", "id": "a", "method": "ping"},
                         {"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": 9}})
        self.assertEqual(batch.json(), [{"jsonrpc": "2.0", "id": "a", "result": {}}])
        for method in ("GET", "DELETE"):  # no event stream and no sessions
            self.assertEqual(self.outside(method, "/mcp").status, 405)

    def test_mcp_errors(self) -> None:
        call = lambda name, arguments: {"jsonrpc": "2.0", "id": 7, "method": "tools/call",  # noqa: E731
                                        "params": {"name": name, "arguments": arguments}}
        protocol_errors = [  # message -> (HTTP status, JSON-RPC error code)
            (b"{not json", 400, -32700),
            ({"id": 1, "method": "ping"}, 400, -32600),
            ({"jsonrpc": "2.0", "id": None, "method": "ping"}, 400, -32600),
            ({"jsonrpc": "2.0", "id": 7, "method": "resources/list"}, 200, -32601),
            (call("quenari_sing", {}), 200, -32602),
            ({"jsonrpc": "2.0", "id": 7, "method": "tools/call", "params": [1]}, 200, -32602),
        ]
        for message, status, code in protocol_errors:
            with self.subTest(message=message):
                reply = self.outside("POST", "/mcp", message)
                self.assertEqual((reply.status, reply.json()["error"]["code"]), (status, code), reply)
        old = self.mcp({"jsonrpc": "2.0", "id": 1, "method": "ping"}, headers={"MCP-Protocol-Version": "2020-01-01"})
        self.assertEqual(old.status, 400)

        refused_calls = [  # the agent sees the reason as a tool error it can correct
            (call("quenari_speak", {"text": "Hi.", "model": "supertonic"}), "Supertonic is not downloaded."),
            (call("quenari_speak", {"text": "Hi.", "model": "kokoro", "voice": "alloy"}), "Unknown voice 'alloy'"),
            (call("quenari_speak", {"model": "kokoro"}), "Argument 'text' must be a non-empty string."),
            (call("quenari_speak", {"text": "Hi.", "play": "yes"}), "Argument 'play' must be true or false."),
            (call("quenari_list_voices", {"model": "kokoro", "language": "de"}), "Kokoro does not speak German."),
            (call("quenari_list_voices", {"model": "tts-1"}), "Unknown model 'tts-1'"),
        ]
        latest = self.outside("GET", "/v1/mcp-events?after=0").json()["latest"]
        for message, reason in refused_calls:
            with self.subTest(arguments=message["params"]["arguments"]):
                result = self.mcp(message).json()["result"]
                self.assertTrue(result["isError"])
                self.assertIn(reason, result["content"][0]["text"])
        self.assertEqual(self.outside("GET", "/v1/mcp-events?after=0").json()["latest"], latest)

    # --- real clients -----------------------------------------------------------------------------

    def node(self, script: str, *args: str) -> dict:
        if NODE is None:
            self.skipTest("node is not installed")
        if not (UI_PACKAGES / "openai").is_dir() or not (UI_PACKAGES / "@modelcontextprotocol" / "sdk").is_dir():
            self.skipTest("the peer clients are not installed: run `npm ci` in ui/")
        run = subprocess.run([NODE, str(CLIENTS / script), f"http://127.0.0.1:{self.engine.port}", *args],
                             cwd=CLIENTS.parent, capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout)

    def test_openai_client_speech_with_pauses_and_transcription(self) -> None:
        gaps = {}
        for pause in ("500ms", "1.5s"):
            wav = self.media / f"openai-{pause}.wav"
            request = {"model": "kokoro", "input": f"Hello <{pause}> from Quenari.", "voice": "af_bella",
                       "language": "en", "response_format": "wav"}
            answer = self.node("openai_client.mjs", json.dumps(request), str(wav),
                               *([str(self.recording)] if pause == "500ms" else []))
            with wave.open(str(wav), "rb") as clip:
                self.assertEqual(clip.getframerate(), 22050)
            gaps[pause] = longest_quiet_seconds(wav)
            if answer["transcript"]:
                self.assertGreaterEqual(recall(SPOKEN, answer["transcript"]["text"]), 0.6, answer)
                self.assertTrue(answer["transcript"]["segments"])
        self.assertGreaterEqual(gaps["500ms"], 0.5)
        self.assertAlmostEqual(gaps["1.5s"] - gaps["500ms"], 1.0, delta=0.02)

    def test_mcp_sdk_client_lists_the_tools_and_speaks_into_the_studio(self) -> None:
        latest = self.outside("GET", "/v1/mcp-events?after=0").json()["latest"]
        answer = self.node("mcp_client.mjs", json.dumps({"text": "Hello from an agent.", "model": "kokoro",
                                                          "voice": "af_bella"}))
        self.assertEqual(answer["server"]["name"], "quenari")
        self.assertEqual({tool["name"]: tool["description"] for tool in answer["tools"]}, {
            "quenari_speak": "Generate and optionally play speech",
            "quenari_list_models": "Discover local models",
            "quenari_list_voices": "Find voices by model and language",
        })
        voices = answer["voices"]["structuredContent"]["voices"]
        self.assertIn("af_bella", [voice["id"] for voice in voices])
        self.assertNotIn("ef_dora", [voice["id"] for voice in voices])
        spoken = answer["speak"]
        self.assertFalse(spoken["isError"], spoken)
        item = spoken["structuredContent"]
        self.assertEqual((item["engine"], item["voice"], item["playing"]), ("kokoro", "af_bella", True))

        events = self.outside("GET", f"/v1/mcp-events?after={latest}").json()
        self.assertEqual(events["latest"], latest + 1)
        self.assertEqual([event["result"]["id"] for event in events["data"]], [item["id"]])
        audio = self.outside("GET", events["data"][0]["result"]["audio_url"])
        self.assertEqual((audio.status, audio.body[:4]), (200, b"RIFF"))

        quiet = self.mcp({"jsonrpc": "2.0", "id": 3, "method": "tools/call", "params": {
            "name": "quenari_speak", "arguments": {"text": "Only saved.", "model": "kokoro", "play": False}}})
        self.assertFalse(quiet.json()["result"]["structuredContent"]["playing"])
        self.assertEqual(self.outside("GET", f"/v1/mcp-events?after={latest + 1}").json(),
                         {"latest": latest + 1, "data": []})


if __name__ == "__main__":
    unittest.main()
