"""Loudness normalisation and silence shortening, measured from outside with ffmpeg's own EBU R128 meter."""

from __future__ import annotations

import math
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave
from pathlib import Path
from unittest import mock

from .harness import EngineTestCase, backend_module

FFMPEG = shutil.which("ffmpeg")
RATE = 22050


def ffmpeg_loudness(path: Path) -> float:
    """Integrated loudness in LUFS as ffmpeg's ebur128 filter reports it."""
    result = subprocess.run([FFMPEG, "-hide_banner", "-nostats", "-i", str(path), "-af", "ebur128=framelog=verbose",
                             "-f", "null", "-"], capture_output=True, check=True)
    return float(re.findall(rb"I:\s*(-?\d+(?:\.\d+)?)\s*LUFS", result.stderr)[-1])


def peak_dbfs(path: Path) -> float:
    with wave.open(str(path)) as clip:
        frames = clip.readframes(clip.getnframes())
    peak = max(abs(value) for (value,) in struct.iter_unpack("<h", frames))
    return 20 * math.log10(peak / 32767) if peak else -math.inf


def write_tone(path: Path, parts: list[tuple[float, float]]) -> None:
    """A mono 16-bit WAV of 440 Hz stretches: (seconds, amplitude 0..1), amplitude 0 being silence."""
    samples = []
    for seconds, amplitude in parts:
        samples += [round(amplitude * 32767 * math.sin(2 * math.pi * 440 * n / RATE)) for n in range(round(seconds * RATE))]
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(struct.pack(f"<{len(samples)}h", *samples))


