"""Speaking with espeak-ng: a whole request in one worker process, with the model's own espeak-ng data.

The worker (espeak_worker.py) runs espeak-ng's library, loads its data once and
reports each piece as it lands in the WAV file, so progress stays per sentence
and a cancel kills the one child that renders the request. Each worker serves
one request, but the next one is started as soon as a request takes the
current one, with the same model's data already loaded, so a request does not
wait for an interpreter and the library to start. A worker left waiting ends
when this process does (its input closes) and is replaced once its model's
data changes.
"""

from __future__ import annotations

import json
import subprocess
import sys
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from ..cancel import CancelToken, kill_child
from .loudness import Measured
from .process import SynthesisError, follow, start_child
from .text import Piece

MIN_WPM, MAX_WPM = 80, 450  # the pace espeak-ng accepts
WORKER = Path(__file__).with_name("espeak_worker.py")
PYTHON = sys.executable or "/usr/bin/python3"
RENDER_TIMEOUT_SECONDS = 600
VARIANTS_FOLDER = Path("espeak-ng-data", "voices", "!v")
PHONEME_DATA = Path("espeak-ng-data", "phondata")


@dataclass(frozen=True)
class Voicing:
    """How espeak-ng speaks: voice (language plus variant), pace, pitch and pitch range."""

    espeak_voice: str
    variant: str
    wpm: int
    pitch: int
    range: int = 50

    def settings(self) -> dict:
        return {
            "voice": f"{self.espeak_voice}+{self.variant}",
            "rate": min(MAX_WPM, max(MIN_WPM, self.wpm)),
            "pitch": min(99, max(0, self.pitch)),
            "range": min(100, max(0, self.range)),
        }


class SpareWorker:
    """The worker that the next request takes, started ahead with its model's data."""

    def __init__(self, args: list[str]) -> None:
        self._args = args
        self._lock = threading.Lock()
        self._spare: tuple[tuple, subprocess.Popen] | None = None

    def take(self, model: Path) -> subprocess.Popen:
        """A worker with the model's data loading or loaded; a new spare starts for the next request."""
        key = _data_key(model)
        with self._lock:
            spare, self._spare = self._spare, None
        if spare is not None and spare[0] == key and spare[1].poll() is None:
            child = spare[1]
        else:
            if spare is not None:
                _end(spare[1])
            child = self._start(model)
        with self._lock:
            if self._spare is None:
                try:
                    self._spare = (key, self._start(model))
                except SynthesisError:
                    pass
        return child

    def discard(self) -> None:
        """Ends the waiting worker (it holds its model's data in memory)."""
        with self._lock:
            spare, self._spare = self._spare, None
        if spare is not None:
            _end(spare[1])

    def _start(self, model: Path) -> subprocess.Popen:
        child = start_child("espeak-ng", self._args)
        try:
            child.stdin.write(json.dumps({"data": str(model)}).encode("utf-8") + b"\n")
            child.stdin.flush()
        except OSError:
            pass  # it failed to start; its error shows when a request reads it
        return child


def _data_key(model: Path) -> tuple:
    """The model's data as a worker loaded it: its folder and the time its phoneme data was written."""
    try:
        written = (model / PHONEME_DATA).stat().st_mtime_ns
    except OSError:
        written = None
    return str(model), written


def _end(child: subprocess.Popen) -> None:
    kill_child(child)
    for stream in (child.stdin, child.stdout, child.stderr):
        try:
            stream.close()
        except OSError:
            pass


WORKERS = SpareWorker([PYTHON, "-I", "-S", str(WORKER)])


def render_pieces(pieces: list[Piece], voicing: Voicing, model: Path, out: Path, token: CancelToken,
                  done: Callable[[int], None], measure: bool = False) -> Measured | None:
    """Writes the pieces as one WAV file to `out`; `done(n)` follows the n-th piece (from 1). With `measure`,
    answers the integrated loudness and peak of what was written (None where they could not be measured).

    espeak-ng would speak a variant missing from the data in its default voice without a word, so a model
    downloaded before it held the variant is refused instead.
    """
    if not (model / VARIANTS_FOLDER / voicing.variant).is_file():
        raise SynthesisError(f"The downloaded model has no espeak-ng voice '{voicing.variant}'; download the model "
                             "again in Manage Models.")
    token.check()
    job = {**voicing.settings(), "out": str(out), "pieces": [list(piece) for piece in pieces], "measure": measure}
    measured: list[Measured] = []

    def line(printed: bytes) -> None:
        words = printed.split()
        if len(words) == 2 and words[0] == b"piece" and words[1].isdigit():
            done(int(words[1]))
        elif len(words) == 3 and words[0] == b"measured":
            try:
                measured.append(Measured(None if words[1] == b"none" else float(words[1]), int(words[2])))
            except ValueError:
                pass

    follow("espeak-ng", WORKERS.take(model), json.dumps(job).encode("utf-8"), token, line, RENDER_TIMEOUT_SECONDS)
    return measured[-1] if measured else None
