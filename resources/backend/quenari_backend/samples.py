"""Sample operations on fragments of raw PCM: levels, gain, mixing, resampling, correlation.

Every module of the engine that works on samples does it through here. A
fragment is bytes-like, native byte order, signed samples of `width` bytes
(1 or 2), mono unless said otherwise. The answers are those of the standard
library's old `audioop` module, sample for sample: where that module still
imports (Python up to 3.12) its C code does the work; elsewhere (3.13 removed
it) the same arithmetic runs on `array`s, with the costly steps done by
slicing, `bytes.translate`, `map` over C functions and `math.sumprod` rather
than by a Python loop per sample.
"""

from __future__ import annotations

import math
import operator
import sys
import warnings
from array import array
from itertools import accumulate, repeat

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    try:
        import audioop as _audioop
    except ImportError:  # Python 3.13 and later
        _audioop = None

_TYPECODES = {1: "b", 2: "h"}
_BOUNDS = {1: (-0x80, 0x7F), 2: (-0x8000, 0x7FFF)}
# Byte value -> 1 where it is the high byte of a negative sample.
_NEGATIVE = bytes(int(value >= 0x80) for value in range(256))
# Fragments with more samples than this are scaled through a table of every sample value.
_TABLE_SAMPLES = 65536


class PcmError(ValueError):
    """A fragment or a width the operation cannot take."""


def _samples(fragment, width: int) -> array:
    code = _TYPECODES.get(width)
    if code is None:
        raise PcmError(f"sample width {width} is not supported (1 or 2 bytes)")
    if len(fragment) % width:
        raise PcmError("not a whole number of samples")
    samples = array(code)
    samples.frombytes(fragment)
    return samples


_SUMPROD = hasattr(math, "sumprod")  # Python 3.12 and later: exact for integers, at C speed


def _sum_of_products(first, second) -> int:
    return math.sumprod(first, second) if _SUMPROD else sum(map(operator.mul, first, second))


def _silent(fragment) -> bool:
    data = bytes(fragment)
    return not any(data[:256]) and data.count(0) == len(data)


def _high_bytes(fragment, width: int) -> bytes:
    """The byte of each sample that holds its sign."""
    data = bytes(fragment)
    if width == 1:
        return data
    return data[1::2] if sys.byteorder == "little" else data[0::2]


_OFFSET = 0x8000  # added to 16-bit samples so that none is negative


def _window_products(base: array, samples: array) -> list[int]:
    """For every lag at which `base` fits within `samples`: the sum of the products of the two, both with
    _OFFSET added to every sample. All at once, as one multiplication of two large integers holding one
    sample per 64 bits (each sum stays below 2**42, so no sum reaches into the next)."""
    def packed(values) -> int:
        return int.from_bytes(array("Q", map(operator.add, values, repeat(_OFFSET))).tobytes(), "little")

    product = packed(base[::-1]) * packed(samples)
    fields = array("Q")
    fields.frombytes(product.to_bytes(8 * (len(base) + len(samples)), "little"))
    return fields[len(base) - 1:len(samples)].tolist()


