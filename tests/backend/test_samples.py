"""Sample operations: the plain-Python ones answer what audioop's C code answers, sample for sample.

The engine uses audioop where the interpreter still has it and the plain ones where it does not (Python 3.13
removed it); a difference would make the same request sound or transcribe differently on another machine.
"""

from __future__ import annotations

import math
import random
import sys
import unittest
from array import array

from .harness import backend_module

samples = backend_module("quenari_backend.samples")
PURE = samples.PureSamples()


def fragment(values, width: int = 2) -> bytes:
    return array({1: "b", 2: "h"}[width], values).tobytes()


def voice_like(count: int, seed: int, amplitude: int = 12000, width: int = 2) -> bytes:
    """A few tones with noise, reaching the extremes of the width now and then."""
    rng = random.Random(seed)
    low, high = (-128, 127) if width == 1 else (-32768, 32767)
    scale = amplitude if width == 2 else amplitude >> 8
    values = []
    for n in range(count):
        value = scale * (math.sin(n / 7.3) + 0.4 * math.sin(n / 2.1)) + rng.randint(-scale // 20, scale // 20)
        if rng.random() < 0.002:
            value = rng.choice((low, high))
        values.append(max(low, min(high, int(value))))
    return fragment(values, width)


EXTREMES = fragment([-32768, 32767, 0, -1, 1, -32767, 32766, -2])
FRAGMENTS = {
    "empty": b"",
    "one sample": fragment([-12345]),
    "extremes": EXTREMES,
    "silence": bytes(2000),
    "voice": voice_like(5000, 1),
    "long voice": voice_like(70000, 2),  # more samples than the table that scales long fragments kicks in at
}
EIGHT_BIT = {
    "empty": b"",
    "extremes": fragment([-128, 127, 0, -1, 1, -127], 1),
    "voice": voice_like(3000, 3, width=1),
}


@unittest.skipIf(samples._audioop is None, "this interpreter has no audioop to compare with")
class SameAnswersAsAudioopTest(unittest.TestCase):
    native = samples.AudioopSamples(samples._audioop) if samples._audioop else None

    def same(self, operation: str, *args) -> None:
        expected = getattr(self.native, operation)(*args)
        found = getattr(PURE, operation)(*args)
        self.assertEqual(type(found), type(expected))
        if found != expected:
            if isinstance(expected, bytes):
                first = next((i for i, (x, y) in enumerate(zip(expected, found)) if x != y), None)
                self.fail(f"{operation}: {len(found)} bytes where audioop answers {len(expected)}; "
                          f"first different byte: {first}")
            self.fail(f"{operation}: {found!r} where audioop answers {expected!r}")

    def test_levels_and_crossings(self) -> None:
        for width, table in ((2, FRAGMENTS), (1, EIGHT_BIT)):
            for name, frames in table.items():
                with self.subTest(width=width, fragment=name):
                    self.same("rms", frames, width)
                    self.same("peak", frames, width)
                    self.same("zero_crossings", frames, width)

    def test_gain(self) -> None:
        factors = (0.0, 0.3, 0.5, 1.0, 1.7, 3.0, -1.0, -0.75, 10 ** (6.5 / 20))  # 3.0 and -1.0 pass the extremes
        for width, table in ((2, FRAGMENTS), (1, EIGHT_BIT)):
            for name, frames in table.items():
                for factor in factors:
                    with self.subTest(width=width, fragment=name, factor=factor):
                        self.same("multiply", frames, width, factor)
        # A memoryview of part of a buffer, as the gain applied to a file block by block hands over.
        block = memoryview(bytearray(FRAGMENTS["long voice"]))
        self.same("multiply", block[:70000], 2, 0.8)

    def test_mixing_clips_where_the_sum_passes_the_width(self) -> None:
        loud = voice_like(4000, 4, amplitude=30000)
        cases = [(FRAGMENTS["voice"], voice_like(5000, 5), 2), (loud, voice_like(4000, 6, amplitude=30000), 2),
                 (EXTREMES, EXTREMES, 2), (b"", b"", 2), (EIGHT_BIT["voice"], voice_like(3000, 7, width=1), 1),
                 (bytes(len(loud)), loud, 2), (loud, bytes(len(loud)), 2)]  # a line onto a silent track
        for index, (first, second, width) in enumerate(cases):
            with self.subTest(case=index):
                self.same("add", first, second, width)

    def test_resampling(self) -> None:
        rates = [(16000, 8000), (24000, 8000), (22050, 16000), (24000, 16000), (44100, 16000), (48000, 16000),
                 (8000, 16000), (16000, 22050), (22050, 24000), (16000, 16000), (11025, 44100)]
        for in_rate, out_rate in rates:
            for name in ("empty", "one sample", "extremes", "voice"):
                with self.subTest(rates=(in_rate, out_rate), fragment=name):
                    self.same("resample", FRAGMENTS[name], 2, in_rate, out_rate)
        for length in range(1, 12):  # every short length against an uneven ratio
            with self.subTest(length=length):
                self.same("resample", FRAGMENTS["voice"][:2 * length], 2, 22050, 16000)
        with self.subTest(width=1):
            self.same("resample", EIGHT_BIT["voice"], 1, 22050, 16000)

    def test_correlation(self) -> None:
        voice = FRAGMENTS["voice"]
        self.same("find_factor", voice[:640], voice[80:720])
        self.same("find_factor", EXTREMES, EXTREMES)
        lags = range(20, 161)
        for name, frame in (("voiced", voice[:960]), ("short", voice[:800]), ("quiet tail", voice[:700] + bytes(260)),
                            ("silence", bytes(960)), ("extremes", (EXTREMES * 60)[:960])):
            with self.subTest(frame=name):
                self.same("correlations", frame, 320, lags)


class WithoutAudioopTest(unittest.TestCase):
    """What the plain operations answer on their own (so a fault shared with audioop's reading shows too)."""

    def test_known_answers(self) -> None:
        self.assertEqual(PURE.rms(fragment([3, -4, 3, -4]), 2), 3)  # sqrt(12.5), truncated
        self.assertEqual(PURE.peak(fragment([5, -32768, 7]), 2), 32768)
        self.assertEqual(PURE.multiply(fragment([100, -100, 30000, -30000]), 2, 1.5),
                         fragment([150, -150, 32767, -32768]))
        self.assertEqual(PURE.multiply(fragment([3, -3]), 2, 0.5), fragment([1, -2]))  # rounded down
        self.assertEqual(PURE.add(fragment([30000, -30000, 5]), fragment([30000, -30000, -6]), 2),
                         fragment([32767, -32768, -1]))
        self.assertEqual(PURE.resample(fragment([0, 10, 20, 30, 40]), 2, 2, 1), fragment([0, 20, 40]))
        self.assertEqual(PURE.resample(fragment([0, 10, 20]), 2, 1, 2), fragment([0, 5, 10, 15, 20]))
        self.assertEqual(PURE.zero_crossings(fragment([1, -1, -1, 2, 0, -3]), 2), 3)
        self.assertEqual(PURE.zero_crossings(b"", 2), -1)
        self.assertAlmostEqual(PURE.find_factor(fragment([2, 4, 6]), fragment([1, 2, 3])), 2.0)

    def test_refuses_what_it_cannot_read(self) -> None:
        for call in (lambda: PURE.rms(b"\x00\x00\x00", 2), lambda: PURE.rms(b"\x00" * 6, 3),
                     lambda: PURE.add(bytes(4), bytes(6), 2), lambda: PURE.resample(bytes(4), 2, 0, 8000)):
            with self.assertRaises(samples.PcmError):
                call()


if __name__ == "__main__":
    unittest.main()
