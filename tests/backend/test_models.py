"""Models on this machine: downloads that copy the data the engine then uses, with progress, cancel and
delete, readiness, the model folder and moving models into it, storage usage, the engine list and the
machine's resources."""

from __future__ import annotations

import json
import os
import shutil
import unittest
from pathlib import Path

from .harness import MODELS, Engine, EngineTestCase, backend_module, hub_request, wait_for

KOKORO = MODELS["kokoro"]
NATIVE = "audio-cpp/audio.cpp-gguf"
VIBEVOICE_FILES = ["config.json", "model.safetensors"]
NOT_DOWNLOADED = "Kokoro is not downloaded. Open Manage Models to download it."


def vibevoice_variant(size: str) -> dict:
    return hub_request(f"vibevoice--native--{size}", NATIVE, [f"VibeVoice-1.5B-GGUF/vibevoice-1.5b-{size}.gguf"],
                       base_model_key="vibevoice", quantization=size, fallback_model_id="microsoft/VibeVoice-1.5B",
                       fallback_files=VIBEVOICE_FILES, preferred=size == "bf16")


VIBEVOICE_OLDER = hub_request("vibevoice", "microsoft/VibeVoice-1.5B", VIBEVOICE_FILES)
NATIVE_KOKORO = hub_request("kokoro", NATIVE, ["Kokoro-82M-GGUF/kokoro-82m-bf16.gguf"],
                            fallback_model_id=KOKORO["model_id"], fallback_files=KOKORO["files"])


def payload(key: str) -> dict[str, Path]:
    """What a download of the model copies: its path in the model's folder -> the file on this machine."""
    store = backend_module("quenari_backend.models.store").ModelStore(shutil.which("espeak-ng"))
    return {item.path: item.source for item in store.payload(key)}


class EngineModels:
    """Requests of one engine, with the waits the tests share."""

    def __init__(self, engine: Engine) -> None:
        self.engine = engine

    def statuses(self, *requests: dict) -> list[dict]:
        reply = self.engine.request("POST", "/v1/model-downloads/status", list(requests))
        assert reply.status == 200, reply
        return reply.json()

    def status(self, request: dict) -> dict:
        return self.statuses(request)[0]

    def start(self, request: dict) -> dict:
        reply = self.engine.request("POST", "/v1/model-downloads", request)
        assert reply.status == 200, reply
        return reply.json()

    def wait_downloaded(self, request: dict, seen: list | None = None) -> dict:
        def done():
            status = self.status(request)
            if seen is not None:
                seen.append(status)
            return status if status["state"] != "downloading" else None

        status = wait_for(done, interval=0.05, what=f"download of {request['model_key']}")
        assert status["state"] == "downloaded", status
        return status

    def delete(self, key: str, model_id: str, **query: str):
        search = "&".join(f"{name}={value}" for name, value in {"model_id": model_id, **query}.items())
        return self.engine.request("DELETE", f"/v1/model-cache/{key}?{search}")

    def readiness(self, query: str) -> dict:
        reply = self.engine.request("GET", f"/v1/tts/readiness?{query}")
        assert reply.status == 200, reply
        return reply.json()

    def storage(self, root: str | None = None):
        if root is None:
            return self.engine.request("GET", "/v1/model-storage")
        return self.engine.request("PUT", "/v1/model-storage", {"root": root})


def files_under(folder: Path) -> list[str]:
    return sorted(str(path.relative_to(folder)) for path in folder.rglob("*") if path.is_file())


