"""Plain transcription of generated speech: for every engine's default English voice, several varied English
sentences are generated through the engine and transcribed with no script (as the Transcription page and the
Local API without a prompt do); prints the share of each sentence's words heard, in order, per engine.

Usage: scripts/bench-hearing [--keep DIR] [--sentences N] [engine ...] (all engines by default). With --keep,
the generated WAVs are kept in DIR (named <engine>-<n>.wav) next to what was heard."""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from tests.backend.harness import MODELS, Engine, backend_module, hub_request, wait_for  # noqa: E402
from tests.backend.test_hearing import english_voice, matched, words  # noqa: E402

ENGINES = backend_module("quenari_backend.speech.catalogue").ENGINES
for _key in ENGINES:
    MODELS.setdefault(_key, hub_request(_key, f"quenari/{_key}", ["config.json"]))

# Everyday sentences of different shapes; none of them is used to tune the recogniser.
SENTENCES = [
    "Please call me back when you get home tonight.",
    "The weather was cold and windy all last week.",
    "We need three more chairs for the meeting room.",
    "My brother works at a small shop near the river.",
    "Could you tell me how to get to the train station?",
    "She opened the window and looked at the garden.",
    "The children were reading books in the library.",
    "I would like a cup of tea with milk and sugar.",
    "They moved to a new house in the spring.",
    "Turn left at the next corner and walk straight ahead.",
]


SPEAKING = threading.Lock()  # one generation at a time; transcriptions overlap


def transcribe(engine: Engine, source: str) -> str:
    reply = engine.request("POST", "/v1/audio/transcriptions/jobs", {"source_path": source, "language": "en"})
    assert reply.status == 202, reply
    path = f"/v1/audio/transcriptions/jobs/{reply.json()['job_id']}"

    def finished():
        status = engine.request("GET", path).json()
        return status if status["state"] in ("completed", "failed", "cancelled") else None

    status = wait_for(finished, timeout=600, interval=0.05, what=path)
    assert status["state"] == "completed", status
    return status["result"]["text"]


def bench(engine: Engine, key: str, sentences: list[str], keep: Path | None, out: dict) -> None:
    voice = english_voice(ENGINES[key])
    scores, heard_total, spoken = [], 0.0, 0.0
    for n, sentence in enumerate(sentences):
        with SPEAKING:
            item = engine.speak(engine=key, voice=voice, text=sentence, language="en")
        started = time.monotonic()
        text = transcribe(engine, item["output_path"])
        heard_total += time.monotonic() - started
        spoken += item["duration_seconds"]
        scores.append(matched(sentence, words(text)))
        if keep:
            shutil.copy(item["output_path"], keep / f"{key}-{n}.wav")
            (keep / f"{key}-{n}.txt").write_text(f"{sentence}\n{text}\n")
    out[key] = (voice, scores, heard_total / max(spoken, 1e-6))


def main() -> int:
    parser = argparse.ArgumentParser(description="Plain transcription of every engine's English voice.")
    parser.add_argument("--keep", type=Path, help="keep the generated WAVs and transcripts here")
    parser.add_argument("--sentences", type=int, default=len(SENTENCES))
    parser.add_argument("engines", nargs="*")
    args = parser.parse_args()
    keys = args.engines or list(ENGINES)
    unknown = [key for key in keys if key not in ENGINES]
    if unknown:
        parser.error(f"unknown engine {unknown[0]!r}")
    if args.keep:
        args.keep.mkdir(parents=True, exist_ok=True)
    sentences = SENTENCES[:args.sentences]
    engine = Engine().start()
    try:
        engine.download(*keys, "whisper_base", timeout=300)
        print(f"{os.cpu_count()} processors; load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}",
              flush=True)
        results: dict = {}
        threads = [threading.Thread(target=bench, args=(engine, key, sentences, args.keep, results))
                   for key in keys]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        total = []
        for key in keys:
            if key not in results:
                print(f"{key:26} failed")
                continue
            voice, scores, speed = results[key]
            total += scores
            print(f"{key:26} {voice:22} {100 * sum(scores) / len(scores):5.1f} % of words  "
                  f"(worst sentence {100 * min(scores):.0f} %, {speed:.2f} s per second of speech)")
        print(f"{'all':26} {'':22} {100 * sum(total) / max(1, len(total)):5.1f} % of words")
    finally:
        engine.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
