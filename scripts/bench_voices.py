"""Voice benchmark: restoring a library that lists 5,000 voices and answering the voice list, a 20-line
conversation rendered line by line and merged into one file as the interface does, and voice conversion's
real-time factor on a one-minute clip, all against the engine itself; then, in the real app's web view, the
voice picker over those 5,000 voices: opening it and each keystroke of a search, to the list drawn.
Prints figures; it is not a test."""

from __future__ import annotations

import base64
import io
import json
import statistics
import subprocess
import sys
import tempfile
import time
import wave
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from tests.backend.harness import MODELS, Engine, hub_request, wait_for  # noqa: E402
from bench_app import BenchApp, Build, Figures, alternate, describe, load_average, parse_builds  # noqa: E402

READING = "On this quiet evening, every word sounds clear, natural, and close, with a calm and steady rhythm."
LIST_VOICES = 5000
CONVERSATION_LINES = 20
ROUNDS = 3


def backup_with_voices(engine: Engine, work: Path, wanted: int) -> tuple[Path, int]:
    """A backup holding copies of one cloned voice, enough for the voice list to reach `wanted` entries."""
    reference = work / "reference.wav"
    subprocess.run(["espeak-ng", "-v", "en-us+klatt", "-w", str(reference), READING], check=True)
    reply = engine.request("POST", "/v1/voices/clone", {"source_path": str(reference), "name": "Bench",
                                                        "language": "en", "reference_text": READING}, timeout=60)
    voice = reply.json()
    listed = engine.request("GET", "/v1/voices").json()["data"]
    per_voice = sum(1 for item in listed if item["id"] == voice["id"])
    count = -(-(wanted - (len(listed) - per_voice)) // per_voice)
    folder = Path(voice["preview_path"]).parent
    record, recording = json.loads((folder / "voice.json").read_text()), (folder / "reference.wav").read_bytes()
    backup = work / "library.zip"
    with zipfile.ZipFile(backup, "w") as archive:
        ids = [f"voice_{n:024x}" for n in range(count)]
        archive.writestr("quenari-voice-backup.json", json.dumps({"format": 1, "characters": ["Narrator"],
                                                                   "entries": {}, "voices": ids}))
        for voice_id in ids:
            archive.writestr(f"voices/{voice_id}/voice.json", json.dumps({**record, "id": voice_id,
                                                                          "name": f"Voice {voice_id[-4:]}"}))
            archive.writestr(f"voices/{voice_id}/reference.wav", recording)
    engine.request("DELETE", f"/v1/voices/chatterbox/{voice['id']}")
    return backup, count


def voice_list(engine: Engine, work: Path) -> None:
    backup, count = backup_with_voices(engine, work, LIST_VOICES)
    started = time.monotonic()
    reply = engine.request("POST", "/v1/voices/backup/import", {"path": str(backup)}, timeout=600)
    took = time.monotonic() - started
    assert reply.status == 200, reply
    timings, listed = [], 0
    for _ in range(5):
        started = time.monotonic()
        reply = engine.request("GET", "/v1/voices", timeout=60)
        timings.append(time.monotonic() - started)
        listed = len(reply.json()["data"])
    print(f"restore of {count} saved voices: {took:.2f} s; voice list of {listed} voices "
          f"({len(reply.body) / 1e6:.1f} MB): median {statistics.median(timings) * 1000:.0f} ms")


def join_clips(clips: list[bytes]) -> bytes:
    """One WAV file of the clips' samples in order (the interface's merge)."""
    frames, shape = [], None
    for clip in clips:
        with wave.open(io.BytesIO(clip)) as source:
            found = (source.getnchannels(), source.getsampwidth(), source.getframerate())
            assert shape in (None, found), "clips differ in format"
            shape = found
            frames.append(source.readframes(source.getnframes()))
    out = io.BytesIO()
    with wave.open(out, "wb") as target:
        target.setnchannels(shape[0])
        target.setsampwidth(shape[1])
        target.setframerate(shape[2])
        target.writeframes(b"".join(frames))
    return out.getvalue()


def conversation(engine: Engine) -> None:
    voices = ["af_heart", "am_adam", "bf_emma"]
    lines = [f"Line {n + 1}: this part of the conversation is spoken by one of three speakers in turn."
             for n in range(CONVERSATION_LINES)]
    started = time.monotonic()
    clips, seconds = [], 0.0
    for index, text in enumerate(lines):
        item = engine.speak(engine="kokoro", voice=voices[index % 3], text=text, language="en", seed=index)
        clips.append(engine.request("GET", item["audio_url"]).body)
        seconds += item["duration_seconds"]
    rendered = time.monotonic() - started
    merged = join_clips(clips)
    reply = engine.request("POST", "/v1/audio", {
        "id": "conversation-bench", "engine": "kokoro", "voice": "conversation", "audio_base64":
        base64.b64encode(merged).decode(), "extension": "wav", "message": f"Merged {len(clips)} conversation clips."})
    assert reply.status == 200, reply
    took = time.monotonic() - started
    print(f"conversation of {CONVERSATION_LINES} lines, three voices ({seconds:.0f} s of audio): {took:.2f} s end to "
          f"end ({rendered:.2f} s rendering, {took - rendered:.2f} s merging and saving)")


def conversion(engine: Engine, work: Path) -> None:
    clip = work / "minute.wav"
    speech = work / "speech.wav"
    subprocess.run(["espeak-ng", "-v", "en-us+klatt", "-s", "150", "-w", str(speech), READING + " " + READING],
                   check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "-1", "-i", str(speech), "-t", "60",
                    "-ar", "44100", "-ac", "2", str(clip)], check=True)
    factors = []
    for _ in range(ROUNDS):
        started = time.monotonic()
        reply = engine.request("POST", "/v1/voice/convert/jobs", {"source_path": str(clip),
                                                                  "target_voice": "chatterbox_grace"})
        job = reply.json()["job_id"]
        final = wait_for(lambda: (status := engine.request("GET", f"/v1/voice/convert/jobs/{job}").json())["state"]
                         in ("completed", "failed", "cancelled") and status, timeout=300, interval=0.02,
                         what="conversion")
        assert final["state"] == "completed", final
        factors.append((time.monotonic() - started) / final["result"]["duration_seconds"])
    print(f"voice conversion of a 60 s clip: real-time factor median {statistics.median(factors):.3f} "
          f"(best {min(factors):.3f}; aim 0.2 or less)")