@unittest.skipUnless(FFMPEG, "needs ffmpeg")
class FinishTest(unittest.TestCase):
    def setUp(self) -> None:
        self.finish = backend_module("quenari_backend.speech.finish")
        self.folder = Path(tempfile.mkdtemp(prefix="quenari-finish-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def test_loudness_reaches_the_target_without_clipping(self) -> None:
        Finishing = self.finish.Finishing
        cases = [
            # (tone, finishing, LUFS expected or None, peak dBFS expected or None)
            ([(2.0, 0.1), (1.0, 0.0), (2.0, 0.1)], Finishing(normalize=True), -24.0, None),
            ([(2.0, 0.5)], Finishing(normalize=True, target_level=-30.0), -30.0, None),
            ([(2.0, 0.05)], Finishing(normalize=True, method="peakNormalization", target_level=-3.0), None, -3.0),
            # -3 LUFS would need a peak above full scale: the gain stops short of clipping.
            ([(2.0, 0.1)], Finishing(normalize=True, target_level=-3.0), None, 20 * math.log10(0.98)),
        ]
        for index, (parts, finishing, lufs, peak) in enumerate(cases):
            with self.subTest(parts=parts, finishing=finishing):
                path = self.folder / f"clip{index}.wav"
                write_tone(path, parts)
                seconds = self.finish.finish(path, finishing, FFMPEG)
                self.assertAlmostEqual(seconds, sum(length for length, _ in parts), places=3)
                if lufs is not None:
                    self.assertAlmostEqual(ffmpeg_loudness(path), lufs, delta=0.15)
                if peak is not None:
                    self.assertAlmostEqual(peak_dbfs(path), peak, delta=0.05)

    def test_a_measured_file_gets_the_same_gain_where_it_lies(self) -> None:
        """Speech measured while it was written is normalised in place: the same samples as reading it whole,
        also behind other chunks before the samples (one of odd length, padded), and changed a block at a time
        (blocks that do not divide the samples)."""
        loudness = backend_module("quenari_backend.speech.loudness")
        Finishing = self.finish.Finishing
        for method, extra_chunk, block in (("ebuR128", b"", self.finish.IN_PLACE_FRAMES),
                                           ("peakNormalization", b"", self.finish.IN_PLACE_FRAMES),
                                           ("ebuR128", b"LIST\x03\x00\x00\x00abc\x00", 4099),
                                           ("peakNormalization", b"LIST\x03\x00\x00\x00abc\x00", 4099)):
            with mock.patch.object(self.finish, "IN_PLACE_FRAMES", block):
                with self.subTest(method=method, extra_chunk=extra_chunk, block=block):
                    whole, in_place = self.folder / "whole.wav", self.folder / "in-place.wav"
                    write_tone(whole, [(1.5, 0.1), (0.5, 0.0), (1.0, 0.3)])
                    raw = whole.read_bytes()
                    riff = (len(raw) + len(extra_chunk) - 8).to_bytes(4, "little")
                    whole.write_bytes(raw[:4] + riff + raw[8:36] + extra_chunk + raw[36:])
                    in_place.write_bytes(whole.read_bytes())
                    with wave.open(str(whole)) as clip:
                        frames = clip.readframes(clip.getnframes())
                    meter = loudness.LoudnessMeter(RATE)
                    meter.add_bytes(frames)
                    measured = loudness.Measured(meter.integrated(), max(abs(v) for (v,) in struct.iter_unpack("<h", frames)))
                    finishing = Finishing(normalize=True, method=method, target_level=-20.0)
                    self.assertAlmostEqual(self.finish.finish(in_place, finishing, FFMPEG, measured), 3.0, places=3)
                    self.finish.finish(whole, finishing, FFMPEG)
                    with wave.open(str(whole)) as a, wave.open(str(in_place)) as b:
                        changed = b.readframes(b.getnframes())
                        self.assertEqual(a.readframes(a.getnframes()), changed)
                    self.assertNotEqual(changed, frames)
                    self.assertEqual(in_place.stat().st_size, len(raw) + len(extra_chunk))

    def test_measuring_while_writing_gives_what_measuring_the_whole_gives(self) -> None:
        """Chunks of any size, handed to the measuring thread as they are written, measure as the whole does."""
        loudness = backend_module("quenari_backend.speech.loudness")
        path = self.folder / "speech-like.wav"
        write_tone(path, [(2.0, 0.1), (1.0, 0.0), (4.0, 0.4), (0.5, 0.02)])
        with wave.open(str(path)) as clip:
            frames = clip.readframes(clip.getnframes())
        whole = (loudness.measure(frames, RATE), max(abs(v) for (v,) in struct.iter_unpack("<h", frames)))
        for chunk in (882, 4410 * 2 + 6, len(frames)):
            with self.subTest(chunk=chunk):
                thread = loudness.MeasuringThread(RATE)
                for start in range(0, len(frames), chunk):
                    thread.add_bytes(frames[start:start + chunk])
                self.assertEqual(thread.result(), whole)

    def test_silence_is_left_as_it_is(self) -> None:
        path = self.folder / "silence.wav"
        write_tone(path, [(1.0, 0.0)])
        before = path.read_bytes()
        self.finish.finish(path, self.finish.Finishing(normalize=True), FFMPEG)
        self.assertEqual(path.read_bytes(), before)

    def test_long_silences_are_shortened_before_the_loudness_is_measured(self) -> None:
        path = self.folder / "pauses.wav"
        write_tone(path, [(1.0, 0.1), (3.0, 0.0), (1.0, 0.1)])
        seconds = self.finish.finish(path, self.finish.Finishing(remove_silence=True, normalize=True), FFMPEG)
        self.assertAlmostEqual(seconds, 2.5, delta=0.02)
        self.assertAlmostEqual(ffmpeg_loudness(path), -24.0, delta=0.15)


@unittest.skipUnless(FFMPEG, "needs ffmpeg")
class NormalisedSpeechTest(EngineTestCase):
    """Speech with loudness normalisation, as the speech page asks for it by default."""

    models = ("kokoro",)

    def clip(self, **request) -> Path:
        return Path(self.engine.speak(engine="kokoro", voice="af_heart", **request)["output_path"])

    def test_normalised_speech_measures_at_the_target_level(self) -> None:
        text = "The quick brown fox jumps over the lazy dog. <1s> It was not amused, and said so twice."
        cases = [
            ({}, -24.0),
            ({"target_level": -30.0}, -30.0),
            ({"remove_silence": True, "silence_length": 0.3}, -24.0),
        ]
        for extra, lufs in cases:
            with self.subTest(**extra):
                self.assertAlmostEqual(ffmpeg_loudness(self.clip(text=text, normalize_loudness=True, **extra)), lufs,
                                       delta=0.2)
        plain = self.clip(text=text)
        self.assertGreater(abs(ffmpeg_loudness(plain) + 24.0), 1.0, "the fixture must need a gain")


if __name__ == "__main__":
    unittest.main()
