"""Speaking with espeak-ng: a whole request in one worker process, with the model's own espeak-ng data.

The worker (espeak_worker.py) runs espeak-ng's library, loads its data once and
reports each piece as it lands in the WAV file, so progress stays per sentence
and a cancel kills the one child that renders the request.
"""

from __future__ import annotations

import json
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from ..cancel import CancelToken
from .process import SynthesisError, run_reporting
from .text import Piece

MIN_WPM, MAX_WPM = 80, 450  # the pace espeak-ng accepts
WORKER = Path(__file__).with_name("espeak_worker.py")
PYTHON = sys.executable or "/usr/bin/python3"
RENDER_TIMEOUT_SECONDS = 600
VARIANTS_FOLDER = Path("espeak-ng-data", "voices", "!v")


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


def render_pieces(pieces: list[Piece], voicing: Voicing, model: Path, out: Path, token: CancelToken,
                  done: Callable[[int], None]) -> None:
    """Writes the pieces as one WAV file to `out`; `done(n)` follows the n-th piece (from 1).

    espeak-ng would speak a variant missing from the data in its default voice without a word, so a model
    downloaded before it held the variant is refused instead.
    """
    if not (model / VARIANTS_FOLDER / voicing.variant).is_file():
        raise SynthesisError(f"The downloaded model has no espeak-ng voice '{voicing.variant}'; download the model "
                             "again in Manage Models.")
    job = {"data": str(model), **voicing.settings(), "out": str(out), "pieces": [list(piece) for piece in pieces]}
    run_reporting("espeak-ng", [PYTHON, "-I", "-S", str(WORKER)], json.dumps(job).encode("utf-8"), token, done,
                  RENDER_TIMEOUT_SECONDS)
