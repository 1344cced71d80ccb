"""Speech engine benchmark: first audio for one sentence, long-script speed against espeak-ng itself,
transcription real-time factor and a two-minute dub. Prints figures; it is not a test."""

from __future__ import annotations

import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from tests.backend.harness import MODELS, Engine, hub_request, wait_for  # noqa: E402

SENTENCE = "The quick brown fox jumps over the lazy dog near the quiet river bank."
WORDS = "Quenari reads long scripts aloud on this machine without sending anything away. ".split()
ROUNDS = 3


def script(words: int) -> str:
    out = [WORDS[i % len(WORDS)] for i in range(words)]
    return " ".join(out)


def espeak_direct(text: str, out: Path) -> float:
    started = time.monotonic()
    subprocess.run(["espeak-ng", "-v", "en-us+f3", "-s", "175", "-p", "55", "-w", str(out), "--stdin"],
                   input=text.encode(), check=True)
    return time.monotonic() - started


def engine_render(engine: Engine, text: str) -> tuple[float, float]:
    started = time.monotonic()
    reply = engine.request("POST", "/v1/tts", {"engine": "kokoro", "voice": "af_heart", "text": text}, timeout=300)
    assert reply.status == 200, reply
    return time.monotonic() - started, reply.json()["duration_seconds"]


def wait_job(engine: Engine, path: str, timeout: float) -> dict:
    def finished():
        status = engine.request("GET", path).json()
        return status if status["state"] in ("completed", "failed", "cancelled") else None

    return wait_for(finished, timeout=timeout, interval=0.05, what=path)


def main() -> int:
    MODELS["local_translation"] = hub_request("local_translation", "quenari/m2m100-418m-ct2", ["model.bin"])
    engine = Engine().start()
    work = Path(tempfile.mkdtemp(prefix="quenari-bench-"))
    try:
        engine.download("kokoro", "whisper_base")
        # First audio: POST /v1/tts of one sentence until the audio item is answered and its first bytes arrive.
        firsts = []
        for _ in range(5):
            started = time.monotonic()
            item = engine.speak(engine="kokoro", voice="af_heart", text=SENTENCE)
            engine.request("GET", item["audio_url"], headers={"Range": "bytes=0-4095"})
            firsts.append(time.monotonic() - started)
        print(f"first audio, one sentence: median {statistics.median(firsts) * 1000:.0f} ms "
              f"(best {min(firsts) * 1000:.0f} ms)")

        text = script(2000)
        direct, ours, seconds = [], [], 0.0
        for _ in range(ROUNDS):  # alternating, so load on the machine falls on both alike
            direct.append(espeak_direct(text, work / "direct.wav"))
            took, seconds = engine_render(engine, text)
            ours.append(took)
        d, o = statistics.median(direct), statistics.median(ours)
        print(f"2,000 words ({seconds:.0f} s of audio): engine {o:.2f} s (real-time factor {o / seconds:.4f}), "
              f"espeak-ng directly {d:.2f} s; ratio {o / d:.2f}x")

        # Transcription of a five-minute espeak-ng recording.
        recording = work / "five-minutes.wav"
        subprocess.run(["espeak-ng", "-v", "en-us+klatt", "-s", "160", "-w", str(recording), "--stdin"],
                       input=script(800).encode(), check=True)
        length = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                       "csv=p=0", str(recording)], capture_output=True, text=True).stdout)
        started = time.monotonic()
        reply = engine.request("POST", "/v1/audio/transcriptions/jobs", {"source_path": str(recording)})
        final = wait_job(engine, f"/v1/audio/transcriptions/jobs/{reply.json()['job_id']}", 1200)
        took = time.monotonic() - started
        print(f"transcription of {length:.0f} s: {took:.1f} s, real-time factor {took / length:.3f} "
              f"({final['state']}, {len(final['result']['segments']) if final['result'] else 0} segments)")

        # A two-minute dub: 40 lines of three seconds each over a tone.
        background = work / "background.wav"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=110:duration=120",
                        str(background)], check=True)
        segments = [{"request": {"engine": "kokoro", "voice": "af_heart" if n % 2 else "am_adam",
                                 "text": f"This is dubbed line number {n + 1}, spoken in time.", "language": "en"},
                     "start": n * 3.0, "end": n * 3.0 + 2.8} for n in range(40)]
        started = time.monotonic()
        reply = engine.request("POST", "/v1/dubbing/jobs", {"segments": segments, "duration": 120.0,
                                                            "background_path": str(background)})
        final = wait_job(engine, f"/v1/tts/jobs/{reply.json()['job_id']}", 600)
        print(f"two-minute dub, 40 lines: {time.monotonic() - started:.1f} s ({final['state']})")
    finally:
        engine.stop()
        subprocess.run(["rm", "-rf", str(work)])
    return 0


if __name__ == "__main__":
    sys.exit(main())
