"""EBU R128 integrated loudness in this process, with libebur128 (Debian's libebur128-1) through ctypes,
and the gain that brings a recording to a level.

Samples are fed as they come, so speech is measured in the same pass that
writes it (on the thread that writes it: the library runs without the
interpreter lock), with no second reading of the file and no measuring
process; the gain is then applied where the samples lie in the file. The
espeak-ng worker imports this file on its own (it runs outside the package),
so it uses only the standard library.
"""

from __future__ import annotations

import array
import ctypes
import math
import os
from typing import Callable, NamedTuple

try:
    from .. import samples
except ImportError:  # loaded beside espeak_worker.py, outside the package, whose folder the worker puts on its path
    import samples

LIBRARY = "libebur128.so.1"
MODE_MOMENTARY = 1 << 0  # K-weighting, and the mean square of the last 400 ms at most
MODE_SAMPLE_PEAK = (1 << 4) | MODE_MOMENTARY
FULL_SCALE = 32768  # libebur128 reads a 16-bit sample as sample / 32768
SEGMENT_MS = 100  # a gating block is four segments: 400 ms, each overlapping the next by 75 %
SILENT_BELOW = -70.0  # the absolute gate (LUFS): nothing louder was heard
RELATIVE_GATE = -10.0  # LU below the loudness of the blocks above the absolute gate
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
        lib.ebur128_add_frames_short.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
        lib.ebur128_loudness_window.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_double)]
        lib.ebur128_sample_peak.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_double)]
        _library = lib
    return _library


def available() -> bool:
    return _load() is not None


def _loudness(energy: float) -> float:
    """LUFS of a mean square of K-weighted samples (BS.1770)."""
    return 10 * math.log10(energy) - 0.691 if energy > 0 else -math.inf


def _energy(loudness: float) -> float:
    return 10 ** ((loudness + 0.691) / 10)


class LoudnessMeter:
    """Integrated loudness (EBU R128: gated 400 ms blocks) and sample peak of 16-bit interleaved samples added
    in order; needs `available()`. The library K-weights the samples and answers the mean square of each
    100 ms segment once; the blocks are made of four segments and gated here, so no sample is summed four
    times over (as the library's own integrated mode does)."""

    def __init__(self, rate: int, channels: int = 1) -> None:
        lib = _load()
        if lib is None:
            raise OSError(f"{LIBRARY} is not installed")
        self._lib = lib
        self._channels = channels
        self._state = ctypes.c_void_p(lib.ebur128_init(channels, rate, MODE_SAMPLE_PEAK))
        if not self._state.value:
            raise OSError("libebur128 could not start a measurement")
        self._frame_bytes = 2 * channels
        self._segment_bytes = rate * SEGMENT_MS // 1000 * self._frame_bytes
        self._segment_left = self._segment_bytes  # still to come in the segment being added
        self._segments = array.array("d")  # the loudness of each whole segment so far (LUFS)
        self._window = ctypes.c_double()
        self._window_out = ctypes.byref(self._window)

    def add_bytes(self, frames: bytes) -> None:
        """Adds whole frames (a bytes object: the library reads it where it lies)."""
        add, window, state = self._lib.ebur128_add_frames_short, self._lib.ebur128_loudness_window, self._state
        level, out, segments, frame_bytes = self._window, self._window_out, self._segments, self._frame_bytes
        address = ctypes.cast(ctypes.c_char_p(frames), ctypes.c_void_p).value  # `frames` itself, not a copy
        position, end, left = 0, len(frames) - len(frames) % frame_bytes, self._segment_left
        while end - position >= left:  # the segment being added ends in these frames
            if add(state, address + position, left // frame_bytes) or window(state, SEGMENT_MS, out):
                raise OSError("libebur128 could not measure the samples")
            segments.append(level.value)
            position, left = position + left, self._segment_bytes
        if position < end and add(state, address + position, (end - position) // frame_bytes):
            raise OSError("libebur128 could not measure the samples")
        self._segment_left = left - (end - position)

    def measured(self) -> Measured:
        return Measured(self.integrated(), self.peak())

    def integrated(self) -> float | None:
        """LUFS; None for audio with nothing above the absolute gate."""
        segments = [_energy(level) for level in self._segments]  # their mean squares
        blocks = [(segments[n] + segments[n + 1] + segments[n + 2] + segments[n + 3]) / 4
                  for n in range(len(segments) - 3)]
        heard = [block for block in blocks if block >= _energy(SILENT_BELOW)]
        if not heard:
            return None
        relative = sum(heard) / len(heard) * 10 ** (RELATIVE_GATE / 10)
        gated = [block for block in heard if block >= relative]
        level = _loudness(sum(gated) / len(gated))
        return level if level > SILENT_BELOW else None

    def peak(self) -> int:
        """The highest sample magnitude, 0 to 32768 (as `samples.peak` counts it)."""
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
    `gain` where they lie (as `samples.multiply` does), a block at a time: the recording is never in memory whole."""
    block = memoryview(bytearray(GAIN_BLOCK_BYTES - GAIN_BLOCK_BYTES % width))
    offset = start
    while offset < end:
        read = os.preadv(fd, [block[:min(len(block), end - offset)]], offset)
        read -= read % width
        if read <= 0:
            break
        os.pwrite(fd, samples.multiply(block[:read], width, gain), offset)
        offset += read