class PureSamples:
    """The operations in plain Python on `array`s."""

    @staticmethod
    def rms(fragment, width: int) -> int:
        samples = _samples(fragment, width)
        if not samples:
            return 0
        return int(math.sqrt(_sum_of_products(samples, samples) / len(samples)))

    @staticmethod
    def peak(fragment, width: int) -> int:
        samples = _samples(fragment, width)
        return max(max(samples), -min(samples)) if samples else 0

    @staticmethod
    def multiply(fragment, width: int, factor: float) -> bytes:
        samples = _samples(fragment, width)
        low, high = _BOUNDS[width]

        def scaled(value: int) -> int:
            product = value * factor
            if product > high:
                return high
            if product < low + 1.0:
                return low
            return math.floor(product)

        if len(samples) <= _TABLE_SAMPLES:
            return array(samples.typecode, map(scaled, samples)).tobytes()
        # Every sample value's result, looked up by the sample read as unsigned.
        table = [scaled(value) for value in range(0, high + 1)] + [scaled(value) for value in range(low, 0)]
        unsigned = array(samples.typecode.upper())
        unsigned.frombytes(fragment)
        return array(samples.typecode, map(table.__getitem__, unsigned)).tobytes()

    @staticmethod
    def add(first, second, width: int) -> bytes:
        if len(first) != len(second):
            raise PcmError("fragments of different lengths")
        # Lines mixed onto a silent track are the usual case: nothing to add.
        for silent, other in ((first, second), (second, first)):
            if _silent(silent):
                return _samples(other, width).tobytes()
        a, b = _samples(first, width), _samples(second, width)
        try:  # no list of sums: each is dropped as soon as the array holds it
            return array(a.typecode, map(operator.add, a, b)).tobytes()
        except OverflowError:
            low, high = _BOUNDS[width]
            return array(a.typecode, map(min, map(max, map(operator.add, a, b), repeat(low)), repeat(high))).tobytes()

    @staticmethod
    def resample(fragment, width: int, in_rate: int, out_rate: int) -> bytes:
        """Linear interpolation between neighbouring samples, as audioop.ratecv from a fresh state."""
        samples = _samples(fragment, width)
        if in_rate <= 0 or out_rate <= 0:
            raise PcmError("sampling rates must be positive")
        common = math.gcd(in_rate, out_rate)
        step, out_step = in_rate // common, out_rate // common
        count = len(samples)
        if count == 0:
            return b""
        outputs = (count - 1) * out_step // step + 1
        out = array(samples.typecode, bytes(outputs * width))
        # Output j lies between input c - 1 and input c, c = ceil(j * step / out_step), at distance d from c;
        # outputs out_step apart share d and are `step` inputs apart, so each phase is worked as one slice.
        for phase in range(min(out_step, outputs)):
            current = -(-phase * step // out_step)
            d = current * out_step - phase * step
            last = phase + (outputs - 1 - phase) // out_step * out_step
            stop = current + (last - phase) // out_step * step + 1
            following = samples[current:stop:step]
            if d == 0:
                out[phase::out_step] = following
                continue
            previous = samples[current - 1:stop - 1:step]
            mixed = map(operator.add, map(operator.mul, previous, repeat(d)),
                        map(operator.mul, following, repeat(out_step - d)))
            out[phase::out_step] = array(samples.typecode, map(operator.floordiv, mixed, repeat(out_step)))
        return out.tobytes()

    @staticmethod
    def find_factor(fragment, reference) -> float:
        """The factor that, applied to 16-bit `reference`, best matches `fragment` (least squares)."""
        a, b = _samples(fragment, 2), _samples(reference, 2)
        if len(a) != len(b):
            raise PcmError("fragments of different lengths")
        return float(_sum_of_products(a, b)) / float(_sum_of_products(b, b))

    @staticmethod
    def correlations(frame, length: int, lags) -> list[tuple[int, float]]:
        samples = _samples(frame, 2)
        lags = list(lags)
        shown = 0  # the lags the frame holds a whole window for, in their order
        while shown < len(lags) and lags[shown] + length <= len(samples):
            shown += 1
        lags = lags[:shown]
        base = samples[:length]
        energy = int(math.sqrt(_sum_of_products(base, base) / length)) if len(base) == length else 0
        # Sums from the start of the samples and of their squares, so each window's sum is one difference.
        sums = list(accumulate(samples, initial=0))
        squares = list(accumulate(map(operator.mul, samples, samples), initial=0))
        products = _window_products(base, samples) if lags and energy else []
        found = []
        for lag in lags:
            power = squares[lag + length] - squares[lag]
            other = int(math.sqrt(power / length))
            value = 0.0
            if other and energy:
                product = products[lag] - _OFFSET * (sums[lag + length] - sums[lag] + sums[length]) \
                    - length * _OFFSET * _OFFSET
                value = float(product) / float(power) * other / energy
            found.append((lag, value))
        return found

    @staticmethod
    def zero_crossings(fragment, width: int) -> int:
        """How often the sign changes (a fragment of one sample has none, an empty one -1)."""
        _samples(fragment, width)  # checks the width and length
        signs = _high_bytes(fragment, width).translate(_NEGATIVE)
        if not signs:
            return -1
        changes = int.from_bytes(signs[1:], "little") ^ int.from_bytes(signs[:-1], "little")
        return changes.bit_count()


class AudioopSamples:
    """The same operations by audioop's C code."""

    def __init__(self, module) -> None:
        self._audioop = module

    def rms(self, fragment, width: int) -> int:
        return self._audioop.rms(fragment, width)

    def peak(self, fragment, width: int) -> int:
        return self._audioop.max(fragment, width)

    def multiply(self, fragment, width: int, factor: float) -> bytes:
        return self._audioop.mul(fragment, width, factor)

    def add(self, first, second, width: int) -> bytes:
        return self._audioop.add(first, second, width)

    def resample(self, fragment, width: int, in_rate: int, out_rate: int) -> bytes:
        return self._audioop.ratecv(fragment, width, 1, in_rate, out_rate, None)[0]

    def find_factor(self, fragment, reference) -> float:
        return self._audioop.findfactor(fragment, reference)

    def correlations(self, frame, length: int, lags) -> list[tuple[int, float]]:
        base = frame[:length * 2]
        energy = self._audioop.rms(base, 2) if len(base) == length * 2 else 0
        found = []
        for lag in lags:
            shifted = frame[lag * 2:(lag + length) * 2]
            if len(shifted) < length * 2:
                break
            other = self._audioop.rms(shifted, 2)
            found.append((lag, self._audioop.findfactor(base, shifted) * other / energy if other and energy else 0.0))
        return found

    def zero_crossings(self, fragment, width: int) -> int:
        return self._audioop.cross(fragment, width)


SAMPLES = AudioopSamples(_audioop) if _audioop is not None else PureSamples()
NATIVE = _audioop is not None

rms = SAMPLES.rms  # root mean square of the samples, truncated
peak = SAMPLES.peak  # the largest magnitude (32768 for a 16-bit -32768)
multiply = SAMPLES.multiply  # every sample times a factor, rounded down and held within the width
add = SAMPLES.add  # two fragments of one length added sample by sample, held within the width
resample = SAMPLES.resample  # mono from one sampling rate to another
find_factor = SAMPLES.find_factor
# How like the frame's first `length` 16-bit samples the `length` samples from each lag on are: (lag, similarity)
# for each lag the frame holds, the similarity being find_factor times the RMS of the lagged window over that of
# the first (0.0 where either is silent).
correlations = SAMPLES.correlations
zero_crossings = SAMPLES.zero_crossings