class DownloadTest(EngineTestCase):
    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        cls.models = EngineModels(cls.engine)
        cls.root = cls.engine.data_root / "models"

    def speak(self, **request):
        return self.engine.request("POST", "/v1/tts", {"engine": "kokoro", "text": "Hello there.", **request})

    def test_download_copies_the_models_data_then_speech_uses_it_until_deleted(self) -> None:
        models = self.models
        before = models.status(KOKORO)
        self.assertEqual((before["state"], before["progress"], before["runtime_format"]), ("not_downloaded", 0, None))
        self.assertEqual(models.readiness("engine=kokoro&language=en&mode=speech"),
                         {"ready": False, "reason": NOT_DOWNLOADED})
        refused = self.speak()
        self.assertEqual((refused.status, refused.json()["detail"]), (409, NOT_DOWNLOADED))
        self.assertEqual(self.engine.request("POST", "/v1/tts/jobs", {"engine": "kokoro", "text": "Hi."}).status, 409)
        usage_before = self.engine.request("GET", "/v1/storage-usage").json()

        expected = payload("kokoro")
        total = sum(source.stat().st_size for source in expected.values())
        started = models.start(KOKORO)
        self.assertEqual((started["state"], started["total_bytes"]), ("downloading", total))
        seen: list[dict] = []
        done = models.wait_downloaded(KOKORO, seen)

        progress = [status["progress"] for status in seen if status["state"] == "downloading"]
        self.assertGreaterEqual(len(progress), 3, "a download should take long enough to be watched")
        self.assertEqual(progress, sorted(progress))
        self.assertTrue(all(0 <= value < 1 for value in progress))
        self.assertEqual((done["progress"], done["bytes_downloaded"], done["total_bytes"]), (1.0, total, total))
        self.assertEqual(done["runtime_format"], "legacy")

        repo = self.root / "hub" / "models--hexgrad--Kokoro-82M"
        snapshot = Path(done["local_path"])
        self.assertEqual(snapshot.parent, repo / "snapshots")
        self.assertEqual((repo / "refs" / "main").read_text(), snapshot.name)
        self.assertEqual(files_under(snapshot), sorted(expected))
        for path, source in expected.items():
            self.assertEqual((snapshot / path).read_bytes(), source.read_bytes(), path)
        self.assertIn("espeak-ng-data/voices/!v/Annie", expected)  # the voice variants of its voices
        self.assertIn("espeak-ng-data/cmn_dict", expected)  # and the languages it speaks
        self.assertNotIn("espeak-ng-data/de_dict", expected)  # but no others
        manifest = json.loads((repo / ".quenari" / "kokoro.json").read_text())
        self.assertEqual((manifest["complete"], sorted(item["path"] for item in manifest["files"])),
                         (True, sorted(expected)))
        self.assertEqual(models.readiness("engine=kokoro"), {"ready": True, "reason": "Ready"})
        self.assertEqual(self.speak().status, 200)
        usage = self.engine.request("GET", "/v1/storage-usage").json()
        self.assertGreaterEqual(usage["models_bytes"] - usage_before["models_bytes"], total)
        self.assertEqual(usage["total_bytes"],
                         usage["models_bytes"] + usage["generated_audio_bytes"] + usage["saved_voices_bytes"])
        self.assertEqual(models.start(KOKORO)["state"], "downloaded")  # nothing to do for a downloaded model

        # Speech reads the model's own copy: a damaged copy fails, a missing file makes it not downloaded.
        phondata = snapshot / "espeak-ng-data" / "phondata"
        original = phondata.read_bytes()
        phondata.write_bytes(b"\0" * len(original))
        self.assertEqual(self.speak().status, 500)
        phondata.write_bytes(original)
        (snapshot / "espeak-ng-data" / "en_dict").unlink()
        self.assertEqual(models.status(KOKORO)["state"], "not_downloaded")
        self.assertEqual(self.speak().status, 409)

        reply = models.delete("kokoro", KOKORO["model_id"])
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual(reply.json()["state"], "not_downloaded")
        self.assertFalse(repo.exists())
        self.assertFalse(models.readiness("engine=kokoro")["ready"])

    def test_models_without_local_data_fail_with_a_reason(self) -> None:
        request = hub_request("future_tts", NATIVE, ["Future-GGUF/future-f16.gguf"])
        started = self.models.start(request)
        self.assertEqual(started["state"], "failed")
        self.assertIn("cannot be downloaded on this machine", started["error"])
        self.assertFalse((self.root / "hub" / "models--audio-cpp--audio.cpp-gguf").exists())

    def test_a_recogniser_model_copies_the_english_recogniser(self) -> None:
        done = self.models.start(MODELS["whisper_base"])
        done = self.models.wait_downloaded(MODELS["whisper_base"])
        snapshot = Path(done["local_path"])
        self.assertIn("pocketsphinx/en-us/en-us.lm.bin", files_under(snapshot))
        self.assertEqual(done["total_bytes"], sum(source.stat().st_size for source in payload("whisper_base").values()))
        self.assertEqual(self.models.delete("whisper_base", "openai/whisper-base").json()["state"], "not_downloaded")

    def test_cancel_stops_the_download_and_leaves_no_files(self) -> None:
        request = hub_request("omnivoice", "k2-fsa/OmniVoice", ["config.json", "model.safetensors"])
        models = self.models
        models.start(request)
        wait_for(lambda: models.status(request)["bytes_downloaded"] > 0, what="first bytes")
        reply = self.engine.request("DELETE", "/v1/model-downloads/omnivoice")
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual(reply.json()["state"], "not_downloaded")
        self.assertEqual(models.status(request)["state"], "not_downloaded")
        self.assertFalse((self.root / "hub" / "models--k2-fsa--OmniVoice").exists())
        # a cancel without a running download changes nothing
        self.assertEqual(self.engine.request("DELETE", "/v1/model-downloads/omnivoice").json()["state"],
                         "not_downloaded")

    def test_native_sizes_with_older_files_beside_them(self) -> None:
        models = self.models
        for request in (vibevoice_variant("q8_0"), VIBEVOICE_OLDER):
            models.start(request)
        large, medium, older = models.statuses(vibevoice_variant("bf16"), vibevoice_variant("q8_0"), VIBEVOICE_OLDER)
        self.assertEqual(large["state"], "not_downloaded")
        models.wait_downloaded(vibevoice_variant("q8_0"))
        models.wait_downloaded(VIBEVOICE_OLDER)

        large, medium, older = models.statuses(vibevoice_variant("bf16"), vibevoice_variant("q8_0"), VIBEVOICE_OLDER)
        self.assertEqual((large["state"], large["fallback_available"]), ("not_downloaded", True))
        self.assertEqual((medium["state"], medium["runtime_format"], medium["quantization"], medium["fallback_available"]),
                         ("downloaded", "native_gguf", "q8_0", True))
        self.assertEqual((older["state"], older["runtime_format"]), ("downloaded", "legacy"))

        cases = {
            "engine=vibevoice&native_quantization=q8_0": True,
            "engine=vibevoice&native_quantization=bf16": True,  # the older files serve it
            "engine=vibevoice": True,
        }
        for query, ready in cases.items():
            with self.subTest(query=query):
                self.assertEqual(models.readiness(query)["ready"], ready)

        # removing the older files leaves the native size usable, and only that
        self.assertEqual(models.delete("vibevoice", "microsoft/VibeVoice-1.5B").status, 200)
        large, medium = models.statuses(vibevoice_variant("bf16"), vibevoice_variant("q8_0"))
        self.assertEqual((medium["state"], medium["fallback_available"]), ("downloaded", False))
        self.assertFalse(models.readiness("engine=vibevoice&native_quantization=bf16")["ready"])
        self.assertTrue(models.readiness("engine=vibevoice&native_quantization=q8_0")["ready"])
        speech = {"engine": "vibevoice", "text": "Hi.", "native_quantization": "bf16"}
        self.assertEqual(self.engine.request("POST", "/v1/tts", speech).status, 409)
        self.assertEqual(self.engine.request("POST", "/v1/tts", {**speech, "native_quantization": "q8_0"}).status, 200)

        reply = models.delete("vibevoice--native--q8_0", NATIVE, base_model_key="vibevoice", quantization="q8_0")
        self.assertEqual(reply.json()["state"], "not_downloaded")
        self.assertFalse(models.readiness("engine=vibevoice")["ready"])

    def test_files_shared_by_two_models_stay_until_neither_lists_them(self) -> None:
        first, second = vibevoice_variant("q8_0"), vibevoice_variant("bf16")  # two sizes, one payload
        models = self.models
        shared = Path(models.start(first)["local_path"]) / "espeak-ng-data" / "cmn_dict"
        models.wait_downloaded(first)
        self.assertEqual(models.start(second)["state"], "downloaded")  # every file is reused at once

        models.delete(second["model_key"], NATIVE)
        self.assertEqual([status["state"] for status in models.statuses(first, second)],
                         ["downloaded", "not_downloaded"])
        self.assertTrue(shared.is_file())
        models.delete(first["model_key"], NATIVE)
        self.assertFalse(shared.exists())

    def test_a_link_to_a_file_outside_is_neither_counted_nor_deleted(self) -> None:
        outside = self.engine.dir / "precious.bin"
        outside.write_bytes(b"keep me")
        snapshot = Path(self.models.start(NATIVE_KOKORO)["local_path"])
        self.models.wait_downloaded(NATIVE_KOKORO)
        target = snapshot / "espeak-ng-data" / "intonations"
        size = target.stat().st_size
        target.unlink()
        with open(outside, "ab") as out:
            out.truncate(size)  # the same size as the file it stands in for
        target.symlink_to(outside)
        self.assertEqual(self.models.status(NATIVE_KOKORO)["state"], "not_downloaded")
        self.models.delete("kokoro", NATIVE)
        self.assertEqual(outside.read_bytes()[:7], b"keep me")
        self.assertFalse(target.is_symlink())

    def test_a_folder_on_the_way_that_is_a_link_makes_the_model_not_downloaded(self) -> None:
        snapshot = Path(self.models.start(NATIVE_KOKORO)["local_path"])
        self.models.wait_downloaded(NATIVE_KOKORO)
        voices = snapshot / "espeak-ng-data" / "voices"
        copy = self.engine.dir / "voices-copy"
        shutil.copytree(voices, copy, symlinks=True)
        shutil.rmtree(voices)
        voices.symlink_to(copy)  # every file still there with its size, reached through a link
        self.assertEqual(self.models.status(NATIVE_KOKORO)["state"], "not_downloaded")
        voices.unlink()
        shutil.copytree(copy, voices, symlinks=True)
        self.assertEqual(self.models.status(NATIVE_KOKORO)["state"], "downloaded")

    def test_requests_that_could_leave_the_model_folder_are_refused(self) -> None:
        def download(**change):
            return {**KOKORO, **change}

        cases = [
            download(files=["../../escape.txt"]),
            download(files=["/etc/passwd"]),
            download(files=["voices/../../x.pt"]),
            download(files=["a\\..\\b"]),
            download(files=["config.json.abc.incomplete"]),
            download(files=[]),
            download(model_key="../kokoro"),
            download(model_key="kokoro/other"),
            download(model_id="hexgrad/../../etc"),
            download(model_id="hexgrad"),
            download(model_id="a--b/c"),
            download(storage_layout="flat"),
            download(quantization="q8/0"),
            download(fallback_model_id="a/b"),
        ]
        for body in cases:
            with self.subTest(body=body):
                for path, payload in (("/v1/model-downloads", body), ("/v1/model-downloads/status", [body])):
                    reply = self.engine.request("POST", path, payload)
                    self.assertEqual(reply.status, 422, reply)
                    self.assertTrue(reply.json()["detail"])
        refused = [
            ("POST", "/v1/model-downloads/status", {"model_key": "kokoro"}),
            ("DELETE", "/v1/model-cache/kokoro", None),
            ("DELETE", "/v1/model-cache/kokoro?model_id=..%2F..", None),
            ("DELETE", "/v1/model-cache/..%2Fkokoro?model_id=a/b", None),
        ]
        for method, path, body in refused:
            with self.subTest(method=method, path=path):
                self.assertEqual(self.engine.request(method, path, body).status, 422)
        self.assertFalse((self.engine.dir / "escape.txt").exists())


