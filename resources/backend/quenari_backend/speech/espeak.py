"""Running espeak-ng: one child process per piece of text, attached to a cancel token."""

from __future__ import annotations

import subprocess
from dataclasses import dataclass
from pathlib import Path

from ..cancel import CancelToken, kill_child

PIECE_TIMEOUT_SECONDS = 120
MIN_WPM, MAX_WPM = 80, 450  # the pace espeak-ng accepts


class SynthesisError(Exception):
    """espeak-ng could not render a piece."""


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


def render_piece(program: str, text: str, voicing: Voicing, out: Path, token: CancelToken) -> None:
    """Writes the spoken text as a WAV file to `out`.

    The text goes through standard input, never the command line, so it is
    never read as an option and has no length limit.
    """
    token.check()
    args = [program, *voicing.arguments(), "-b", "1", "-w", str(out), "--stdin"]
    try:
        child = subprocess.Popen(
            args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, close_fds=True
        )
    except OSError as error:
        raise SynthesisError(f"espeak-ng could not be started: {error.strerror or error}") from None
    try:
        token.attach(child)
        try:
            _, err = child.communicate(text.encode("utf-8"), timeout=PIECE_TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            kill_child(child)
            raise SynthesisError("espeak-ng did not finish in time.") from None
        except (BrokenPipeError, OSError):
            err = b""
            child.wait()
    finally:
        token.detach()
        if child.poll() is None:
            kill_child(child)
    token.check()
    if child.returncode != 0:
        reason = err.decode("utf-8", "replace").strip() or f"exit status {child.returncode}"
        raise SynthesisError(f"espeak-ng failed: {reason}")
