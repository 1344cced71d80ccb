"""The engine's HTTP surface: health, Host and origin rules, CORS, errors, audio by id with ranges."""

from __future__ import annotations

import json
import os
import socket
import time
import unittest
import wave
from pathlib import Path
from urllib.parse import quote

from .harness import PATIENCE, Engine


class HttpSurfaceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.engine = Engine().start()
        cls.engine.download("kokoro")
        cls.item = cls.engine.speak(engine="kokoro", text="Ranges let a player seek within the file.")
        cls.audio = Path(cls.item["output_path"]).read_bytes()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.engine.stop()

    def test_health_and_unload_answer_at_once(self) -> None:
        health = self.engine.request("GET", "/health")
        self.assertEqual(health.status, 200)
        self.assertEqual(health.json()["status"], "ok")
        # Within the host's own limit for it when it stops the engine.
        unload = self.engine.request("POST", "/v1/runtime/unload", timeout=4)
        self.assertEqual(unload.status, 200)
        self.assertTrue(unload.json()["unloaded"])

    def test_host_header_must_name_loopback_and_our_port(self) -> None:
        port = self.engine.port
        cases = {
            f"127.0.0.1:{port}": 200,
            f"localhost:{port}": 200,
            f"LocalHost:{port}": 200,
            f"127.0.0.1:{port + 1}": 403,
            f"evil.example:{port}": 403,
            f"127.0.0.1.evil.example:{port}": 403,
            "127.0.0.1": 403,
            "": 403,  # no Host header at all
            (f"127.0.0.1:{port}", f"evil.example:{port}"): 400,  # more than one Host header
            (f"127.0.0.1:{port}", f"127.0.0.1:{port}"): 400,
        }
        for host, status in cases.items():
            with self.subTest(host=host):
                reply = self.engine.request("GET", "/health", host=host)
                self.assertEqual(reply.status, status, reply)
                if status == 403:
                    self.assertEqual(reply.json()["detail"], "Host not allowed.")
                if status == 400:
                    self.assertEqual(reply.json()["detail"], "Send exactly one Host header.")

    def assert_origins(self, engine: Engine, cases: dict[str, bool]) -> None:
        """Each origin's real request and CORS preflight: answered with CORS headers, or refused with 403."""
        for origin, allowed in cases.items():
            with self.subTest(origin=origin):
                reply = engine.request("GET", "/v1/voices", headers={"Origin": origin})
                preflight = engine.request("OPTIONS", "/v1/tts/jobs", headers={
                    "Origin": origin,
                    "Access-Control-Request-Method": "POST",
                    "Access-Control-Request-Headers": "content-type,x-quenari-client,x-quenari-request-id",
                })
                if allowed:
                    self.assertEqual(reply.status, 200)
                    self.assertEqual(reply.headers["Access-Control-Allow-Origin"], origin)
                    self.assertEqual(preflight.status, 204)
                    self.assertEqual(preflight.headers["Access-Control-Allow-Origin"], origin)
                    allowed_headers = preflight.headers["Access-Control-Allow-Headers"].lower()
                    for header in ("content-type", "x-quenari-client", "x-quenari-request-id"):
                        self.assertIn(header, allowed_headers)
                    for method in ("POST", "DELETE", "GET"):
                        self.assertIn(method, preflight.headers["Access-Control-Allow-Methods"])
                else:
                    for refused in (reply, preflight):
                        self.assertEqual(refused.status, 403)
                        self.assertEqual(refused.json()["detail"], "Origin not allowed.")
                        self.assertIsNone(refused.headers["Access-Control-Allow-Origin"])

    def test_only_the_interfaces_origin_is_answered(self) -> None:
        self.assert_origins(self.engine, {
            "quenari://localhost": True,
            "http://localhost:3000": False,  # a page on a local dev server
            "http://127.0.0.1:5173": False,
            "http://localhost": False,
            "https://evil.example": False,
            "http://127.0.0.1.evil.example": False,
            "https://127.0.0.1:5173": False,
            "quenari://evil": False,
            "quenari://localhost.evil.example": False,
            "null": False,
            "": False,
        })
        no_origin = self.engine.request("GET", "/v1/voices")  # a program, not a browser
        self.assertEqual(no_origin.status, 200)
        self.assertIsNone(no_origin.headers["Access-Control-Allow-Origin"])

    def test_the_setting_adds_a_developers_own_origins(self) -> None:
        engine = Engine(env={"QUENARI_ALLOWED_ORIGINS": "http://127.0.0.1:5173, HTTPS://Dev.Example/ not-an-origin"})
        engine.start()
        self.addCleanup(engine.stop)
        self.assert_origins(engine, {
            "quenari://localhost": True,
            "http://127.0.0.1:5173": True,
            "https://dev.example": True,
            "http://localhost:5173": False,
            "http://127.0.0.1:5174": False,
            "not-an-origin": False,
        })
        self.assertIn("'not-an-origin' is not an origin", engine.stderr())

    def test_loads_that_a_browser_marks_as_from_another_site_are_refused(self) -> None:
        """What a page can load without CORS (audio, pictures, a no-cors fetch): browsers send no Origin for
        it, only the site it comes from; from another site (another port of this machine counts) it must
        learn nothing of files, audio or user data."""
        private = self.engine.dir / "private recording.wav"
        private.write_bytes(self.audio)
        routes = {  # path → status when served, and when served to a load with a Range (an audio element's)
            f"/v1/source-audio-preview?path={quote(str(private))}": (200, 206),
            f"/v1/source-audio-preview?path={quote(str(private.with_name('absent.wav')))}": (422, 422),
            self.item["audio_url"]: (200, 206),
            "/v1/voices": (200, 200),
            "/v1/voice-preview/kokoro/af_heart": (200, 206),
            "/v1/voices/library/kokoro:af_heart/thumbnail": (404, 404),
            "/v1/tts/jobs/0123456789abcdef": (404, 404),
            "/v1/api-requests": (200, 200),
            "/v1/mcp-events": (200, 200),
            "/v1/model-storage": (200, 200),
            "/v1/storage-usage": (200, 200),
            "/health": (200, 200),
        }
        loads = {
            "audio": {"Sec-Fetch-Dest": "audio", "Sec-Fetch-Mode": "no-cors", "Range": "bytes=0-"},
            "img": {"Sec-Fetch-Dest": "image", "Sec-Fetch-Mode": "no-cors"},
            "fetch": {"Sec-Fetch-Dest": "empty", "Sec-Fetch-Mode": "no-cors"},
        }
        sites = {"cross-site": False, "same-site": False, "Cross-Site": False, "same-origin": True, "none": True,
                 None: True}  # None: no header, as programs send
        for path, status in routes.items():
            for load, headers in loads.items():
                for site, served in sites.items():
                    with self.subTest(path=path[:60], load=load, site=site):
                        sent = {**headers, "x-quenari-client": "a-browser"}
                        if site is not None:
                            sent["Sec-Fetch-Site"] = site
                        reply = self.engine.request("GET", path, headers=sent)
                        if served:
                            self.assertEqual(reply.status, status["Range" in headers], reply)
                        else:
                            self.assertEqual((reply.status, reply.json()["detail"]), (403, "Origin not allowed."))
                            self.assertIsNone(reply.headers["Access-Control-Allow-Origin"])
        # The interface's own elements load engine audio in CORS mode, naming the page's origin.
        own = self.engine.request("GET", self.item["audio_url"], headers={
            "Origin": "quenari://localhost", "Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "cors",
            "Sec-Fetch-Dest": "audio", "Range": "bytes=0-99"})
        self.assertEqual((own.status, own.headers["Access-Control-Allow-Origin"], own.body), (206, "quenari://localhost",
                                                                                             self.audio[:100]))
        foreign = self.engine.request("GET", self.item["audio_url"], headers={
            "Origin": "https://evil.example", "Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "cors"})
        self.assertEqual(foreign.status, 403)

    def test_a_local_page_cannot_change_settings_or_write_files(self) -> None:
        page = {"Origin": "http://localhost:3000"}
        storage = self.engine.request("GET", "/v1/model-storage").json()
        target = self.engine.dir / "home"
        target.mkdir()
        preflight = self.engine.request("OPTIONS", "/v1/model-storage", headers={
            **page, "Access-Control-Request-Method": "PUT", "Access-Control-Request-Headers": "content-type"})
        self.assertEqual(preflight.status, 403)
        for method, path, body in (("PUT", "/v1/model-storage", {"root": str(target / "models")}),
                                   ("POST", "/v1/voices/backup/export", {"path": str(target / "backup.zip")})):
            with self.subTest(path=path):
                self.assertEqual(self.engine.request(method, path, body, headers=page).status, 403)
        self.assertEqual(self.engine.request("GET", "/v1/model-storage").json(), storage)
        self.assertEqual(list(target.iterdir()), [])

    def test_a_refused_origin_never_reaches_the_handler(self) -> None:
        before = set(os.listdir(self.engine.runtime / "outputs"))
        reply = self.engine.request("POST", "/v1/tts", {"engine": "kokoro", "text": "Should not be spoken."},
                                    headers={"Origin": "https://evil.example"})
        self.assertEqual(reply.status, 403)
        self.assertEqual(set(os.listdir(self.engine.runtime / "outputs")), before)

    def raw_exchange(self, request: bytes) -> tuple[str, dict[str, str], bytes]:
        """One request as given, on its own connection; the answer read until the engine closes it."""
        with socket.create_connection(("127.0.0.1", self.engine.port), timeout=PATIENCE) as conn:
            conn.sendall(request)
            answer = b""
            while chunk := conn.recv(65536):
                answer += chunk
        head, _, body = answer.partition(b"\r\n\r\n")
        status_line, *fields = head.decode("iso-8859-1").split("\r\n")
        headers = {name.lower(): value.strip() for name, _, value in (field.partition(":") for field in fields)}
        return status_line, headers, body

    def test_request_line_versions(self) -> None:
        here = f"127.0.0.1:{self.engine.port}"
        cases = [
            # (path, version as sent, Host header or None, status, detail of a refusal)
            ("/health", "HTTP/1.0", None, 200, None),  # a program speaking HTTP/1.0 names no host
            ("/v1/voices", "HTTP/1.0", None, 200, None),
            ("/health", "HTTP/1.0", here, 200, None),
            ("/health", "HTTP/1.0", "evil.example", 403, "Host not allowed."),
            ("/health", "HTTP/1.1", here, 200, None),
            ("/health", "HTTP/1.1", None, 403, "Host not allowed."),
            ("/health", "HTTP/2.0", here, 505, "HTTP version not supported."),
            ("/health", "HTTP/9.9", here, 505, "HTTP version not supported."),
            ("/health", "HTTP/0.9", here, 505, "HTTP version not supported."),
            ("/health", "", None, 505, "HTTP version not supported."),  # HTTP/0.9's line, answered at once
            ("/health", "HTTX/1.1", here, 400, "Bad request version"),
            ("/health", "HTTP/1", here, 400, "Bad request version"),
            ("/health", "HTTP/one.one", here, 400, "Bad request version"),
        ]
        for path, version, host, status, detail in cases:
            with self.subTest(version=version, host=host, path=path):
                line = f"GET {path} {version}".rstrip() + "\r\n"
                fields = (f"Host: {host}\r\n" if host else "") + "Connection: close\r\n\r\n" if version else ""
                status_line, headers, body = self.raw_exchange((line + fields).encode())
                self.assertRegex(status_line, rf"^HTTP/1\.1 {status} \S")
                self.assertEqual(headers.get("content-type"), "application/json")
                self.assertEqual(int(headers["content-length"]), len(body))
                if detail:
                    self.assertIn(detail, json.loads(body)["detail"])
                else:
                    self.assertTrue(json.loads(body))

    def test_errors_are_json_with_detail(self) -> None:
        cases = [
            ("GET", "/v1/nothing-here", None, 404),
            ("GET", "/v1/tts", None, 405),
            ("POST", "/v1/tts", b"{not json", 400),
            ("POST", "/v1/tts", b"[1, 2]", 400),
            ("GET", "/v1/tts/jobs/0123456789abcdef", None, 404),
            ("DELETE", "/v1/tts/jobs/0123456789abcdef", None, 404),
        ]
        for method, path, body, status in cases:
            with self.subTest(method=method, path=path, body=body):
                reply = self.engine.request(method, path, body)
                self.assertEqual(reply.status, status, reply)
                self.assertEqual(reply.headers["Content-Type"], "application/json")
                self.assertTrue(reply.json()["detail"])

    def test_bad_input_is_refused_with_a_client_error(self) -> None:
        deep = b"[" * 100_000 + b"]" * 100_000
        speech = {"engine": "kokoro", "text": "Fine text."}
        many_digits = "9" * 10_000
        cases = [
            # (method, path, body, extra headers, status, words in the detail)
            ("POST", "/v1/tts", {**speech, "text": "Broken \ud800 text."}, {}, 422, "'text'"),
            ("POST", "/v1/tts", {**speech, "voice": "af_\udfff"}, {}, 422, "'voice'"),
            ("POST", "/v1/tts/jobs", {**speech, "language": "\ud83d"}, {}, 422, "'language'"),
            ("POST", "/v1/model-downloads/status", [{"model_key": "kokoro", "model_id": "a/b", "files": ["a\udc80"]}],
             {}, 422, "[0].files[0]"),
            ("POST", "/v1/tts", {**speech, "speed": 1e308}, {}, 422, "'speed'"),
            ("POST", "/v1/tts", {**speech, "speed": 0.0001}, {}, 422, "'speed'"),
            ("POST", "/v1/tts", deep, {}, 400, "nested"),
            ("POST", "/v1/model-downloads/status", deep, {}, 400, "nested"),
            ("POST", "/v1/tts", b"{}", {"Content-Length": "\u00b2"}, 400, "Content-Length"),
            ("POST", "/v1/tts", b"{}", {"Content-Length": many_digits}, 413, "too large"),
            ("GET", self.item["audio_url"], None, {"Range": f"bytes={many_digits}-"}, 416, "range"),
        ]
        for number, (method, path, body, headers, status, words) in enumerate(cases):
            with self.subTest(case=number, path=path, words=words):
                data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
                reply = self.engine.request(method, path, data, headers=headers)
                self.assertEqual(reply.status, status, reply)
                self.assertIn(words, reply.json()["detail"])
        self.assertEqual(self.engine.request("GET", "/health").status, 200)

    def test_a_range_end_beyond_any_file_is_cut_to_the_file(self) -> None:
        reply = self.engine.request("GET", self.item["audio_url"], headers={"Range": "bytes=10-" + "9" * 10_000})
        self.assertEqual(reply.status, 206, reply)
        self.assertEqual(reply.body, self.audio[10:])

    def test_audio_ranges(self) -> None:
        url, size = self.item["audio_url"], len(self.audio)
        self.assertGreater(size, 1000)
        cases = [
            ("bytes=0-99", 206, 0, 100),
            ("bytes=100-", 206, 100, size - 100),
            ("bytes=-50", 206, size - 50, 50),
            (f"bytes=10-{size + 500}", 206, 10, size - 10),  # an end past the file is cut to it
            (f"bytes={size}-", 416, None, None),
            ("bytes=5-2", 200, 0, size),  # malformed ranges are ignored
            ("items=0-5", 200, 0, size),
            ("bytes=0-1,5-9", 200, 0, size),  # several ranges: the whole file
            (None, 200, 0, size),
        ]
        for header, status, first, length in cases:
            with self.subTest(range=header):
                reply = self.engine.request("GET", url, headers={"Range": header} if header else {})
                self.assertEqual(reply.status, status, reply)
                if status == 416:
                    self.assertEqual(reply.headers["Content-Range"], f"bytes */{size}")
                    continue
                self.assertEqual(reply.headers["Content-Type"], "audio/wav")
                self.assertEqual(reply.headers["Accept-Ranges"], "bytes")
                self.assertEqual(reply.body, self.audio[first:first + length])
                if status == 206:
                    self.assertEqual(reply.headers["Content-Range"], f"bytes {first}-{first + length - 1}/{size}")

    def test_head_of_audio_sends_length_only(self) -> None:
        reply = self.engine.request("HEAD", self.item["audio_url"])
        self.assertEqual(reply.status, 200)
        self.assertEqual(int(reply.headers["Content-Length"]), len(self.audio))
        self.assertEqual(reply.body, b"")

    def test_audio_is_served_only_by_id_from_the_output_folder(self) -> None:
        outputs = self.engine.runtime / "outputs"
        (outputs / "notes.txt").write_text("not audio")
        secret = self.engine.dir / "secret.wav"
        with wave.open(str(secret), "wb") as w:
            w.setnchannels(1), w.setsampwidth(2), w.setframerate(8000), w.writeframes(b"\0\0" * 10)
        (outputs / "planted.wav").symlink_to(secret)
        for path in [
            "/v1/audio/notes.txt",
            "/v1/audio/notes",
            "/v1/audio/planted",  # a link out of the folder
            "/v1/audio/..%2Fsecret",
            "/v1/audio/%2Fetc%2Fpasswd",
            "/v1/audio/../../secret",
            "/v1/audio/tts_doesnotexist",
        ]:
            with self.subTest(path=path):
                reply = self.engine.request("GET", path)
                self.assertIn(reply.status, (404,), reply)
                self.assertTrue(reply.json()["detail"])


GIB = 1024**3
DAY = 24 * 3600


def plant_audio(folder: Path, name: str, size: int, age_days: float) -> Path:
    """A sparse file of the given size that looks `age_days` old."""
    path = folder / name
    with open(path, "wb") as out:
        out.truncate(size)
    when = time.time() - age_days * DAY
    os.utime(path, (when, when))
    return path


class GeneratedAudioTest(unittest.TestCase):
    def test_clearing_removes_only_generated_audio(self) -> None:
        engine = Engine().start()
        try:
            engine.download("kokoro")
            items = [engine.speak(engine="kokoro", text=f"Item {n} is spoken.") for n in range(2)]
            outputs = engine.runtime / "outputs"
            (outputs / "notes.txt").write_text("not audio")
            (outputs / "keep").mkdir()
            (outputs / "keep" / "tts_inside.wav").write_bytes(b"RIFF")
            outside = engine.dir / "outside.wav"
            outside.write_bytes(b"RIFF outside")
            (outputs / "tts_linked.wav").symlink_to(outside)

            reply = engine.request("DELETE", "/v1/audio")
            self.assertEqual(reply.status, 200, reply)
            self.assertEqual(reply.json(), {"deleted": 2})
            self.assertEqual(sorted(os.listdir(outputs)), ["keep", "notes.txt", "tts_linked.wav"])
            self.assertEqual(outside.read_bytes(), b"RIFF outside")
            for item in items:
                self.assertEqual(engine.request("GET", item["audio_url"]).status, 404)
            self.assertEqual(engine.request("DELETE", "/v1/audio").json(), {"deleted": 0})
        finally:
            engine.stop()

    def test_old_audio_is_pruned_only_while_the_folder_is_over_its_bound(self) -> None:
        cases = {
            "over the bound: oldest first, down to the bound": (
                [("tts_a", GIB, 90), ("tts_b", GIB, 60), ("tts_c", 1024, 40), ("tts_d", GIB + GIB // 2, 10)],
                ["tts_c", "tts_d"],
            ),
            "newer audio stays even over the bound": (
                [("tts_a", GIB, 90), ("tts_b", 2 * GIB, 20), ("tts_c", GIB, 0.5)],
                ["tts_b", "tts_c"],
            ),
            "within the bound nothing goes": (
                [("tts_a", GIB, 400), ("tts_b", GIB // 2, 90)],
                ["tts_a", "tts_b"],
            ),
        }
        for name, (planted, kept) in cases.items():
            with self.subTest(name):
                engine = Engine()
                try:
                    outputs = engine.runtime / "outputs"
                    outputs.mkdir()
                    for audio_id, size, age in planted:
                        plant_audio(outputs, f"{audio_id}.wav", size, age)
                    plant_audio(outputs, "notes.bin", 3 * GIB, 400)  # not audio of ours: never touched
                    engine.start()
                    expected = [f"{audio_id}.wav" for audio_id in kept] + ["notes.bin"]
                    self.assertEqual(sorted(os.listdir(outputs)), sorted(expected))
                finally:
                    engine.stop()


if __name__ == "__main__":
    unittest.main()