class ModelFolderTest(unittest.TestCase):
    def setUp(self) -> None:
        self.engine = Engine().start()
        self.models = EngineModels(self.engine)
        self.default = self.engine.data_root / "models"

    def tearDown(self) -> None:
        self.engine.stop()

    def test_folder_choice_is_confined_and_can_be_reset(self) -> None:
        models = self.models
        self.assertEqual(models.storage().json(), {"root": str(self.default), "default_root": str(self.default)})
        custom = self.engine.data_root / "elsewhere" / "models"
        reply = models.storage(str(custom) + "/")
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual(reply.json(), {"root": str(custom), "default_root": str(self.default)})
        self.assertTrue(custom.is_dir())

        for refused in ("/etc/quenari-models", "/", "relative/models", str(self.engine.data_root / ".." / "..")):
            with self.subTest(root=refused):
                reply = models.storage(refused)
                self.assertEqual(reply.status, 400, reply)
                self.assertTrue(reply.json()["detail"])
                self.assertEqual(models.storage().json()["root"], str(custom))
        self.assertFalse(Path("/etc/quenari-models").exists())

        self.assertEqual(models.storage("").json()["root"], str(self.default))

        disk = self.engine.data_root / "disk"
        disk.mkdir()
        (self.engine.data_root / "linked").symlink_to(disk)
        reply = models.storage(str(self.engine.data_root / "linked" / "models"))
        self.assertEqual(reply.json()["root"], str(disk / "models"))  # kept resolved

    def test_move_brings_default_models_into_the_chosen_folder(self) -> None:
        models = self.models
        models.start(KOKORO)
        models.wait_downloaded(KOKORO)
        custom = self.engine.data_root / "big-disk"
        models.storage(str(custom))
        self.assertEqual(models.status(KOKORO)["state"], "not_downloaded")

        def move() -> dict:
            reply = self.engine.request("POST", "/v1/model-storage/move-default")
            self.assertEqual(reply.status, 202, reply)
            job = reply.json()["job_id"]

            def finished():
                status = self.engine.request("GET", f"/v1/model-storage/move-default/{job}").json()
                return status if status["state"] in ("completed", "failed") else None

            return wait_for(finished, what="model move")

        moved = move()
        self.assertEqual((moved["state"], moved["moved"], moved["skipped"]), ("completed", 1, 0))
        self.assertIn(str(custom), moved["message"])
        status = models.status(KOKORO)
        self.assertEqual(status["state"], "downloaded")
        self.assertTrue(status["local_path"].startswith(str(custom)))
        self.assertFalse((self.default / "hub" / "models--hexgrad--Kokoro-82M").exists())

        models.storage("")
        models.start(KOKORO)
        models.wait_downloaded(KOKORO)
        models.storage(str(custom))
        again = move()
        self.assertEqual((again["state"], again["moved"], again["skipped"]), ("completed", 0, 1))
        self.assertEqual(self.engine.request("GET", "/v1/model-storage/move-default/unknown").status, 404)

    def test_clearing_the_cache_removes_only_what_our_manifests_list(self) -> None:
        models = self.models
        foreign = self.default / "hub" / "models--someone--model"
        planted = {
            self.default / "notes" / "readme.txt": "not a model",
            foreign / "snapshots" / ("a" * 40) / "weights.bin": "another program's model",
            foreign / "refs" / "main": "a" * 40,
        }
        for path, text in planted.items():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        snapshot = Path(models.start(KOKORO)["local_path"])
        cancelled = {**KOKORO, "model_key": "supertonic", "model_id": "Supertone/supertonic-3"}
        models.start(cancelled)
        models.wait_downloaded(KOKORO)
        (snapshot / "added-by-hand.txt").write_text("not ours either")

        reply = self.engine.request("DELETE", "/v1/model-cache")
        self.assertEqual(reply.status, 200, reply)
        self.assertGreaterEqual(reply.json()["deleted"], 1)
        left = sorted(str(path.relative_to(self.default)) for path in [*planted, snapshot / "added-by-hand.txt"])
        self.assertEqual(files_under(self.default), left)
        self.assertEqual([status["state"] for status in models.statuses(KOKORO, cancelled)],
                         ["not_downloaded", "not_downloaded"])

    def test_a_linked_hub_folder_is_never_cleared_or_written_through(self) -> None:
        outside = self.engine.dir / "outside"
        repo = outside / "models--hexgrad--Kokoro-82M"
        (repo / "snapshots" / ("b" * 40)).mkdir(parents=True)
        (repo / "snapshots" / ("b" * 40) / "config.json").write_text("{}")
        (repo / ".quenari").mkdir()
        (repo / ".quenari" / "kokoro.json").write_text(json.dumps({
            "model_key": "kokoro", "model_id": "hexgrad/Kokoro-82M", "folder": "snapshots/" + "b" * 40,
            "files": [{"path": "config.json", "size": 2}], "complete": True}))
        before = files_under(outside)
        self.default.mkdir(parents=True, exist_ok=True)
        (self.default / "hub").symlink_to(outside)

        self.assertEqual(self.engine.request("DELETE", "/v1/model-cache").json(), {"deleted": 0})
        self.assertEqual(self.models.delete("kokoro", KOKORO["model_id"]).status, 200)
        started = self.models.start(KOKORO)
        self.assertEqual(started["state"], "failed", started)
        self.assertEqual(files_under(outside), before)
        self.assertFalse(self.models.readiness("engine=kokoro")["ready"])


