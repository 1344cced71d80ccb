"""Rendering speech requests to audio items, at most one render per processor at a time.

espeak-ng speaks a whole request in one worker process; a voice that festival
speaks renders its sentences in one festival process, and the pauses between
them are joined in here (at espeak-ng's rate, so every voice of an engine
gives clips of one format). A saved voice's pitch shift and level, then the
post-processing asked for, follow (speech/finish.py).

Every render makes its engine the resident one: the model whose data the next
request finds loaded (espeak.WORKERS keeps a worker waiting with it). An unload
ends that worker and forgets the engine.
"""

from __future__ import annotations

import os
import shutil
import threading
from collections import deque
from contextlib import contextmanager
from pathlib import Path
from typing import Callable, Iterator

from ..audio_store import AudioStore, new_audio_id
from ..cancel import CancelToken
from ..models.store import FESTIVAL_FOLDER
from . import espeak, festival
from .finish import finish, match_voice, to_rate
from .requests import SpeechRequest
from .text import BREAK, SPEAK, sentences_before

SLOT_CHECK_SECONDS = 0.05
SPEECH_RATE = 22050  # espeak-ng's; festival's speech is brought to it, so an engine's clips share one format

Progress = Callable[[int, int], None]  # (sentences done, sentences in all)


class SpeechUnavailable(RuntimeError):
    """No speech program is installed."""


