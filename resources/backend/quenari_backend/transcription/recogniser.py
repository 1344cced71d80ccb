"""English speech recognition with pocketsphinx (`pocketsphinx_batch`) and the model's own copy of its data.

The speech regions of a recording are shared out, in order, among several
recogniser processes (one per processor, each loading the model once); each
decodes its regions from one raw 16 kHz file and writes a word list with times.
Progress is the share of speech whose words are back.
"""

from __future__ import annotations

import os
import re
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

from ..cancel import CancelToken, kill_child
from ..media import ToolFailed
from ..models.store import RECOGNISER_FOLDER
from ..speech.process import failure

FRAMES_PER_SECOND = 100
POLL_SECONDS = 0.2
TIMEOUT_SECONDS = 3 * 3600
_ALTERNATE = re.compile(r"\(\d+\)$")
_NOT_WORDS = re.compile(r"^(<.*>|\[.*\]|\+\+.*\+\+)$")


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


def recognise(program: str, model: Path, raw: Path, regions: list[tuple[float, float]], workers: int,
              token: CancelToken, progress: Callable[[float], None]) -> list[Utterance]:
    """Words with times (seconds in the recording) for each region of the raw 16 kHz mono file."""
    utterances = [Utterance(start, end) for start, end in regions]
    if not regions:
        return utterances
    scratch = raw.parent
    children: list[tuple[subprocess.Popen, Path, list[int]]] = []
    try:
        for number, group in enumerate(share_out(regions, workers)):
            control = scratch / f"part{number}.ctl"
            control.write_text("".join(
                f"{raw.stem} {round(regions[i][0] * FRAMES_PER_SECOND)} {round(regions[i][1] * FRAMES_PER_SECOND)} "
                f"u{i}\n" for i in group))
            words = scratch / f"part{number}.ctm"
            hyp = scratch / f"part{number}.hyp"
            args = [program, "-adcin", "yes", "-cepdir", str(scratch), "-cepext", raw.suffix, "-ctl", str(control),
                    "-ctm", str(words), "-hyp", str(hyp), "-logfn", os.devnull, *model_arguments(model)]
            token.check()
            try:
                child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE, close_fds=True)
            except OSError as error:
                raise ToolFailed(f"pocketsphinx could not be started: {error.strerror or error}") from None
            token.attach(child)
            children.append((child, hyp, group))
        _wait(children, regions, token, progress)
        for child, hyp, group in children:
            if child.returncode != 0:
                raise ToolFailed(failure("pocketsphinx", child.stderr.read(), child.returncode))
            _read_words(hyp.with_suffix(".ctm"), utterances)
    finally:
        for child, _hyp, _group in children:
            token.detach(child)
            if child.poll() is None:
                kill_child(child)
            child.stderr.close()
    return utterances


def _wait(children, regions, token: CancelToken, progress: Callable[[float], None]) -> None:
    total = sum(end - start for start, end in regions) or 1.0
    started = time.monotonic()
    while True:
        token.check()
        running = [child for child, _hyp, _group in children if child.poll() is None]
        done = sum(
            regions[group[i]][1] - regions[group[i]][0]
            for child, hyp, group in children
            for i in range(len(group) if child.poll() is not None else min(len(group), _lines(hyp)))
        )
        progress(min(1.0, done / total))
        if not running:
            return
        if time.monotonic() - started > TIMEOUT_SECONDS:
            raise ToolFailed("pocketsphinx did not finish in time.")
        time.sleep(POLL_SECONDS)
        token.check()


def _lines(path: Path) -> int:
    try:
        return path.read_bytes().count(b"\n")
    except OSError:
        return 0


def _read_words(ctm: Path, utterances: list[Utterance]) -> None:
    """CTM lines "u<index> 1 <start> <duration> <word> [<confidence>]", start within the region."""
    try:
        lines = ctm.read_text("utf-8", "replace").splitlines()
    except OSError:
        return
    for line in lines:
        parts = line.split()
        if len(parts) < 5 or not parts[0].startswith("u") or not parts[0][1:].isdigit():
            continue
        index = int(parts[0][1:])
        if index >= len(utterances):
            continue
        word = _ALTERNATE.sub("", parts[4])
        if _NOT_WORDS.match(word):
            continue
        try:
            start, duration = float(parts[2]), float(parts[3])
        except ValueError:
            continue
        base = utterances[index].start
        utterances[index].words.append(Word(word, round(base + start, 3), round(base + start + duration, 3)))