class ActiveModelTest(EngineTestCase):
    """`available` follows the downloads; the active model is the engine of the last render, until an unload."""

    def active(self) -> str | None:
        return self.engine.request("GET", "/v1/resources").json()["active_model"]

    def engines(self) -> dict[str, dict]:
        return {engine["id"]: engine for engine in self.engine.request("GET", "/v1/models").json()["data"]}

    def unload(self) -> None:
        self.assertEqual(self.engine.request("POST", "/v1/runtime/unload").json(), {"unloaded": True})
        self.assertIsNone(self.active())

    def test_available_and_active_follow_downloads_renders_and_unload(self) -> None:
        engines = self.engines()
        self.assertIn("ming3_tts", engines)
        self.assertFalse(any(engine["available"] or engine["active"] for engine in engines.values()))
        self.assertIsNone(self.active())
        self.engine.download("kokoro", "supertonic")
        engines = self.engines()
        self.assertEqual(sorted(key for key, engine in engines.items() if engine["available"]), ["kokoro", "supertonic"])
        self.assertEqual(engines["kokoro"]["detail"], "Downloaded")
        self.assertIn("Manage Models", engines["qwen3_tts"]["detail"])

        # Choosing a model in the studio loads nothing.
        self.assertEqual(self.engine.request("POST", "/v1/models/qwen3_tts/activate").status, 200)
        self.assertIsNone(self.active())
        self.assertEqual(self.engine.request("POST", "/v1/models/nope/activate").status, 404)

        def speak_job(engine_id: str) -> None:
            reply = self.engine.request("POST", "/v1/tts/jobs", {"engine": engine_id, "text": "A job."})
            self.assertEqual(self.engine.wait_job(reply.json()["job_id"])["state"], "completed")

        def dub(engine_id: str) -> None:
            segment = {"request": {"engine": engine_id, "text": "A dubbed line."}, "start": 0, "end": 2}
            reply = self.engine.request("POST", "/v1/dubbing/jobs", {"segments": [segment], "duration": 2})
            self.assertEqual(self.engine.wait_job(reply.json()["job_id"], timeout=30)["state"], "completed")

        def outside(path: str, body: dict) -> None:
            reply = self.engine.request("POST", path, body, headers={"x-quenari-client": "curl"})
            self.assertEqual(reply.status, 200, reply)

        mcp_speak = lambda engine_id: outside("/mcp", {  # noqa: E731
            "jsonrpc": "2.0", "id": 1, "method": "tools/call",
            "params": {"name": "quenari_speak", "arguments": {"text": "Agent.", "model": engine_id, "play": False}}})
        renders = {
            "speech": lambda engine_id: self.engine.speak(engine=engine_id, text="Spoken at once."),
            "speech job": speak_job,
            "dubbing job": dub,
            "OpenAI speech": lambda engine_id: outside("/v1/audio/speech", {"model": engine_id, "input": "Hello."}),
            "model warm-up": lambda engine_id: outside(f"/v1/models/{engine_id}/load", {}),
            "MCP speech": mcp_speak,
        }
        for index, (name, render) in enumerate(renders.items()):
            engine_id = ("kokoro", "supertonic")[index % 2]
            with self.subTest(render=name):
                self.unload()
                render(engine_id)
                self.assertEqual(self.active(), engine_id)
                self.assertEqual([key for key, engine in self.engines().items() if engine["active"]], [engine_id])

        # A deleted model is no longer held, nor available.
        self.engine.speak(engine="kokoro", text="Held until deleted.")
        self.assertEqual(self.active(), "kokoro")
        self.assertEqual(EngineModels(self.engine).delete("kokoro", KOKORO["model_id"]).status, 200)
        self.assertIsNone(self.active())
        self.assertFalse(self.engines()["kokoro"]["available"])


