"""English speech recognition with pocketsphinx's library and the model's own copy of its data.

The speech regions of a recording are shared out, in order, among several
worker processes (recogniser_worker.py, one per processor, each loading the
model once); each decodes its regions from one raw 16 kHz file and prints the
words it found with their times.

Without an expected script the recogniser hears any English with the model's
language model, each region with two acoustic models: pocketsphinx's own, made
from recorded speech, and the same adapted to the engine's generated voices
(scripts/adapt-recogniser); the words of the model that fits the region better
are kept, so generated and recorded speech are each heard with the model made
for them. With one (`Script`), it listens only for the script's phrases,
in their order, each of which may be left out or said again: a forced
alignment that tells which phrases were spoken, used to check generated speech
against its script. Where the script does not explain a region, the region is
heard again as any English, so what was said in its place shows.

Progress is the share of speech heard: regions done, plus the region each
worker is on, estimated from the speed of the regions done so far (a region
is counted at most nine tenths done until its words are back).
"""

from __future__ import annotations

import json
import re
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

from ..cancel import CancelToken
from ..media import ToolFailed
from ..models.store import GENERATED_SPEECH_MODEL, RECOGNISER_FOLDER
from ..speech.process import failure, start_child
from .script import Script

RATE = 16000
POLL_SECONDS = 0.1
TIMEOUT_SECONDS = 3 * 3600
WORKER = Path(__file__).with_name("recogniser_worker.py")
PYTHON = sys.executable or "/usr/bin/python3"
# Half-bit noise keeps the digital silence of generated speech from upsetting the features; a fixed seed
# makes the same audio heard the same way every time.
COMMON_ARGUMENTS = ["-dither", "yes", "-seed", "1"]
# Wide beams keep the script's path alive through speech the acoustic model hears poorly.
SCRIPT_ARGUMENTS = ["-beam", "1e-80", "-wbeam", "1e-60", "-pbeam", "1e-80"]
SECONDS_PER_SPEECH_SECOND = 0.3  # decoding time before any region is done, for the progress estimate
RUNNING_SHARE = 0.9
SCRIPT_SHARE = 0.9  # of the progress, for listening for the script; the rest for hearing again what it missed
EXPLAINED = 0.5
# Per frame of the script's words, how far their acoustic score may lie below that of the best-matching sound
# units before the words are taken for something else said in their place (the recogniser's log units):
# generated speech saying the script stays below about 45, other speech forced into the script's words lies
# above 60.
MISFIT = 53.0
_ALTERNATE = re.compile(r"\(\d+\)$")
_NOT_WORDS = re.compile(r"^(<.*>|\[.*\]|\+\+.*\+\+|\(NULL\))$")


@dataclass
class Word:
    word: str
    start: float
    end: float


@dataclass
class Utterance:
    start: float
    end: float
    words: list[Word] = field(default_factory=list)


def model_arguments(model: Path) -> list[str]:
    folder = model / RECOGNISER_FOLDER
    return ["-hmm", str(folder / "en-us"), "-lm", str(folder / "en-us.lm.bin"),
            "-dict", str(folder / "cmudict-en-us.dict")]


def generated_speech_arguments(model: Path) -> list[str] | None:
    """The acoustic model adapted to generated speech, in place of the recorded one (None in a download made
    before it was part of the model)."""
    folder = model / RECOGNISER_FOLDER / GENERATED_SPEECH_MODEL
    return ["-hmm", str(folder)] if (folder / "means").is_file() else None


def share_out(regions: list[tuple[float, float]], workers: int) -> list[list[int]]:
    """Indexes of the regions, in order, in at most `workers` groups of about equal speech."""
    total = sum(end - start for start, end in regions)
    groups: list[list[int]] = [[]]
    done = 0.0
    for index, (start, end) in enumerate(regions):
        if groups[-1] and done >= total * len(groups) / workers and len(groups) < workers:
            groups.append([])
        groups[-1].append(index)
        done += end - start
    return [group for group in groups if group]


class Hearing:
    """What the workers have reported: the words of each region, and the regions they are on."""

    def __init__(self, regions: list[tuple[float, float]]) -> None:
        self.regions = regions
        self.utterances = [Utterance(start, end) for start, end in regions]
        self.lock = threading.Lock()
        self.done: set[int] = set()
        self.running: dict[int, float] = {}  # region index -> when its decoding started
        self.decode_seconds = 0.0
        self.shown = 0.0
        self.misfits: dict[int, float] = {}

    def line(self, printed: bytes) -> None:
        kind, _, rest = printed.decode("utf-8", "replace").partition(" ")
        index_text, _, payload = rest.strip().partition(" ")
        if not index_text.isdigit() or int(index_text) >= len(self.regions):
            return
        index = int(index_text)
        with self.lock:
            if kind == "start":
                self.running[index] = time.monotonic()
            elif kind == "misfit":
                try:
                    self.misfits[index] = float(payload)
                except ValueError:
                    pass
            elif kind == "words":
                started = self.running.pop(index, None)
                if started is not None:
                    self.decode_seconds += time.monotonic() - started
                self.utterances[index].words = _words(payload, self.regions[index][0])
                self.done.add(index)

    def fraction(self) -> float:
        """Share of the speech heard, never less than what was shown before."""
        total = sum(end - start for start, end in self.regions) or 1.0
        with self.lock:
            done = sum(self._length(index) for index in self.done)
            speed = self.decode_seconds / done if done > 0 else SECONDS_PER_SPEECH_SECOND
            now = time.monotonic()
            running = sum(
                min(RUNNING_SHARE, (now - started) / max(1e-6, speed * self._length(index))) * self._length(index)
                for index, started in self.running.items())
        self.shown = max(self.shown, min(1.0, (done + running) / total))
        return self.shown

    def _length(self, index: int) -> float:
        start, end = self.regions[index]
        return end - start


