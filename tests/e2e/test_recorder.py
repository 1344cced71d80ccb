"""End to end: the microphone recorder against a real sound server, and
reference audio dictation through the recogniser beside the program.

A private PulseAudio, started by the test, offers one source that plays a
tone; PortAudio reaches it through ALSA's default device (the pulse plugin).
The recording is driven through the page bridge and the WAV file is read
back: its header, rate, channels and the tone's frequency.
"""

from __future__ import annotations

import math
import os
import shutil
import struct
import subprocess
import time
import unittest
import wave
from pathlib import Path

from harness import AppSandbox, DrivenApp, wait_for

TONE_HZ = 523


class PrivatePulse:
    """A PulseAudio server of the test's own whose only (so default) source plays a sine tone."""

    def __init__(self, folder: Path, frequency: int = TONE_HZ, rate: int = 48000) -> None:
        self.folder = folder
        run = folder / "run"
        run.mkdir(parents=True, mode=0o700)
        (folder / "home").mkdir()
        self.socket = run / "native"
        env = dict(os.environ, HOME=str(folder / "home"), XDG_RUNTIME_DIR=str(run),
                   XDG_CONFIG_HOME=str(folder / "config"))
        env.pop("PULSE_SERVER", None)
        self.log = open(folder / "pulseaudio.log", "w")
        # -n: no default script, so no real sound card is ever opened. Running as
        # root (as CI does) only draws a warning.
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
             "--system=no", "--log-target=stderr",
             "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1",
             "-L", f"module-sine-source source_name=tone rate={rate} frequency={frequency}"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: self.socket.exists() or self.process.poll() is not None, what="PulseAudio to listen")
        if self.process.poll() is not None:
            raise AssertionError("PulseAudio did not start: " + (folder / "pulseaudio.log").read_text())

    @property
    def server(self) -> str:
        return f"unix:{self.socket}"

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def read_wav_header(path: str) -> dict:
    data = Path(path).read_bytes()
    riff, riff_size, wave_id, fmt_id, fmt_size = struct.unpack_from("<4sI4s4sI", data, 0)
    tag, channels, rate, byte_rate, align, bits = struct.unpack_from("<HHIIHH", data, 20)
    data_id, data_size = struct.unpack_from("<4sI", data, 36)
    return dict(riff=riff, riff_size=riff_size, wave=wave_id, fmt=fmt_id, fmt_size=fmt_size, tag=tag,
                channels=channels, rate=rate, byte_rate=byte_rate, align=align, bits=bits, data=data_id,
                data_size=data_size, file_size=len(data))


