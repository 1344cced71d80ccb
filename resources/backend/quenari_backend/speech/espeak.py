"""Running espeak-ng: one child process per piece of text, with the model's own espeak-ng data."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

from ..cancel import CancelToken
from .process import run_renderer

MIN_WPM, MAX_WPM = 80, 450  # the pace espeak-ng accepts


@dataclass(frozen=True)
class Voicing:
    """How espeak-ng speaks: voice (language plus variant), pace and pitch."""

    espeak_voice: str
    variant: str
    wpm: int
    pitch: int

    def arguments(self) -> list[str]:
        wpm = min(MAX_WPM, max(MIN_WPM, self.wpm))
        pitch = min(99, max(0, self.pitch))
        return ["-v", f"{self.espeak_voice}+{self.variant}", "-s", str(wpm), "-p", str(pitch)]


def render_piece(program: str, text: str, voicing: Voicing, model: Path, out: Path, token: CancelToken) -> None:
    """Writes the spoken text as a WAV file to `out`, with the espeak-ng data in the model folder."""
    args = [program, f"--path={model}", *voicing.arguments(), "-b", "1", "-w", str(out), "--stdin"]
    run_renderer("espeak-ng", args, text, token)