class ResidentModel:
    """The engine whose model the last render spoke with, and that model's folder; forgotten by an unload
    and once the folder is gone (the model was deleted or its storage moved)."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._engine: str | None = None
        self._folder: Path | None = None

    def mark(self, engine_id: str, folder: Path) -> None:
        with self._lock:
            self._engine, self._folder = engine_id, folder

    def clear(self) -> None:
        with self._lock:
            self._engine = self._folder = None

    def engine(self) -> str | None:
        with self._lock:
            if self._folder is not None and not self._folder.is_dir():
                self._engine = self._folder = None
            return self._engine


class RenderSlots:
    """At most `count` renders at once (one per processor); the others wait their turn in order.

    A wait ends early when its work is cancelled.
    """

    def __init__(self, count: int) -> None:
        self._lock = threading.Condition()
        self._free = count
        self._queue: deque[object] = deque()

    @contextmanager
    def slot(self, token: CancelToken) -> Iterator[None]:
        ticket = object()
        with self._lock:
            self._queue.append(ticket)
            try:
                while self._queue[0] is not ticket or self._free == 0:
                    token.check()
                    self._lock.wait(SLOT_CHECK_SECONDS)
            except BaseException:
                self._queue.remove(ticket)
                self._lock.notify_all()
                raise
            self._queue.popleft()
            self._free -= 1
            self._lock.notify_all()
        try:
            yield
        finally:
            with self._lock:
                self._free += 1
                self._lock.notify_all()


def processor_count() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class SpeechRenderer:
    def __init__(self, program: str | None, store: AudioStore, work_dir: Path, slots: RenderSlots | None = None,
                 festival: str | None = None, ffmpeg: str | None = None) -> None:
        self.program = program
        self.festival = festival
        self.ffmpeg = ffmpeg
        self.store = store
        self.work_dir = work_dir
        self.slots = slots or RenderSlots(processor_count())
        self.resident = ResidentModel()

    def unload(self) -> None:
        """Frees the resident model: the worker waiting with its data ends."""
        espeak.WORKERS.discard()
        self.resident.clear()

    def render(self, request: SpeechRequest, model: Path, token: CancelToken, progress: Progress | None = None) -> dict:
        """Renders the request with the model's data in `model` once a render slot is free (reporting each
        sentence), and answers the audio item."""
        audio_id = new_audio_id("tts")
        scratch = self.work_dir / audio_id
        try:
            wav = self.render_file(request, model, scratch, token, progress)
            rate, seconds = self.store.adopt_wav(audio_id, wav)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        return self.store.audio_item(
            audio_id, request.engine.id, request.voice.id, request.voice.name, rate, seconds
        )

    def render_file(self, request: SpeechRequest, model: Path, scratch: Path, token: CancelToken,
                    progress: Progress | None = None) -> Path:
        """Renders the request into a WAV file in the (new) scratch folder and answers its path."""
        if self.program is None:
            raise SpeechUnavailable("espeak-ng is not installed.")
        festival_voice = self._festival_voice(request, model)
        # A request espeak-ng speaks has its render process made while it waits for its slot: in a burst, the
        # processes are made one after another while earlier requests speak, never inside a held slot.
        ahead = espeak.take_process(request.voicing, model) if festival_voice is None else None
        try:
            with self.slots.slot(token):
                self.resident.mark(request.engine.id, model)
                scratch.mkdir(parents=True)
                voice = request.voice
                matched = voice.shift != 1.0 or voice.level_db is not None
                finishing = request.finishing
                # Speech is brought to the level as it is written only where nothing changes it before the gain.
                in_worker = finishing.normalize and not finishing.remove_silence and not matched
                process, ahead = ahead, None
                wav, normalised = self._render(request, model, festival_voice, process, scratch, token,
                                               progress or (lambda done, total: None),
                                               (finishing.method, finishing.target_level) if in_worker else None)
                token.check()
                if matched:
                    match_voice(wav, voice.shift, voice.level_db, self.ffmpeg, token)
                if finishing.needed and not normalised:
                    finish(wav, finishing, self.ffmpeg)
                token.check()
                return wav
        finally:
            if ahead is not None:
                ahead.end()

    def _festival_voice(self, request: SpeechRequest, model: Path) -> Path | None:
        """The folder of the festival voice that speaks the request, when festival speaks it."""
        voice_folder = model / FESTIVAL_FOLDER / request.festival if request.festival else None
        return voice_folder if self.festival and voice_folder is not None and voice_folder.is_dir() else None

    def _render(self, request: SpeechRequest, model: Path, voice_folder: Path | None,
                process: espeak.RenderProcess | None, scratch: Path, token: CancelToken,
                progress: Progress, normalize: tuple[str, float] | None) -> tuple[Path, bool]:
        """The speech as a WAV file, and whether it is normalised already: `normalize` (a method and a target
        level) asks for that where the renderer can do it as it writes. `voice_folder` is the festival voice
        that speaks it, else `process` (taken ahead) speaks it with espeak-ng."""
        total = request.sentences
        if voice_folder is not None:
            texts = [value for kind, value in request.pieces if kind == SPEAK]
            parts = [scratch / f"{index:05d}.wav" for index in range(len(texts))]
            counts = sentences_before(request.pieces)  # sentences done once the n-th text is
            spoken = [0] + [counts[index + 1] for index, (kind, _value) in enumerate(request.pieces) if kind == SPEAK]
            festival.render_texts(self.festival, texts, request.festival, voice_folder, request.speed, parts, token,
                                  lambda done: progress(spoken[done], total))
            sequence = iter(parts)
            joined = [next(sequence) if kind == SPEAK else value for kind, value in request.pieces]
            for index, (kind, _value) in enumerate(request.pieces):
                if kind == BREAK:  # the sentence goes on: only the break's own silence between its parts
                    festival.trim_silence(joined[index - 1], start=False, end=True)
                    festival.trim_silence(joined[index + 1], start=True, end=False)
            out = scratch / "speech.wav"
            self.store.join_wav(out, joined)
            to_rate(out, SPEECH_RATE, self.ffmpeg, token)
            return out, False
        spoken = sentences_before(request.pieces)
        out = scratch / "speech.wav"
        normalised = espeak.render_pieces(list(request.pieces), request.voicing, model, out, token,
                                          lambda done: progress(spoken[done], total), normalize, process)
        return out, normalised
