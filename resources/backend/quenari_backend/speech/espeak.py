"""Speaking with espeak-ng: each request in its own worker process, with the model's own espeak-ng data.

The worker program (espeak_worker.py) runs espeak-ng's library. One process of
it loads the model's data once and waits; each request is spoken by a copy of
it made with fork(), so any number of requests at once start with the data
loaded and the library as fresh as in a new process (the same request always
sounds the same), and none waits for an interpreter to start. The copy
reports each piece as it lands in the WAV file, so progress stays per
sentence, and a cancel kills the copy that renders the request. Copies are
made ahead with the voices last spoken with loaded, for the next request that
speaks with one. The waiting process is the one of the model last spoken with:
it is replaced once a request names another model or the model's data
changes, and it ends when this process does (its socket closes) or on an
unload.
"""

from __future__ import annotations

import json
import os
import select
import signal
import socket
import subprocess
import sys
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from ..cancel import CancelToken
from .process import SynthesisError
from .text import Piece

MIN_WPM, MAX_WPM = 80, 450  # the pace espeak-ng accepts
WORKER = Path(__file__).with_name("espeak_worker.py")
PYTHON = sys.executable or "/usr/bin/python3"
RENDER_TIMEOUT_SECONDS = 600  # the longest wait for the next piece
ANSWER_BYTES = 4096
FORK_SECONDS = 60  # the longest wait for the worker to load its data and make a copy
TEMPLATE_END_SECONDS = 2
READY_VOICES = 4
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


class RenderProcess:
    """A copy of the worker that speaks one request: its stream, and a pidfd to end it and see it end."""

    def __init__(self, stream: socket.socket, pidfd: int) -> None:
        self.stream = stream
        self._pidfd = pidfd

    def kill(self) -> None:
        try:
            signal.pidfd_send_signal(self._pidfd, signal.SIGKILL)
        except OSError:
            pass  # already ended

    def wait(self, timeout: float | None = None) -> None:
        """Waits until the process has ended; raises subprocess.TimeoutExpired past `timeout` seconds."""
        watch = select.poll()
        watch.register(self._pidfd, select.POLLIN)
        if not watch.poll(None if timeout is None else timeout * 1000):
            raise subprocess.TimeoutExpired("espeak-ng worker", timeout or 0)

    def ended(self) -> bool:
        try:
            self.wait(0)
        except subprocess.TimeoutExpired:
            return False
        return True

    def end(self) -> None:
        self.kill()
        self.close()

    def close(self) -> None:
        self.stream.close()
        os.close(self._pidfd)


class WorkerTemplate:
    """The waiting worker process with one model's data loaded; `fork()` makes a copy for a request."""

    def __init__(self, args: list[str], model: Path) -> None:
        self.key = _data_key(model)
        self._lock = threading.Lock()
        self._control, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        try:
            self.process = subprocess.Popen(args, stdin=theirs, stdout=subprocess.DEVNULL, close_fds=True)
        except OSError as problem:
            self._control.close()
            raise SynthesisError(f"espeak-ng could not be started: {problem.strerror or problem}") from None
        finally:
            theirs.close()
        self._control.settimeout(FORK_SECONDS)
        self._send(json.dumps({"data": str(model)}).encode("utf-8"))

    def alive(self) -> bool:
        return self.process.poll() is None

    def fork(self, voice: str | None = None, wait: bool = True) -> RenderProcess | None:
        """A fresh copy of the process for one request; with `voice`, one that loads that voice meanwhile (for
        a request that speaks with it: loading it again changes nothing). Without `wait`, nothing (None) while
        another copy is being made: requests waiting for theirs go first."""
        if not self._lock.acquire(blocking=wait):
            return None
        try:
            self._send(b"fork" if voice is None else f"fork {voice}".encode("utf-8"))
            try:
                answer, fds, _flags, _address = socket.recv_fds(self._control, ANSWER_BYTES, 2,
                                                                 socket.MSG_CMSG_CLOEXEC)
            except socket.timeout:
                self.process.kill()  # its late answer would be taken for the next request's: no more requests
                raise SynthesisError("espeak-ng did not start in time.") from None
            except OSError:
                answer, fds = b"", []
        finally:
            self._lock.release()
        if answer == b"forked" and len(fds) == 2:
            return RenderProcess(socket.socket(fileno=fds[0]), fds[1])
        for fd in fds:
            os.close(fd)
        if answer.startswith(b"failed "):
            raise SynthesisError(f"espeak-ng failed: {answer[7:].decode('utf-8', 'replace')}")
        raise SynthesisError(f"espeak-ng failed: its worker ended ({_ended(self.process)})")

    def close(self) -> None:
        """Lets the process end (once the copies it made have); it holds its model's data in memory."""
        self._control.close()

    def _send(self, packet: bytes) -> None:
        try:
            self._control.send(packet)
        except OSError:
            pass  # it has ended; its answer (or its end) says why


def _ended(process: subprocess.Popen) -> str:
    try:
        code = process.wait(timeout=TEMPLATE_END_SECONDS)
    except subprocess.TimeoutExpired:
        return "no answer"
    return f"exit status {code}"


