"""Speech engine benchmark. The engine rows run side by side with espeak-ng itself, alternating engine and
reference pair by pair (which one goes first alternates too, so load on the machine falls on both alike), and
print medians, the ratio engine / espeak-ng (above 1 means the engine is slower) and the load average:

  sentence  one sentence to WAV: POST /v1/tts until answered, against `espeak-ng -w` with the same voice
  burst     20 one-sentence requests at once until all are answered, against 20 espeak-ng processes
  long      2,000 words with loudness normalisation (the interface's default), against espeak-ng in one go

Then first audio for one sentence, transcription real-time factor and a two-minute dub. Prints figures; it is
not a test. Usage: scripts/bench-speech [--pairs N] [row ...] (rows: sentence burst long first transcription
dub; all by default)."""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from tests.backend.harness import MODELS, Engine, backend_module, hub_request, wait_for  # noqa: E402

SENTENCE = "The quick brown fox jumps over the lazy dog near the quiet river bank."
WORDS = "Quenari reads long scripts aloud on this machine without sending anything away. ".split()
VOICE = {"engine": "kokoro", "voice": "af_heart"}
BURST = 20
ROWS = ("sentence", "burst", "long", "first", "transcription", "dub")
PAIRS = {"sentence": 15, "burst": 7, "long": 7}
MIN_PAIRS = 5


def script(words: int) -> str:
    out = [WORDS[i % len(WORDS)] for i in range(words)]
    return " ".join(out)


def espeak_command(text_request: dict, out: Path) -> list[str]:
    """espeak-ng with the voice, pace and pitch the engine speaks the request with (text on standard input)."""
    requests = backend_module("quenari_backend.speech.requests")
    settings = requests.parse_speech_request(text_request, None).voicing.settings()
    return ["espeak-ng", "-v", settings["voice"], "-s", str(settings["rate"]), "-p", str(settings["pitch"]),
            "-w", str(out), "--stdin"]


def espeak_direct(text: str, out: Path) -> float:
    started = time.monotonic()
    subprocess.run(espeak_command({**VOICE, "text": text}, out), input=text.encode(), check=True)
    return time.monotonic() - started


def espeak_burst(text: str, work: Path) -> float:
    """BURST espeak-ng processes started at once; the time until the last has written its file."""
    command = espeak_command({**VOICE, "text": text}, work / "burst-{}.wav")
    started = time.monotonic()
    children = [subprocess.Popen([part.format(n) for part in command], stdin=subprocess.PIPE)
                for n in range(BURST)]
    for child in children:
        child.stdin.write(text.encode())
        child.stdin.close()
    for child in children:
        if child.wait() != 0:
            raise SystemExit("espeak-ng failed")
    return time.monotonic() - started


def engine_render(engine: Engine, text: str, **more) -> float:
    started = time.monotonic()
    reply = engine.request("POST", "/v1/tts", {**VOICE, "text": text, **more}, timeout=300)
    assert reply.status == 200, reply
    return time.monotonic() - started


def engine_burst(engine: Engine, text: str) -> float:
    """BURST requests sent at once, each on its own connection; the time until the last is answered."""
    gate = threading.Barrier(BURST + 1)
    failures: list[object] = []

    def one() -> None:
        gate.wait()
        reply = engine.request("POST", "/v1/tts", {**VOICE, "text": text}, timeout=300)
        if reply.status != 200:
            failures.append(reply)

    threads = [threading.Thread(target=one) for _ in range(BURST)]
    for thread in threads:
        thread.start()
    gate.wait()
    started = time.monotonic()
    for thread in threads:
        thread.join()
    took = time.monotonic() - started
    assert not failures, failures
    return took


def alternate(what: str, ours: Callable[[], float], reference: Callable[[], float], pairs: int) -> float:
    """Runs engine and reference in turn for `pairs` pairs; prints medians, the ratio and the load average."""
    ours(), reference()  # neither pays for a first start in the figures
    mine, theirs = [], []
    for pair in range(pairs):
        runs = [(ours, mine), (reference, theirs)]
        for run, times in runs if pair % 2 == 0 else reversed(runs):
            times.append(run())
    o, r = statistics.median(mine), statistics.median(theirs)
    load = " ".join(f"{value:.1f}" for value in os.getloadavg())
    print(f"{what}: engine {o * 1000:.0f} ms, espeak-ng {r * 1000:.0f} ms (medians of {pairs} pairs); "
          f"ratio {o / r:.2f}x; load average {load}", flush=True)
    return o / r


def wait_job(engine: Engine, path: str, timeout: float) -> dict:
    def finished():
        status = engine.request("GET", path).json()
        return status if status["state"] in ("completed", "failed", "cancelled") else None

    return wait_for(finished, timeout=timeout, interval=0.05, what=path)


def main() -> int:
    parser = argparse.ArgumentParser(description="Speech engine figures (see the top of this file).")
    parser.add_argument("--pairs", type=int, help=f"pairs per engine row (at least {MIN_PAIRS})")
    parser.add_argument("rows", nargs="*", help=f"any of {', '.join(ROWS)} (all by default)")
    args = parser.parse_args()
    unknown = [row for row in args.rows if row not in ROWS]
    if unknown:
        parser.error(f"unknown row {unknown[0]!r}; rows are {', '.join(ROWS)}")
    rows = args.rows or ROWS
    pairs = {row: max(MIN_PAIRS, args.pairs or count) for row, count in PAIRS.items()}
    MODELS["local_translation"] = hub_request("local_translation", "quenari/m2m100-418m-ct2", ["model.bin"])
    engine = Engine().start()
    work = Path(tempfile.mkdtemp(prefix="quenari-bench-"))
    try:
        engine.download("kokoro", *(["whisper_base"] if "transcription" in rows else []))
        print(f"{os.cpu_count()} processors; load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}",
              flush=True)
        if "sentence" in rows:
            alternate("one sentence to WAV", lambda: engine_render(engine, SENTENCE),
                      lambda: espeak_direct(SENTENCE, work / "direct.wav"), pairs["sentence"])
        if "burst" in rows:
            alternate(f"{BURST} one-sentence requests at once", lambda: engine_burst(engine, SENTENCE),
                      lambda: espeak_burst(SENTENCE, work), pairs["burst"])
        if "long" in rows:
            text = script(2000)
            alternate("2,000 words, loudness normalised",
                      lambda: engine_render(engine, text, normalize_loudness=True),
                      lambda: espeak_direct(text, work / "direct.wav"), pairs["long"])
        if "first" in rows:
            first_audio(engine)
        if "transcription" in rows:
            transcription(engine, work)
        if "dub" in rows:
            dub(engine, work)
    finally:
        engine.stop()
        subprocess.run(["rm", "-rf", str(work)])
    return 0


def first_audio(engine: Engine) -> None:
    """POST /v1/tts of one sentence until the audio item is answered and its first bytes arrive."""
    firsts = []
    for _ in range(5):
        started = time.monotonic()
        item = engine.speak(**VOICE, text=SENTENCE)
        engine.request("GET", item["audio_url"], headers={"Range": "bytes=0-4095"})
        firsts.append(time.monotonic() - started)
    print(f"first audio, one sentence: median {statistics.median(firsts) * 1000:.0f} ms "
          f"(best {min(firsts) * 1000:.0f} ms)")


def transcription(engine: Engine, work: Path) -> None:
    """Transcription of a five-minute espeak-ng recording."""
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


def dub(engine: Engine, work: Path) -> None:
    """A two-minute dub: 40 lines of three seconds each over a tone."""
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


if __name__ == "__main__":
    sys.exit(main())
