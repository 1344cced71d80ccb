"""Speaks requests with espeak-ng's library, each in a fresh copy of one process that has the data loaded.

Run as a program by the renderer: `python3 espeak_worker.py`, its standard
input a Unix socket (sequenced packets) to the engine. The first packet names
the data, which the library loads at once, so the process is ready before any
request is known:

  {"library": "libespeak-ng.so.1", "data": "<folder holding espeak-ng-data>"}

Every later packet "fork" asks for a render process: a copy of this one made
by fork(), so it starts with the data loaded and the library as it was before
it ever spoke (espeak-ng keeps state from one utterance to the next, and a
fresh copy speaks a request exactly as a new process would). "fork <voice>"
asks for one made ahead for a request that speaks with that voice: it loads
the voice while it waits (the request loading it again changes nothing; any
other voice loaded first would change how it speaks, so this one never loads
a voice). The answer is the packet "forked" carrying two descriptors: a
stream socket to the copy and a pidfd of it (to end it and to see it end). A
failure answers "failed <why>"; a failure to load the library or its data is
answered to the first request and ends the process.

The copy reads its request from the stream until the engine shuts its side:

  {"voice": "en-us+f3", "rate": 175, "pitch": 50, "range": 50, "wordgap": 0,
   "normalize": {"method": "ebuR128", "target_level": -24.0},
   "out": "<WAV file to write>", "pieces": [["speak", "Text."], ["pause", 0.5], ...]}

It writes every piece into one 16-bit mono WAV file (on a thread of its own, so
speaking never waits for the disk), printing "piece N" on the stream once piece
N (from 1) is spoken. Speak pieces joined by "break"
pieces (["speak", "Hello"], ["break", 1.0], ["speak", "from here."]) are one
sentence: it is spoken whole and each break's silence goes in before the first
word after it, found by espeak-ng's word events. With "normalize" it also
measures the integrated loudness and the sample peak of what it writes (in the
same pass, on the writing thread, with loudness.py beside it), then brings the
file to the target level where its samples lie (a long one in a few parts at
once, by short-lived copies of itself) and prints "normalised"; where it cannot
measure the level (no libebur128, or nothing above the absolute gate) it leaves
the file as spoken and says nothing. Its last line is "done", or "failed
<why>"; then it exits. The text never reaches a command line. Only the
standard library is used.

The process ends when the engine closes its socket, once the copies it made
have ended; a copy is killed when the process that made it dies.
"""

from __future__ import annotations

import ctypes
import contextlib
import json
import os
import queue
import signal
import socket
import sys
import threading
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # the package's samples.py, after all else
import loudness  # noqa: E402 - beside this file; the worker runs outside its package

AUDIO_OUTPUT_SYNCHRONOUS = 2
INITIALIZE_DONT_EXIT = 0x8000
POS_CHARACTER = 1
CHARS_UTF8 = 1
END_PAUSE = 0x1000
LIBRARY = "libespeak-ng.so.1"  # Debian's libespeak-ng1, which espeak-ng itself uses
PARAMETERS = {"rate": 1, "pitch": 3, "range": 4, "wordgap": 7}
EVENT_LIST_END, EVENT_WORD = 0, 1
CUT_SEARCH_SECONDS = 0.01  # a break goes in at the quietest sample this long before its word
BATCH_BYTES = 1 << 19  # speech handed to the writing thread at a time: about 12 s
BATCHES_AHEAD = 8  # speaking waits once this many batches are still to be written (a slow disk)

class VoiceProperties(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("languages", ctypes.c_char_p), ("identifier", ctypes.c_char_p),
                ("gender", ctypes.c_ubyte), ("age", ctypes.c_ubyte), ("variant", ctypes.c_ubyte),
                ("xx1", ctypes.c_ubyte), ("score", ctypes.c_int), ("spare", ctypes.c_void_p)]


class Event(ctypes.Structure):
    """espeak_EVENT: what the library reports beside the samples (a word's text position and first sample)."""

    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint), ("text_position", ctypes.c_int),
                ("length", ctypes.c_int), ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                ("user_data", ctypes.c_void_p), ("id", ctypes.c_char * 8)]


SynthCallback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int, ctypes.POINTER(Event))


class WorkerError(Exception):
    pass


def load_library(name: str | None) -> ctypes.CDLL:
    name = name or LIBRARY
    try:
        lib = ctypes.CDLL(name)
    except OSError as error:
        raise WorkerError(f"the espeak-ng library could not be loaded: {error}") from None
    lib.espeak_Initialize.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    lib.espeak_SetSynthCallback.argtypes = [SynthCallback]
    lib.espeak_SetVoiceByName.argtypes = [ctypes.c_char_p]
    lib.espeak_SetVoiceByProperties.argtypes = [ctypes.POINTER(VoiceProperties)]
    lib.espeak_SetParameter.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
    lib.espeak_Synth.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint, ctypes.c_int, ctypes.c_uint,
                                 ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p]
    return lib