PICKER_QUERY = "voice 12 narrator"


def picker_session(build: Build, figures: Figures) -> None:
    """The voice picker of the voice changer page over 5,000 saved voices, in the app."""
    app = BenchApp(build)
    try:
        port, _ = app.download_requests()
        # The app's own engine, driven directly to restore the library (not started or stopped here).
        engine = Engine(port=port)
        work = Path(tempfile.mkdtemp(prefix="quenari-bench-picker-"))
        try:
            backup, _ = backup_with_voices(engine, work, LIST_VOICES)
            reply = engine.request("POST", "/v1/voices/backup/import", {"path": str(backup)}, timeout=600)
            assert reply.status == 200, reply
        finally:
            engine.stop()
            subprocess.run(["rm", "-rf", str(work)])
        app.restart_studio()  # the studio reads the voice list as it starts
        app.press("4")
        app.wait("return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Choose voice'))",
                 "the voice changer page")
        opened = app.run("""
            const button = [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Choose voice'));
            await window.__benchTools.settle();
            const start = performance.now();
            button.click();
            await new Promise((done) => {
              const check = () => (document.querySelector('.voice-picker .vp-search input') ? done() : requestAnimationFrame(check));
              requestAnimationFrame(check);
            });
            await window.__benchTools.settle();
            return performance.now() - start;""")
        figures.add(build.label, "picker open", opened)
        figures.add(build.label, "picker voices", app.js(
            "return Number(document.querySelector('.vp-header p').textContent.split(' ')[0])"))
        app.js("document.querySelector('.voice-picker .vp-search input').focus(); window.__keyFrames = 2;"
               "window.__benchTools.start();")
        figures.add(build.label, "picker key", *app.type_timed(PICKER_QUERY))
        figures.add(build.label, "picker task", app.js("return window.__benchTools.stop()")["longestTask"])

        # The Voice Manager lists every engine's voices: the saved voices once per engine that can use them.
        app.js("document.querySelector('.voice-picker .modal-close').click()")
        app.wait("return !document.querySelector('.voice-picker')", "the picker to close")
        app.js("[...document.querySelectorAll('.sidebar button')].find((b) => b.textContent.includes('Voice Manager'))"
               ".click()")
        search = "input[aria-label='Search voices, characters, languages, tags']"
        app.wait(f"return !!document.querySelector(\"{search}\")", "the Voice Manager")
        app.run("await window.__benchTools.settle();")
        app.js(f"document.querySelector(\"{search}\").focus(); window.__benchTools.start();")
        figures.add(build.label, "manager key", *app.type_timed(PICKER_QUERY))
        figures.add(build.label, "manager task", app.js("return window.__benchTools.stop()")["longestTask"])
    finally:
        app.close()


def picker_figures() -> None:
    builds, sessions = parse_builds("voice picker in the app's web view")
    print(f"voice picker in the app's web view, {sessions} alternating sessions per build; {load_average()}",
          flush=True)
    figures = alternate(builds, sessions, picker_session)
    for build in builds:
        voices = figures.median("picker voices", build.label)
        if voices is not None:
            print(f"  [{build.label}] the voice changer's picker listed {voices:.0f} voices; the engine's voice list "
                  f"held about {LIST_VOICES:,}, all of which the Voice Manager lists")
    print(describe(figures, builds, "picker open", "voice picker: Choose voice to the list drawn", "—"))
    print(describe(figures, builds, "picker key", f"voice picker: per keystroke of \"{PICKER_QUERY}\" (key to the "
                   "filtered list drawn)", "≤ 16 ms"))
    print(describe(figures, builds, "picker task", "voice picker: longest task while typing", "≤ 50 ms",
                   worst=True))
    print(describe(figures, builds, "manager key", f"Voice Manager over about {LIST_VOICES:,} voices: per keystroke of "
                   f"\"{PICKER_QUERY}\" (key to the filtered list drawn)", "≤ 16 ms"))
    print(describe(figures, builds, "manager task", "Voice Manager: longest task while typing", "≤ 50 ms", worst=True))
    print(f"after the runs: {load_average()}")


def main() -> int:
    if "--app" in sys.argv:
        sys.argv.remove("--app")
        picker_figures()
        return 0
    MODELS["vc_chatterbox"] = hub_request("vc_chatterbox", "ResembleAI/chatterbox", ["s3gen.safetensors", "conds.pt"])
    engine = Engine().start()
    work = Path(tempfile.mkdtemp(prefix="quenari-bench-voices-"))
    try:
        engine.download("kokoro", "vc_chatterbox")
        conversion(engine, work)
        conversation(engine)
        voice_list(engine, work)
    finally:
        engine.stop()
        subprocess.run(["rm", "-rf", str(work)])
    return 0


if __name__ == "__main__":
    sys.exit(main())
