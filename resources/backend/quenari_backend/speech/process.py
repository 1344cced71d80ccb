"""Running one renderer child process attached to a cancel token.

Its input goes through standard input, never the command line, so no text is
ever read as an option and none has a length limit. A renderer prints "piece N"
on standard output after the N-th piece, which is passed on as progress; other
programs' lines (ffmpeg's progress) go to a reader of their own.
"""

from __future__ import annotations

import subprocess
import threading
from typing import Callable

from ..cancel import CancelToken, kill_child

INPUT_END_SECONDS = 5  # the longest wait, once the child has ended, for its input's writer to see that


class SynthesisError(Exception):
    """A speech program could not render a piece."""


def run_reporting(name: str, args: list[str], source: bytes, token: CancelToken, done: Callable[[int], None],
                  timeout: float, env: dict[str, str] | None = None) -> None:
    """Runs `args` with `source` on standard input; raises SynthesisError (or Cancelled) when it does not succeed."""

    def piece(line: bytes) -> None:
        words = line.split()
        if len(words) == 2 and words[0] == b"piece" and words[1].isdigit():
            done(int(words[1]))

    run_with_lines(name, args, source, token, piece, timeout, env)


def run_with_lines(name: str, args: list[str], source: bytes | None, token: CancelToken,
                   line: Callable[[bytes], None], timeout: float, env: dict[str, str] | None = None,
                   error: type[Exception] = SynthesisError) -> None:
    """Runs `args` (`source` on standard input, or none), handing each line it prints to `line`; raises
    `error` (or Cancelled) when it does not succeed."""
    token.check()
    child = start_child(name, args, source is not None, env, error)
    follow(name, child, source, token, line, timeout, error)


def start_child(name: str, args: list[str], with_input: bool = True, env: dict[str, str] | None = None,
                error: type[Exception] = SynthesisError) -> subprocess.Popen:
    """Starts `args` with its output piped (and its input, when `with_input`)."""
    try:
        return subprocess.Popen(args, stdin=subprocess.PIPE if with_input else subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, close_fds=True, env=env)
    except OSError as problem:
        raise error(f"{name} could not be started: {problem.strerror or problem}") from None


def follow(name: str, child: subprocess.Popen, source: bytes | None, token: CancelToken,
           line: Callable[[bytes], None], timeout: float, error: type[Exception] = SynthesisError) -> None:
    """Attaches a started child to the token, writes `source` to it and closes its input, hands each line it
    prints to `line` and waits for it; raises `error` (or Cancelled) when it does not succeed.

    The input is written by a thread of its own while the lines are read: a long input is taken in as the
    child works through it, and its lines are passed on as it prints them, not once it has read the last."""
    writer: threading.Thread | None = None
    try:
        token.attach(child)
        if source is not None:
            writer = threading.Thread(target=_write_input, args=(child, source), name=f"{name}-input", daemon=True)
            writer.start()
        for printed in child.stdout:
            line(printed)
        err = child.stderr.read()
        child.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise error(f"{name} did not finish in time.") from None
    finally:
        token.detach(child)
        if child.poll() is None:
            kill_child(child)
        if writer is not None:
            writer.join(INPUT_END_SECONDS)  # the child has ended: its input takes nothing more
        # An input still being written (held open by something the child left) is the writer's to end.
        busy = writer is not None and writer.is_alive()
        for stream in (child.stdout, child.stderr) if busy else (child.stdin, child.stdout, child.stderr):
            if stream is not None:
                try:
                    stream.close()
                except OSError:
                    pass
    token.check()
    if child.returncode != 0:
        raise error(failure(name, err, child.returncode))


def _write_input(child: subprocess.Popen, source: bytes) -> None:
    try:
        child.stdin.write(source)
        child.stdin.close()
    except OSError:
        pass  # the child ended (or was killed) before it read it all


def failure(name: str, err: bytes, returncode: int) -> str:
    """"<program> failed: <its last error line>" (or its exit status)."""
    lines = err.decode("utf-8", "replace").strip().splitlines()
    return f"{name} failed: {lines[-1] if lines else f'exit status {returncode}'}"