def set_voice(lib: ctypes.CDLL, name: str) -> None:
    """A voice by its name, else by language (as espeak-ng's own program chooses one), with its variant."""
    if lib.espeak_SetVoiceByName(name.encode()) == 0:
        return
    wanted = VoiceProperties(languages=name.encode())
    if lib.espeak_SetVoiceByProperties(ctypes.byref(wanted)) != 0:
        raise WorkerError(f"the model's espeak-ng data has no voice {name}; download the model again in Manage Models")


def prepare(setup: dict) -> tuple[ctypes.CDLL, int]:
    """The library with its data loaded, and its sample rate."""
    lib = load_library(setup.get("library"))
    rate = lib.espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 200, setup["data"].encode(), INITIALIZE_DONT_EXIT)
    if rate <= 0:
        raise WorkerError("espeak-ng could not load its data")
    return lib, rate


GAIN_PARTS = 3  # at most this many processes apply the gain to a long recording at once
GAIN_PART_BYTES = 1 << 22  # and each takes at least this much of it (about 95 s of speech)


def speak(lib: ctypes.CDLL, rate: int, job: dict, report) -> bool:
    """Writes the job's pieces; answers whether it also normalised them, as the job's "normalize" asks."""
    wanted = job.get("normalize")
    measuring = wanted and loudness.available()
    with loudness.LoudnessMeter(rate) if measuring else contextlib.nullcontext() as meter:
        _speak(lib, rate, job, report, meter)
        return meter is not None and normalise(job["out"], meter.measured(), wanted["method"],
                                               float(wanted["target_level"]))


def normalise(path: str, measured: loudness.Measured, method: str, target_level: float) -> bool:
    """Brings the WAV file, measured as written, to the target level in place; False (the file as it is)
    where the level could not be measured."""
    if method != loudness.PEAK and measured.loudness is None:
        return False
    if measured.peak == 0:
        return True
    gain = loudness.gain(method, target_level, measured.peak, lambda: measured.loudness)
    if gain != 1.0:
        with open(path, "r+b") as handle:
            start, size = loudness.data_span(handle)
            _apply_gain_in_parts(handle.fileno(), start, start + size, gain)
    return True