class Workers:
    """The worker template of the model last spoken with, started by the first request that needs it, and
    copies of it made ahead with the voices last spoken with loaded (at most READY_VOICES)."""

    def __init__(self, args: list[str]) -> None:
        self._args = args
        self._lock = threading.Lock()
        self._template: WorkerTemplate | None = None
        self._ready: list[tuple[str, RenderProcess]] = []  # (voice, copy of the template), oldest first

    def take(self, model: Path, voice: str) -> RenderProcess:
        """A render process with the model's data loaded: one made ahead with the voice, else a fresh one."""
        key = _data_key(model)
        with self._lock:
            template, stale = self._template, None
            if template is None or template.key != key or not template.alive():
                stale, template = self._discard(), WorkerTemplate(self._args, model)
                self._template = template
            found = next((index for index, (loaded, _process) in enumerate(self._ready) if loaded == voice), None)
            ready = None if found is None else self._ready.pop(found)[1]
        if stale is not None:
            stale()
        if ready is not None:
            if not ready.ended():
                return ready
            ready.close()
        return template.fork()

    def make_ready(self, model: Path, voice: str) -> None:
        """Makes a render process ahead for the next request of the model that speaks with the voice."""
        with self._lock:
            template = self._template
            if template is None or template.key != _data_key(model) or any(
                    loaded == voice for loaded, _process in self._ready):
                return
        try:
            # Only while no request waits for a copy of its own: in a burst, each copy goes to a request.
            process = template.fork(voice, wait=False)
        except SynthesisError:
            return
        if process is None:
            return
        with self._lock:
            if self._template is template:
                self._ready.append((voice, process))
                process = None
                if len(self._ready) > READY_VOICES:
                    process = self._ready.pop(0)[1]
        if process is not None:
            process.end()

    def discard(self) -> None:
        """Ends the waiting worker and its copies made ahead (they hold the model's data in memory)."""
        with self._lock:
            end = self._discard()
        end()

    def _discard(self) -> Callable[[], None]:
        """Forgets the template and the copies made ahead (lock held); answers what ends them."""
        template, ready = self._template, self._ready
        self._template, self._ready = None, []

        def end() -> None:
            for _voice, process in ready:
                process.end()
            if template is not None:
                template.close()

        return end


def _data_key(model: Path) -> tuple:
    """The model's data as a worker loaded it: its folder and the time its phoneme data was written."""
    try:
        written = (model / PHONEME_DATA).stat().st_mtime_ns
    except OSError:
        written = None
    return str(model), written


WORKERS = Workers([PYTHON, "-I", "-S", str(WORKER)])


def take_process(voicing: Voicing, model: Path) -> RenderProcess:
    """A render process for a request that speaks with the voicing and the model's data, made before the
    request's turn comes (see `render_pieces`).

    espeak-ng would speak a variant missing from the data in its default voice without a word, so a model
    downloaded before it held the variant is refused instead.
    """
    if not (model / VARIANTS_FOLDER / voicing.variant).is_file():
        raise SynthesisError(f"The downloaded model has no espeak-ng voice '{voicing.variant}'; download the model "
                             "again in Manage Models.")
    return WORKERS.take(model, voicing.settings()["voice"])


def render_pieces(pieces: list[Piece], voicing: Voicing, model: Path, out: Path, token: CancelToken,
                  done: Callable[[int], None], normalize: tuple[str, float] | None = None,
                  process: RenderProcess | None = None) -> bool:
    """Writes the pieces as one WAV file to `out`; `done(n)` follows the n-th piece (from 1). With `normalize`
    (a method and a target level), the worker measures the speech as it writes it and brings it to that level;
    answers whether it did (not where the level could not be measured). `process`, from `take_process` with
    the same voicing and model, is used (and ended) instead of taking one now.
    """
    try:
        if process is None:
            process = take_process(voicing, model)
        token.check()
    except BaseException:
        if process is not None:
            process.end()
        raise
    job = {**voicing.settings(), "out": str(out), "pieces": [list(piece) for piece in pieces]}
    if normalize is not None:
        job["normalize"] = {"method": normalize[0], "target_level": normalize[1]}
    voice = job["voice"]
    try:
        return _follow(process, json.dumps(job).encode("utf-8"), token, done,
                       lambda: WORKERS.make_ready(model, voice))
    finally:
        process.close()


def _follow(process: RenderProcess, job: bytes, token: CancelToken, done: Callable[[int], None],
            handed: Callable[[], None]) -> bool:
    """Hands the job to the render process (then calls `handed`) and follows its lines to its last; answers
    whether it normalised the speech; raises SynthesisError (or Cancelled) when it does not succeed."""
    normalised = False
    last = b""
    token.attach(process)
    try:
        process.stream.settimeout(RENDER_TIMEOUT_SECONDS)
        process.stream.sendall(job)
        process.stream.shutdown(socket.SHUT_WR)
        handed()
        with process.stream.makefile("rb") as lines:
            for printed in lines:
                words = printed.split()
                if len(words) == 2 and words[0] == b"piece" and words[1].isdigit():
                    done(int(words[1]))
                elif words == [b"normalised"]:
                    normalised = True
                last = printed.strip()
    except socket.timeout:
        raise SynthesisError("espeak-ng did not finish in time.") from None
    except OSError:
        pass  # the process ended early: the lines so far say how
    finally:
        token.detach(process)
        process.kill()
    token.check()
    if last.startswith(b"failed "):
        raise SynthesisError(f"espeak-ng failed: {last[7:].decode('utf-8', 'replace')}")
    if last != b"done":
        raise SynthesisError("espeak-ng failed: its worker ended before the speech was complete")
    return normalised