def dominant_frequency(path: str) -> tuple[float, float]:
    """The first channel's frequency by its zero crossings, and its RMS level (0..1)."""
    with wave.open(path, "rb") as audio:
        rate, channels = audio.getframerate(), audio.getnchannels()
        frames = audio.readframes(audio.getnframes())
    samples = struct.unpack(f"<{len(frames) // 2}h", frames)[::channels]
    samples = samples[rate // 5:]  # past the stream's start
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    rms = math.sqrt(sum(s * s for s in samples) / max(len(samples), 1)) / 32768
    return crossings / 2 / (len(samples) / rate), rms


class SandboxedAppTestCase(unittest.TestCase):
    """One app for all tests of the class, started once `prepare` has set up its environment."""

    @classmethod
    def prepare(cls) -> None:
        pass

    @classmethod
    def setUpClass(cls):
        cls.sandbox = AppSandbox()
        cls.addClassCleanup(cls.sandbox.cleanup)
        cls.prepare()
        cls.app = DrivenApp(cls.sandbox)
        cls.addClassCleanup(cls.app.quit)
        cls.app.wait_for_interface()


@unittest.skipUnless(shutil.which("pulseaudio"), "needs pulseaudio (scripts/setup installs it)")
class PulseAppTestCase(SandboxedAppTestCase):
    """The app with a private PulseAudio whose default source plays the tone."""

    @classmethod
    def prepare(cls) -> None:
        cls.pulse = PrivatePulse(cls.sandbox.dir / "pulse")
        cls.addClassCleanup(cls.pulse.stop)
        cls.sandbox.env["PULSE_SERVER"] = cls.pulse.server


def recorded_at_least(path: Path, seconds: float, recording: dict) -> None:
    """Waits until the recording's file holds `seconds` of sound (the recorder writes as it goes)."""
    wanted = 44 + seconds * recording["sample_rate"] * 2 * recording["channels"]
    wait_for(lambda: path.exists() and path.stat().st_size >= wanted, what=f"{seconds:g} s of recorded sound")


class MicrophoneRecordingTest(PulseAppTestCase):
    def test_the_default_microphone_is_recorded_into_a_wav_file(self):
        began = time.monotonic()
        started = self.app.invoke("start_native_recording")
        self.assertTrue(started["ok"], started)
        answer = started["value"]
        self.assertEqual(set(answer), {"path", "sample_rate", "channels"})
        path = Path(answer["path"])
        self.assertEqual(path.parent, self.sandbox.data_root / "recordings")
        self.assertRegex(path.name, r"^quenari-voice-clone-\d+\.wav$")
        self.assertIn(answer["channels"], (1, 2))

        again = self.app.invoke("start_native_recording")
        self.assertEqual(again, {"ok": False, "error": "A microphone recording is already in progress."})
        recorded_at_least(path, 1.2, answer)
        stopped = self.app.invoke("stop_native_recording")
        ran = time.monotonic() - began
        self.assertEqual(stopped, {"ok": True, "value": {"path": str(path)}})

        header = read_wav_header(str(path))
        self.assertEqual((header["riff"], header["wave"], header["fmt"], header["data"]),
                         (b"RIFF", b"WAVE", b"fmt ", b"data"))
        self.assertEqual((header["fmt_size"], header["tag"], header["bits"]), (16, 1, 16))
        self.assertEqual((header["rate"], header["channels"]), (answer["sample_rate"], answer["channels"]))
        self.assertEqual(header["align"], 2 * answer["channels"])
        self.assertEqual(header["byte_rate"], header["rate"] * header["align"])
        self.assertEqual(header["data_size"], header["file_size"] - 44)
        self.assertEqual(header["riff_size"], header["file_size"] - 8)
        seconds = header["data_size"] / header["byte_rate"]
        self.assertGreaterEqual(seconds, 1.2)
        # No more sound than the time the recording ran, and the tone source's lead: it hands its sound over
        # up to two seconds ahead.
        self.assertLess(seconds, ran + 2.5)
        frequency, level = dominant_frequency(str(path))
        self.assertAlmostEqual(frequency, TONE_HZ, delta=TONE_HZ * 0.03)
        self.assertGreater(level, 0.01)

        self.assertEqual(self.app.invoke("stop_native_recording"),
                         {"ok": False, "error": "No microphone recording is in progress."})

    def test_a_spoken_reference_is_turned_into_text(self):
        reference = self.sandbox.dir / "reference.wav"
        subprocess.run(["espeak-ng", "-v", "en-us+klatt", "-s", "150", "-w", str(reference),
                        "The weather is nice and the sun is shining"], check=True)
        heard = self.app.invoke("transcribe_reference_audio", {"sourcePath": str(reference), "language": "English"})
        self.assertTrue(heard["ok"], heard)
        words = set(heard["value"].split())
        self.assertGreaterEqual(len(words & {"the", "weather", "is", "nice", "and", "sun", "shining"}), 5, heard)
        self.assertEqual(self.app.invoke("transcribe_reference_audio", {"sourcePath": str(reference), "language": "de"}),
                         {"ok": False, "error": "No desktop speech recognizer is installed for this language. Install "
                                                "a pocketsphinx language model, then try Auto Transcribe again."})


class SoundServerGoneTest(PulseAppTestCase):
    """The sound server ending mid-recording: what was recorded is saved at once."""

    def test_a_failed_stream_keeps_what_was_recorded(self):
        # The page hears of a recording that ends by itself.
        self.app.run_async("window.__recordingsEnded = [];"
                           "await window.__QUENARI_INTERNALS__.listen('quenari://recording-ended',"
                           " event => window.__recordingsEnded.push(event.payload));")
        started = self.app.invoke("start_native_recording")
        self.assertTrue(started["ok"], started)
        path = started["value"]["path"]
        recorded_at_least(Path(path), 1.0, started["value"])
        self.pulse.process.kill()
        # The file is finalised by the recorder itself, before anyone presses stop.
        wait_for(lambda: read_wav_header(path)["data_size"] > 0, what="the recording to be saved")
        header = read_wav_header(path)
        self.assertEqual(header["data_size"], header["file_size"] - 44)
        ended = wait_for(lambda: self.app.driver.execute_script("return window.__recordingsEnded[0] || null"),
                         what="the page to hear that the recording ended")
        self.assertEqual((ended["path"], ended["reason"], ended["error"]), (path, "stream", ""))
        seconds = header["data_size"] / header["byte_rate"]
        self.assertAlmostEqual(ended["durationSeconds"], seconds, delta=0.01)
        self.assertEqual(self.app.invoke("stop_native_recording"), {"ok": True, "value": {"path": path}})
        frequency, _ = dominant_frequency(path)
        self.assertAlmostEqual(frequency, TONE_HZ, delta=TONE_HZ * 0.03)


@unittest.skipIf(Path("/dev/snd").exists() or Path("/dev/dsp").exists(), "this machine has sound devices")
class NoMicrophoneTest(SandboxedAppTestCase):
    """A machine without any input device: no sound card and no sound server."""

    @classmethod
    def prepare(cls) -> None:
        cls.sandbox.env["PULSE_SERVER"] = f"unix:{cls.sandbox.dir / 'no-server'}"

    def test_recording_without_a_microphone_says_so(self):
        self.assertEqual(self.app.invoke("start_native_recording"),
                         {"ok": False, "error": "No microphone input device was found."})
        self.assertEqual(self.app.invoke("stop_native_recording"),
                         {"ok": False, "error": "No microphone recording is in progress."})
        self.assertEqual(list((self.sandbox.data_root / "recordings").iterdir()), [])


if __name__ == "__main__":
    unittest.main()
