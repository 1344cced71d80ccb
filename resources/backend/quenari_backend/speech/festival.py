"""Speaking with festival and an HTS voice loaded from the model folder: one process per request.

festival reads a Scheme program on standard input that loads the voice once
and saves each sentence as its own WAV file, printing "piece N" after each.
The voice's folder is handed over in an environment variable, never inside
the Scheme code; sentences and file names enter the program only as escaped
Scheme strings, and voice names come from the catalogue only, so nothing a
request holds can change what festival runs.
"""

from __future__ import annotations

import os
import re
import wave
from pathlib import Path
from typing import Callable

from ..cancel import CancelToken
from .process import SynthesisError, run_reporting

VOICE_VARIABLE = "QUENARI_FESTIVAL_VOICE"
_VOICE_NAME = re.compile(r"^[a-z0-9_]+$")
MIN_RATE, MAX_RATE = 0.25, 4.0
RENDER_TIMEOUT_SECONDS = 1800
EDGE_LEVEL = 64  # a sample at least this loud is speech, not the silence festival puts around an utterance
EDGE_KEEP_SECONDS = 0.01


def scheme_string(text: str) -> str:
    """A Scheme string literal of the text (backslashes and quotes escaped)."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def load_voice(voice: str, rate: float) -> str:
    """Scheme that loads `voice` from the folder in VOICE_VARIABLE and sets its speech rate."""
    if not _VOICE_NAME.match(voice):
        raise ValueError(f"not a festival voice name: {voice!r}")
    rate = min(MAX_RATE, max(MIN_RATE, rate))
    return (
        f'(begin (set! {voice}::hts_dir (getenv "{VOICE_VARIABLE}")) '
        f'(load (path-append {voice}::hts_dir "festvox/{voice}.scm")) '
        f'(set! {voice}::hts_engine_params (append {voice}::hts_engine_params (list (list "-r" {rate:.3f})))) '
        f"(voice_{voice}))"
    )


def program(voice: str, rate: float, texts: list[str], outputs: list[Path]) -> str:
    lines = [load_voice(voice, rate)]
    for number, (text, out) in enumerate(zip(texts, outputs), start=1):
        lines.append(f"(utt.save.wave (utt.synth (Utterance Text {scheme_string(text)})) "
                     f"{scheme_string(str(out))} 'riff)")
        lines.append(f'(format t "piece {number}\\n") (fflush nil)')
    return "\n".join(lines) + "\n"


def render_texts(festival: str, texts: list[str], voice: str, voice_folder: Path, rate: float, outputs: list[Path],
                 token: CancelToken, done: Callable[[int], None]) -> None:
    """Writes each text as a WAV file to the matching output; `done(n)` follows the n-th (from 1)."""
    source = program(voice, rate, texts, outputs).encode("utf-8")
    env = {**os.environ, VOICE_VARIABLE: f"{voice_folder}/"}
    run_reporting("festival", [festival, "--pipe"], source, token, done, RENDER_TIMEOUT_SECONDS, env)
    if any(not out.is_file() for out in outputs):
        raise SynthesisError("festival failed: a sentence was not written.")


def trim_silence(path: Path, start: bool, end: bool) -> None:
    """Cuts the silence festival puts before (`start`) or after (`end`) an utterance, keeping 10 ms, where a
    sentence goes on across a break."""
    with wave.open(str(path), "rb") as clip:
        params = clip.getparams()
        frames = clip.readframes(clip.getnframes())
    if params.sampwidth != 2 or params.nchannels != 1:
        return
    samples = memoryview(frames).cast("h")
    count = len(samples)
    keep = round(EDGE_KEEP_SECONDS * params.framerate)
    first = next((i for i in range(count) if abs(samples[i]) >= EDGE_LEVEL), None)
    if first is None:
        return  # nothing but silence: leave it
    last = next(i for i in range(count - 1, -1, -1) if abs(samples[i]) >= EDGE_LEVEL)
    low = max(0, first - keep) if start else 0
    high = min(count, last + 1 + keep) if end else count
    if (low, high) == (0, count):
        return
    with wave.open(str(path), "wb") as clip:
        clip.setparams(params)
        clip.writeframes(frames[low * 2:high * 2])