def _apply_gain_in_parts(fd: int, start: int, end: int, gain: float) -> None:
    """Applies the gain to the samples from `start` to `end` of the file: this process takes the first part,
    copies of it made with fork() the others (the gain is most of what is left to do once speaking ends)."""
    parts = max(1, min(GAIN_PARTS, len(os.sched_getaffinity(0)), (end - start) // GAIN_PART_BYTES))
    step = (end - start) // parts
    bounds = [start + part * (step - step % 2) for part in range(parts)] + [end]
    me, helpers = os.getpid(), []
    for low, high in zip(bounds[1:-1], bounds[2:]):
        try:
            helper = os.fork()
        except OSError:
            loudness.apply_gain(fd, low, high, gain)  # no copy to be had: this process does the part
            continue
        if helper == 0:
            code = 1
            try:
                _die_with(me)
                loudness.apply_gain(fd, low, high, gain)
                code = 0
            finally:
                os._exit(code)
        helpers.append(helper)
    loudness.apply_gain(fd, bounds[0], bounds[1], gain)
    failed = [helper for helper in helpers if os.waitstatus_to_exitcode(os.waitpid(helper, 0)[1]) != 0]
    if failed:
        raise WorkerError("the gain could not be applied to the whole recording")


def _speak(lib: ctypes.CDLL, rate: int, job: dict, report, meter: loudness.LoudnessMeter | None) -> None:
    set_voice(lib, job["voice"])
    for name, number in PARAMETERS.items():
        if name in job:
            lib.espeak_SetParameter(number, int(job[name]), 0)
    pieces = job["pieces"]
    with wave.open(job["out"], "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        writer = SpeechWriter(out, meter)
        try:
            speaker = Speaker(lib)
            index = 0
            while index < len(pieces) and writer.failure is None:
                kind, value = pieces[index]
                end = index + 1
                while end + 1 < len(pieces) and pieces[end][0] == "break" and pieces[end + 1][0] == "speak":
                    end += 2
                if kind != "speak":
                    writer.add(silence(float(value), rate))
                elif end == index + 1:
                    speaker.speak(value, writer.add)
                else:
                    writer.add(speaker.speak_with_breaks(pieces[index:end], rate))
                for number in range(index + 1, end + 1):
                    report(number)
                index = end
        finally:
            failure = writer.finish()
        if failure is not None:
            raise failure


class SpeechWriter:
    """Writes spoken chunks into the WAV file and measures them when given a meter. The first batch (about
    BATCH_BYTES) is written and measured as it comes, by the speaking thread; from then on a thread of its own
    does both, so a long recording's speaking never waits for the disk or the meter (file writes and the
    meter's library run without the interpreter lock). The chunks themselves are handed over, a list of a batch
    at a time, and joined on that thread: the speaking thread copies nothing and the two meet once per batch;
    speaking waits only when the disk falls BATCHES_AHEAD batches behind."""

    def __init__(self, out: wave.Wave_write, meter: loudness.LoudnessMeter | None) -> None:
        self._out = out
        self._meter = meter
        self._first_bytes = 0
        self._batches: queue.Queue[list[bytes] | None] | None = None  # made with the thread, after the first batch
        self._thread: threading.Thread | None = None
        self._held: list[bytes] = []
        self._held_bytes = 0
        self.failure: Exception | None = None  # what stopped the writing; nothing is written after it

    def add(self, frames: bytes) -> None:
        """Adds whole frames; `frames` is kept until written, so it must not change (bytes, not a buffer)."""
        if self._batches is None:
            self._take(frames)
            self._first_bytes += len(frames)
            if self._first_bytes >= BATCH_BYTES:
                self._batches = queue.Queue(BATCHES_AHEAD)
                self._thread = threading.Thread(target=self._run, name="writer", daemon=True)
                self._thread.start()
            return
        self._held.append(frames)
        self._held_bytes += len(frames)
        if self._held_bytes >= BATCH_BYTES:
            self._hand_over()

    def _hand_over(self) -> None:
        if self._held:
            self._batches.put(self._held)
            self._held = []
            self._held_bytes = 0

    def _run(self) -> None:
        while (batch := self._batches.get()) is not None:
            self._take(b"".join(batch))

    def _take(self, frames: bytes) -> None:
        if self.failure is None:
            try:
                self._out.writeframesraw(frames)
                if self._meter is not None:
                    self._meter.add_bytes(frames)
            except Exception as error:  # noqa: BLE001 - answered by finish() on the speaking thread
                self.failure = error

    def finish(self) -> Exception | None:
        """Writes and measures the rest and waits until everything is done; answers what failed."""
        if self._thread is not None:
            self._hand_over()
            self._batches.put(None)
            self._thread.join()
        return self.failure


def silence(seconds: float, rate: int) -> bytes:
    return b"\0\0" * round(seconds * rate)


class Speaker:
    """Speaks texts through the library's callback, straight into the file or held to put breaks in."""

    def __init__(self, lib: ctypes.CDLL) -> None:
        self._lib = lib
        self._sink = None
        self._words: list[tuple[int, int]] | None = None  # (text position from 1, first sample) of held speech
        self._callback = SynthCallback(self._take)  # kept referenced while the library may call it
        lib.espeak_SetSynthCallback(self._callback)

    def _take(self, samples, count, events) -> int:
        if self._words is not None and events:
            index = 0
            while events[index].type != EVENT_LIST_END:
                if events[index].type == EVENT_WORD:
                    self._words.append((events[index].text_position, events[index].sample))
                index += 1
        if samples and count > 0:
            self._sink(ctypes.string_at(samples, count * 2))
        return 0

    def speak(self, text: str, sink) -> None:
        self._sink = sink
        data = text.encode("utf-8")
        if self._lib.espeak_Synth(data, len(data) + 1, 0, POS_CHARACTER, 0, CHARS_UTF8 | END_PAUSE, None, None):
            raise WorkerError("espeak-ng could not speak a piece of the text")
        self._lib.espeak_Synchronize()

    def speak_with_breaks(self, pieces: list, rate: int) -> bytes:
        """One sentence of speak pieces joined by breaks, spoken whole, with each break's silence put in."""
        texts, breaks = [text for _kind, text in pieces[::2]], [float(seconds) for _kind, seconds in pieces[1::2]]
        starts, position = [], 0  # where each text after a break starts in the sentence (characters)
        for text in texts[:-1]:
            position += len(text) + 1
            starts.append(position)
        held = bytearray()
        self._words = []
        try:
            self.speak(" ".join(texts), held.extend)
            words = self._words
        finally:
            self._words = None
        pcm = bytes(held)
        cuts = [_cut_before(pcm, _first_sample_at(words, start, len(pcm) // 2), rate) for start in starts]
        parts, last = [], 0
        for cut, seconds in zip(cuts, breaks):
            cut = max(cut, last)
            parts += [pcm[last * 2:cut * 2], silence(seconds, rate)]
            last = cut
        parts.append(pcm[last * 2:])
        return b"".join(parts)


def _first_sample_at(words: list[tuple[int, int]], start: int, end: int) -> int:
    """The first sample of the first word that begins at or after character `start`; `end` when none does."""
    return next((sample for position, sample in words if position - 1 >= start), end)


def _cut_before(pcm: bytes, sample: int, rate: int) -> int:
    """The quietest sample shortly before `sample`, where silence can go in without a click."""
    low = max(0, sample - round(CUT_SEARCH_SECONDS * rate))
    if sample <= low:
        return sample
    window = memoryview(pcm)[low * 2:sample * 2].cast("h")
    return low + min(range(len(window)), key=lambda i: abs(window[i]))


PACKET_BYTES = 4096
PR_SET_PDEATHSIG = 1


def serve(control: socket.socket) -> int:
    """Loads the data named by the first packet, then answers each "fork" with a fresh copy of this process."""
    try:
        lib, rate = prepare(json.loads(control.recv(PACKET_BYTES).decode("utf-8")))
    except (WorkerError, OSError, ValueError, KeyError, TypeError) as error:
        _answer(control, f"failed espeak-ng worker: {error}")
        return 1
    signal.signal(signal.SIGCHLD, lambda _signum, _frame: _reap(os.WNOHANG))
    me = os.getpid()
    while (packet := _next(control)).split(b" ", 1)[0] == b"fork":
        voice = packet[5:].decode("utf-8", "replace") or None
        try:
            ours, theirs = socket.socketpair()
            child = os.fork()
        except OSError as error:
            _answer(control, f"failed espeak-ng worker: {error}")
            continue
        if child == 0:
            code = 1
            try:
                control.close()
                ours.close()
                code = _render(theirs, lib, rate, me, voice)
            except BaseException:  # noqa: BLE001 - the copy must never go on into the loop above
                import traceback
                traceback.print_exc()
            finally:
                os._exit(code)
        theirs.close()
        try:
            pidfd = os.pidfd_open(child)
        except OSError as error:
            os.kill(child, signal.SIGKILL)
            ours.close()
            _answer(control, f"failed espeak-ng worker: {error}")
            continue
        try:
            socket.send_fds(control, [b"forked"], [ours.fileno(), pidfd])
        except OSError:
            os.kill(child, signal.SIGKILL)  # the engine is gone
        finally:
            os.close(pidfd)
            ours.close()
    _reap(0)  # the engine is gone or done: wait for the renders still running
    return 0


def _next(control: socket.socket) -> bytes:
    try:
        return control.recv(PACKET_BYTES)
    except OSError:
        return b""


def _answer(control: socket.socket, text: str) -> None:
    try:
        control.send(text.encode("utf-8"))
    except OSError:
        pass


def _reap(options: int) -> None:
    """Collects ended copies: those ended so far, or (options 0) every one, waiting for them."""
    while True:
        try:
            pid, _status = os.waitpid(-1, options)
        except ChildProcessError:
            return
        if pid == 0:
            return


def _render(stream: socket.socket, lib: ctypes.CDLL, rate: int, parent: int, voice: str | None) -> int:
    """One request, in a copy of the process: load `voice` ahead when named (the request speaks with it), read
    the request, speak it, report; answers the exit status."""
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)

    def say(text: str) -> None:
        stream.sendall(text.encode("utf-8") + b"\n")

    try:
        _die_with(parent)
        if voice:
            try:
                set_voice(lib, voice)
            except WorkerError:
                pass  # the request sets it again and says why it cannot
        request = stream.makefile("rb").read()
        if speak(lib, rate, json.loads(request.decode("utf-8")), lambda number: say(f"piece {number}")):
            say("normalised")
        say("done")
        return 0
    except (WorkerError, OSError, ValueError, KeyError, TypeError) as error:
        try:
            say(f"failed espeak-ng worker: {error}")
        except OSError:
            pass
        return 1


def _die_with(parent: int) -> None:
    """A copy ends when the process that made it does (and so never outlives the engine)."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:
        os._exit(1)


def main() -> int:
    code = serve(socket.socket(fileno=sys.stdin.fileno()))
    sys.stdout.flush()
    sys.stderr.flush()
    return code


if __name__ == "__main__":
    os._exit(main())  # nothing to tidy: the library's memory goes with the process
