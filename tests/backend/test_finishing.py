"""Loudness normalisation and silence shortening, measured from outside with ffmpeg's own EBU R128 meter."""

from __future__ import annotations

import ctypes
import math
import re
import shutil
import struct
import subprocess
import tempfile
import threading
import unittest
import wave
from pathlib import Path
from unittest import mock

from .harness import EngineTestCase, backend_module, wait_for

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

    def test_speech_measured_as_written_gets_the_gain_finishing_gives_it(self) -> None:
        """The espeak-ng worker normalises what it measured while writing it in place: the same samples as
        finishing the file whole, also behind other chunks before the samples (one of odd length, padded),
        changed a block at a time (blocks that do not divide the samples) and in parts by copies of the worker
        (parts that do not divide the blocks)."""
        worker = backend_module("quenari_backend.speech.espeak_worker")
        meter_module = worker.loudness  # the worker's own import of loudness.py
        Finishing = self.finish.Finishing
        for method, extra_chunk, block, part in (
                ("ebuR128", b"", meter_module.GAIN_BLOCK_BYTES, worker.GAIN_PART_BYTES),
                ("peakNormalization", b"", meter_module.GAIN_BLOCK_BYTES, worker.GAIN_PART_BYTES),
                ("ebuR128", b"LIST\x03\x00\x00\x00abc\x00", 4099 * 2, 60_000),
                ("peakNormalization", b"LIST\x03\x00\x00\x00abc\x00", 4099 * 2, 60_000)):
            with mock.patch.object(meter_module, "GAIN_BLOCK_BYTES", block), \
                    mock.patch.object(worker, "GAIN_PART_BYTES", part):
                with self.subTest(method=method, extra_chunk=extra_chunk, block=block, part=part):
                    whole, in_place = self.folder / "whole.wav", self.folder / "in-place.wav"
                    # 66,151 samples: two parts of 60,000 bytes or more, the first a sample short of half.
                    write_tone(whole, [(1.5 + 1 / RATE, 0.1), (0.5, 0.0), (1.0, 0.3)])
                    raw = whole.read_bytes()
                    riff = (len(raw) + len(extra_chunk) - 8).to_bytes(4, "little")
                    whole.write_bytes(raw[:4] + riff + raw[8:36] + extra_chunk + raw[36:])
                    in_place.write_bytes(whole.read_bytes())
                    with wave.open(str(whole)) as clip:
                        frames = clip.readframes(clip.getnframes())
                    with meter_module.LoudnessMeter(RATE) as meter:
                        meter.add_bytes(frames)
                        measured = meter.measured()
                    self.assertTrue(worker.normalise(str(in_place), measured, method, -20.0))
                    self.finish.finish(whole, Finishing(normalize=True, method=method, target_level=-20.0), FFMPEG)
                    with wave.open(str(whole)) as a, wave.open(str(in_place)) as b:
                        changed = b.readframes(b.getnframes())
                        self.assertEqual(a.readframes(a.getnframes()), changed)
                    self.assertNotEqual(changed, frames)
                    self.assertEqual(in_place.stat().st_size, len(raw) + len(extra_chunk))

    def test_the_worker_leaves_speech_it_could_not_measure_to_finishing(self) -> None:
        """Nothing above the absolute gate: no integrated loudness, so the file stays as spoken (finishing then
        measures it its own way); a silent file needs no gain and counts as normalised."""
        worker = backend_module("quenari_backend.speech.espeak_worker")
        Measured = worker.loudness.Measured
        path = self.folder / "quiet.wav"
        for measured, method, normalised in ((Measured(None, 3), "ebuR128", False),
                                             (Measured(None, 0), "peakNormalization", True),
                                             (Measured(None, 0), "ebuR128", False)):
            with self.subTest(measured=measured, method=method):
                write_tone(path, [(0.5, 0.0001)])
                before = path.read_bytes()
                self.assertEqual(worker.normalise(str(path), measured, method, -24.0), normalised)
                self.assertEqual(path.read_bytes(), before)

    def test_speech_written_on_its_own_thread_is_the_whole_and_measures_as_the_whole(self) -> None:
        """Chunks of any size land in the file in order and measure as the whole does, written as they are
        spoken (the first batch by the speaking thread, the rest by the writing thread); a write that fails on
        either thread is answered, not lost."""
        worker = backend_module("quenari_backend.speech.espeak_worker")
        loudness = worker.loudness
        path, written = self.folder / "speech-like.wav", self.folder / "written.wav"
        write_tone(path, [(2.0, 0.1), (1.0, 0.0), (4.0, 0.4), (0.5, 0.02)])
        with wave.open(str(path)) as clip:
            frames = clip.readframes(clip.getnframes())
        whole = (loudness.measure(frames, RATE), max(abs(v) for (v,) in struct.iter_unpack("<h", frames)))
        for chunk, batch in ((882, 30_000), (4410 * 2 + 6, 30_000), (len(frames), 30_000), (882, len(frames) + 1)):
            with self.subTest(chunk=chunk, batch=batch), mock.patch.object(worker, "BATCH_BYTES", batch), \
                    loudness.LoudnessMeter(RATE) as meter:
                with wave.open(str(written), "wb") as out:
                    out.setnchannels(1)
                    out.setsampwidth(2)
                    out.setframerate(RATE)
                    writer = worker.SpeechWriter(out, meter)
                    for start in range(0, len(frames), chunk):
                        writer.add(frames[start:start + chunk])
                    self.assertIsNone(writer.finish())
                with wave.open(str(written)) as clip:
                    self.assertEqual(clip.readframes(clip.getnframes()), frames)
                self.assertEqual(meter.measured(), whole)

        class FillingDisk:
            def __init__(self) -> None:
                self.room = 40_000

            def writeframesraw(self, frames: bytes) -> None:
                self.room -= len(frames)
                if self.room < 0:
                    raise OSError(28, "No space left on device")

        for batch in (30_000, len(frames) + 1):  # full on the writing thread; on the speaking thread
            with self.subTest(batch=batch), mock.patch.object(worker, "BATCH_BYTES", batch):
                writer = worker.SpeechWriter(FillingDisk(), None)
                for start in range(0, len(frames), 8820):
                    writer.add(frames[start:start + 8820])
                failure = writer.finish()
                self.assertIsInstance(failure, OSError)
                self.assertIs(writer.failure, failure)

    def test_speaking_waits_for_a_disk_that_falls_behind(self) -> None:
        """Speech held for writing is bounded: with the disk stuck after the first batch (which the speaking
        thread writes itself), speaking stops once BATCHES_AHEAD batches wait besides the one being written,
        and everything lands in order once the disk moves again."""
        worker = backend_module("quenari_backend.speech.espeak_worker")
        moving, written = threading.Event(), []

        class StuckDisk:
            def writeframesraw(self, frames: bytes) -> None:
                if written:
                    moving.wait()
                written.append(frames)

        chunks = [bytes([n]) * 10 for n in range(worker.BATCHES_AHEAD + 6)]
        with mock.patch.object(worker, "BATCH_BYTES", 10):
            writer = worker.SpeechWriter(StuckDisk(), None)
            added = []
            speaking = threading.Thread(target=lambda: [added.append(writer.add(chunk)) for chunk in chunks])
            speaking.start()
            wait_for(lambda: len(added) == worker.BATCHES_AHEAD + 2 and writer._batches.full(), timeout=None,
                     interval=0.01, what="speaking to reach the bound")
            self.assertTrue(speaking.is_alive())
            self.assertEqual(len(added), worker.BATCHES_AHEAD + 2)
            moving.set()
            speaking.join()
            self.assertIsNone(writer.finish())
        self.assertEqual(written, chunks)

    def test_the_meter_gates_blocks_as_libebur128_itself_does(self) -> None:
        """The meter forms the 400 ms blocks and gates them itself: the library's own integrated loudness of the
        same samples, with stretches below the absolute gate and below the relative gate (a whisper at -26 dB
        after loud speech) and a length that ends inside a block."""
        loudness = backend_module("quenari_backend.speech.loudness")
        lib = loudness._load()
        lib.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
        cases = [
            [(2.0, 0.1), (1.0, 0.0), (4.0, 0.4), (0.5, 0.02), (1.33, 0.001)],
            [(0.45, 0.3)],  # one block and a bit
            [(0.39, 0.3)],  # shorter than a block: nothing to gate
        ]
        for parts in cases:
            with self.subTest(parts=parts):
                path = self.folder / "gated.wav"
                write_tone(path, parts)
                with wave.open(str(path)) as clip:
                    frames = clip.readframes(clip.getnframes())
                state = ctypes.c_void_p(lib.ebur128_init(1, RATE, (1 << 2) | (1 << 0)))  # integrated, block list
                lib.ebur128_add_frames_short(state, frames, len(frames) // 2)
                reference = ctypes.c_double()
                lib.ebur128_loudness_global(state, ctypes.byref(reference))
                lib.ebur128_destroy(ctypes.byref(state))
                measured = loudness.measure(frames, RATE)
                if math.isfinite(reference.value):
                    self.assertAlmostEqual(measured, reference.value, places=9)
                else:
                    self.assertIsNone(measured)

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
        worker = backend_module("quenari_backend.speech.espeak_worker")
        limit = 20 * math.log10(0.98)
        cases = [
            # (request, LUFS expected or None, peak dBFS expected or None)
            ({}, -24.0, None),
            ({"target_level": -30.0}, -30.0, None),
            ({"remove_silence": True, "silence_length": 0.3}, -24.0, None),
            ({"normalization_method": "peakNormalization", "target_level": -3.0}, None, -3.0),
            # -3 LUFS would need a peak above full scale: the gain stops short of clipping.
            ({"target_level": -3.0}, None, limit),
            # Long enough for the worker to apply the gain in parts, at once.
            ({"text": " ".join([text] * 40)}, -24.0, None),
        ]
        for extra, lufs, peak in cases:
            with self.subTest(**{key: str(value)[:40] for key, value in extra.items()}):
                clip = self.clip(**{"text": text, "normalize_loudness": True, **extra})
                if "text" in extra:
                    with wave.open(str(clip)) as audio:
                        self.assertGreater(audio.getnframes() * 2, 2 * worker.GAIN_PART_BYTES,
                                           "the fixture must be long enough to be split")
                if lufs is not None:
                    self.assertAlmostEqual(ffmpeg_loudness(clip), lufs, delta=0.2)
                if peak is not None:
                    self.assertAlmostEqual(peak_dbfs(clip), peak, delta=0.05)
                self.assertLessEqual(peak_dbfs(clip), limit + 0.01)
        plain = self.clip(text=text)
        self.assertGreater(abs(ffmpeg_loudness(plain) + 24.0), 1.0, "the fixture must need a gain")


if __name__ == "__main__":
    unittest.main()
