"""Running one renderer child process with its text on standard input, attached to a cancel token.

The text goes through standard input, never the command line, so it is never
read as an option and has no length limit.
"""

from __future__ import annotations

import subprocess

from ..cancel import CancelToken, kill_child

PIECE_TIMEOUT_SECONDS = 120


class SynthesisError(Exception):
    """A speech program could not render a piece."""


def run_renderer(name: str, args: list[str], text: str, token: CancelToken, env: dict[str, str] | None = None) -> None:
    """Runs `args` with `text` on standard input; raises SynthesisError (or Cancelled) when it does not succeed."""
    token.check()
    try:
        child = subprocess.Popen(
            args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, close_fds=True, env=env
        )
    except OSError as error:
        raise SynthesisError(f"{name} could not be started: {error.strerror or error}") from None
    try:
        token.attach(child)
        try:
            _, err = child.communicate(text.encode("utf-8"), timeout=PIECE_TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            kill_child(child)
            raise SynthesisError(f"{name} did not finish in time.") from None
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
        raise SynthesisError(f"{name} failed: {reason}")