class EnginesAndResourcesTest(EngineTestCase):
    def test_resources_are_this_machines(self) -> None:
        reading = self.engine.request("GET", "/v1/resources").json()
        meminfo = dict(line.split(":", 1) for line in Path("/proc/meminfo").read_text().splitlines())
        self.assertEqual(reading["memory_total_bytes"], int(meminfo["MemTotal"].split()[0]) * 1024)
        self.assertLess(0, reading["memory_used_bytes"])
        self.assertLess(reading["memory_used_bytes"], reading["memory_total_bytes"])
        rss = int(Path(f"/proc/{self.engine.process.pid}/statm").read_text().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        self.assertLess(abs(reading["process_memory_bytes"] - rss), 16 * 1024 * 1024)
        for _ in range(2):  # the first reading measures its own interval, later ones the time between
            cpu = self.engine.request("GET", "/v1/resources").json()["cpu_percent"]
            self.assertGreaterEqual(cpu, 0)
            self.assertLessEqual(cpu, 100)
        self.assertEqual(
            {key: reading[key] for key in ("gpu_available", "cuda_available", "gpu_name", "gpu_percent",
                                           "vram_used_bytes", "vram_total_bytes")},
            {"gpu_available": False, "cuda_available": False, "gpu_name": "", "gpu_percent": None,
             "vram_used_bytes": None, "vram_total_bytes": None},
        )

    def test_readiness_needs_an_engine(self) -> None:
        self.assertEqual(self.engine.request("GET", "/v1/tts/readiness").status, 400)
        self.assertEqual(self.engine.request("GET", "/v1/tts/readiness?engine=nope").json()["ready"], False)


if __name__ == "__main__":
    unittest.main()