def _words(payload: str, base: float) -> list[Word]:
    try:
        found = json.loads(payload)
    except ValueError:
        return []
    words = []
    for item in found if isinstance(found, list) else []:
        if not (isinstance(item, list) and len(item) == 3 and isinstance(item[0], str)):
            continue
        word = _ALTERNATE.sub("", item[0])
        if not word or _NOT_WORDS.match(word):
            continue
        words.append(Word(word, round(base + float(item[1]), 3), round(base + float(item[2]), 3)))
    return words


def recognise(model: Path, raw: Path, regions: list[tuple[float, float]], workers: int, token: CancelToken,
              progress: Callable[[float], None], script: Script | None = None) -> list[Utterance]:
    """Words with times (seconds in the recording) for each region of the raw 16 kHz mono file.

    With a script, its phrases are listened for; a region the script does not explain (its words cover
    less than EXPLAINED of it, or its sounds fit the script's words badly: something else was said there) is then heard again as any English, so the transcript tells what was said in
    place of the script."""
    open_arguments = model_arguments(model) + COMMON_ARGUMENTS
    generated = generated_speech_arguments(model)
    if script is None:
        return _hear(open_arguments, raw, regions, workers, token, progress, alternate=generated).utterances
    try:
        arguments = script.arguments(model / RECOGNISER_FOLDER / "cmudict-en-us.dict", raw.parent) + \
            COMMON_ARGUMENTS + SCRIPT_ARGUMENTS
    except ValueError:  # nothing of the script can be listened for: hear whatever is said
        return _hear(open_arguments, raw, regions, workers, token, progress, alternate=generated).utterances
    hearing = _hear(arguments, raw, regions, workers, token, lambda done: progress(done * SCRIPT_SHARE), True)
    utterances = hearing.utterances
    unexplained = [index for index, utterance in enumerate(utterances)
                   if _covered(utterance) < EXPLAINED or hearing.misfits.get(index, 0.0) > MISFIT]
    if unexplained:
        again = _hear(open_arguments, raw, [regions[index] for index in unexplained], workers, token,
                      lambda done: progress(SCRIPT_SHARE + done * (1 - SCRIPT_SHARE)), alternate=generated).utterances
        for index, heard in zip(unexplained, again):
            utterances[index] = heard
    progress(1.0)
    return utterances


def _covered(utterance: Utterance) -> float:
    length = utterance.end - utterance.start
    return sum(word.end - word.start for word in utterance.words) / length if length > 0 else 1.0


def _hear(arguments: list[str], raw: Path, regions: list[tuple[float, float]], workers: int, token: CancelToken,
          progress: Callable[[float], None], misfit: bool = False, alternate: list[str] | None = None) -> Hearing:
    hearing = Hearing(regions)
    if not regions:
        return hearing
    children: list[tuple[subprocess.Popen, threading.Thread, list[bytes]]] = []
    try:
        for group in share_out(regions, workers):
            token.check()
            request = {"arguments": arguments, "raw": str(raw), "misfit": misfit, "alternate": alternate,
                       "regions": [[i, round(regions[i][0] * RATE), round(regions[i][1] * RATE)] for i in group]}
            child = start_child("pocketsphinx", [PYTHON, "-I", "-S", str(WORKER)], error=ToolFailed)
            token.attach(child)
            errors: list[bytes] = []
            reader = threading.Thread(target=_read, args=(child, json.dumps(request).encode("utf-8"), hearing, errors),
                                      name="recogniser-worker", daemon=True)
            reader.start()
            children.append((child, reader, errors))
        _wait(children, hearing, token, progress)
        for child, _reader, errors in children:
            if child.returncode != 0:
                raise ToolFailed(failure("pocketsphinx", b"".join(errors), child.returncode))
    finally:
        for child, reader, _errors in children:
            token.detach(child)
            if child.poll() is None:
                child.kill()
            reader.join(timeout=5)
    return hearing


def _read(child: subprocess.Popen, request: bytes, hearing: Hearing, errors: list[bytes]) -> None:
    """Hands the worker its request, then passes each line it prints to `hearing` until it ends."""
    try:
        child.stdin.write(request + b"\n")
        child.stdin.close()
    except OSError:
        pass
    for printed in child.stdout:
        hearing.line(printed)
    errors.append(child.stderr.read())
    child.wait()
    child.stdout.close()
    child.stderr.close()


def _wait(children, hearing: Hearing, token: CancelToken, progress: Callable[[float], None]) -> None:
    started = time.monotonic()
    while True:
        token.check()
        progress(hearing.fraction())
        if all(not reader.is_alive() for _child, reader, _errors in children):
            token.check()
            return
        if time.monotonic() - started > TIMEOUT_SECONDS:
            raise ToolFailed("pocketsphinx did not finish in time.")
        time.sleep(POLL_SECONDS)
