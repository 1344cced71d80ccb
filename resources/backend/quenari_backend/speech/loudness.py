"""EBU R128 integrated loudness in this process, with libebur128 (Debian's libebur128-1) through ctypes,
and the gain that brings a recording to a level.

Samples are fed as they come, so speech is measured in the same pass that
writes it, with no second reading of the file and no measuring process; the
gain is then applied where the samples lie in the file. The espeak-ng worker
imports this file on its own (it runs outside the package), so it uses only
the standard library.
"""

from __future__ import annotations

import ctypes
import math
import os
import queue
import threading
import warnings
from typing import Callable, NamedTuple

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop  # noqa: E402 - C speed for sample work; part of Debian's Python 3.11

LIBRARY = "libebur128.so.1"
MODE_INTEGRATED = (1 << 2) | (1 << 0)
MODE_SAMPLE_PEAK = (1 << 4) | (1 << 0)
MODE_HISTOGRAM = 1 << 6  # bounded memory for any length; precise to 0.01 LU
FULL_SCALE = 32768  # libebur128 reads a 16-bit sample as sample / 32768
SILENT_BELOW = -70.0  # the absolute gate: nothing louder was heard
BATCH_BYTES = 1 << 19  # about 12 s of espeak-ng's speech
EBU_R128, PEAK = "ebuR128", "peakNormalization"  # what a level is: integrated loudness (LUFS) or peak (dBFS)
PEAK_SCALE = 32767  # 0 dBFS of a 16-bit peak
MAX_PEAK = 0.98 * PEAK_SCALE  # no gain lifts a peak above this
GAIN_BLOCK_BYTES = 1 << 18  # changed at a time when a gain is applied in place


class Measured(NamedTuple):
    """What was measured of a stretch of audio."""

    loudness: float | None  # LUFS; None when nothing rose above the absolute gate
    peak: int  # highest sample magnitude, 0 to 32768


_library: ctypes.CDLL | None = None
_tried = False


def _load() -> ctypes.CDLL | None:
    global _library, _tried
    if not _tried:
        _tried = True
        try:
            lib = ctypes.CDLL(LIBRARY)
        except OSError:
            return None
        lib.ebur128_init.restype = ctypes.c_void_p
        lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
        lib.ebur128_add_frames_short.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
        lib.ebur128_sample_peak.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_double)]
        _library = lib
    return _library


def available() -> bool:
    return _load() is not None


class LoudnessMeter:
    """Integrated loudness and sample peak of 16-bit interleaved samples added in order; needs `available()`."""

    def __init__(self, rate: int, channels: int = 1) -> None:
        lib = _load()
        if lib is None:
            raise OSError(f"{LIBRARY} is not installed")
        self._lib = lib
        self._channels = channels
        self._state = ctypes.c_void_p(lib.ebur128_init(channels, rate, MODE_INTEGRATED | MODE_SAMPLE_PEAK | MODE_HISTOGRAM))
        if not self._state.value:
            raise OSError("libebur128 could not start a measurement")

    def add(self, samples: bytes, count: int) -> None:
        """Adds the first `count` frames of `samples`."""
        if count > 0 and self._lib.ebur128_add_frames_short(self._state, samples, count) != 0:
            raise OSError("libebur128 could not measure the samples")

    def add_bytes(self, frames: bytes) -> None:
        self.add(frames, len(frames) // (2 * self._channels))

    def integrated(self) -> float | None:
        """LUFS; None for audio with nothing above the absolute gate."""
        value = ctypes.c_double()
        if self._lib.ebur128_loudness_global(self._state, ctypes.byref(value)) != 0:
            return None
        return value.value if math.isfinite(value.value) and value.value > SILENT_BELOW else None

    def peak(self) -> int:
        """The highest sample magnitude, 0 to 32768 (as `audioop.max` counts it)."""
        highest = 0
        for channel in range(self._channels):
            value = ctypes.c_double()
            if self._lib.ebur128_sample_peak(self._state, channel, ctypes.byref(value)) == 0:
                highest = max(highest, round(value.value * FULL_SCALE))
        return highest

    def close(self) -> None:
        if self._state.value:
            self._lib.ebur128_destroy(ctypes.byref(self._state))
            self._state = ctypes.c_void_p()

    def __enter__(self) -> "LoudnessMeter":
        return self

    def __exit__(self, *_exc) -> None:
        self.close()


def measure(frames: bytes, rate: int, channels: int = 1) -> float | None:
    """Integrated loudness of 16-bit PCM in LUFS (None below the absolute gate)."""
    with LoudnessMeter(rate, channels) as meter:
        meter.add_bytes(frames)
        return meter.integrated()


class MeasuringThread:
    """Measures chunks handed over in order on a thread of its own (the library runs without the
    interpreter lock), so the work that produces them goes on meanwhile. The chunks themselves are handed
    over, a list of about BATCH_BYTES at a time, and joined on the measuring thread: the thread that produces
    them copies nothing and the two threads meet once per batch, not once per chunk."""

    def __init__(self, rate: int, channels: int = 1) -> None:
        self._meter = LoudnessMeter(rate, channels)
        self._batches: queue.SimpleQueue[list[bytes] | None] = queue.SimpleQueue()
        self._held: list[bytes] = []
        self._held_bytes = 0
        self._failure: OSError | None = None
        self._thread = threading.Thread(target=self._run, name="loudness", daemon=True)
        self._thread.start()

    def add_bytes(self, frames: bytes) -> None:
        """Adds whole frames; `frames` is kept until measured, so it must not change (bytes, not a buffer)."""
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
            if self._failure is None:
                try:
                    self._meter.add_bytes(b"".join(batch))
                except OSError as error:
                    self._failure = error

    def result(self) -> Measured:
        """(integrated loudness or None, sample peak) of everything added; ends the measurement."""
        self._hand_over()
        self._batches.put(None)
        self._thread.join()
        try:
            if self._failure is not None:
                raise self._failure
            return Measured(self._meter.integrated(), self._meter.peak())
        finally:
            self._meter.close()


def gain(method: str, target_level: float, peak: int, level: Callable[[], float]) -> float:
    """The gain that brings the level (the peak's, or `level()` for EBU_R128) to the target, held where the
    peak would pass MAX_PEAK; `peak` is above 0."""
    current = 20 * math.log10(peak / PEAK_SCALE) if method == PEAK else level()
    return min(10 ** ((target_level - current) / 20), MAX_PEAK / peak)


def data_span(handle) -> tuple[int, int]:
    """Where the sample data of the WAV file open in `handle` starts, and its length in bytes."""
    handle.seek(12)
    while True:
        head = handle.read(8)
        if len(head) < 8:
            raise ValueError("the WAV file has no audio data")
        size = int.from_bytes(head[4:], "little")
        if head[:4] == b"data":
            return handle.tell(), size
        handle.seek(size + (size & 1), 1)


def apply_gain(fd: int, start: int, end: int, gain: float, width: int = 2) -> None:
    """Multiplies the samples of `width` bytes between byte offsets `start` and `end` of the open file by
    `gain` where they lie (as audioop.mul does), a block at a time: the recording is never in memory whole."""
    block = memoryview(bytearray(GAIN_BLOCK_BYTES - GAIN_BLOCK_BYTES % width))
    offset = start
    while offset < end:
        read = os.preadv(fd, [block[:min(len(block), end - offset)]], offset)
        read -= read % width
        if read <= 0:
            break
        os.pwrite(fd, audioop.mul(block[:read], width, gain), offset)
        offset += read
