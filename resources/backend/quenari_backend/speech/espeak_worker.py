"""Speaks a whole request with espeak-ng's library in one process, one piece at a time.

Run as a program by the renderer: `python3 espeak_worker.py`. It reads one JSON
document from standard input:

  {"library": "libespeak-ng.so.1", "data": "<folder holding espeak-ng-data>",
   "voice": "en-us+f3", "rate": 175, "pitch": 50, "range": 50, "wordgap": 0,
   "out": "<WAV file to write>", "pieces": [["speak", "Text."], ["pause", 0.5], ...]}

and writes every piece into one 16-bit mono WAV file, printing "piece N" on
standard output after piece N (from 1) is in the file. The text never reaches a
command line, and the library loads its data once, so a long script costs no
more than espeak-ng speaking it in one go. Only the standard library is used; a
failure is one line on standard error and exit status 1.
"""

from __future__ import annotations

import ctypes
import json
import sys
import wave

AUDIO_OUTPUT_SYNCHRONOUS = 2
INITIALIZE_DONT_EXIT = 0x8000
POS_CHARACTER = 1
CHARS_UTF8 = 1
END_PAUSE = 0x1000
LIBRARY = "libespeak-ng.so.1"  # Debian's libespeak-ng1, which espeak-ng itself uses
PARAMETERS = {"rate": 1, "pitch": 3, "range": 4, "wordgap": 7}

class VoiceProperties(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("languages", ctypes.c_char_p), ("identifier", ctypes.c_char_p),
                ("gender", ctypes.c_ubyte), ("age", ctypes.c_ubyte), ("variant", ctypes.c_ubyte),
                ("xx1", ctypes.c_ubyte), ("score", ctypes.c_int), ("spare", ctypes.c_void_p)]


SynthCallback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int, ctypes.c_void_p)


class WorkerError(Exception):
    pass


def load_library(name: str | None) -> ctypes.CDLL:
    name = name or LIBRARY
    try:
        lib = ctypes.CDLL(name)
    except OSError as error:
        raise WorkerError(f"the espeak-ng library could not be loaded: {error}") from None
    lib.espeak_Initialize.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    lib.espeak_SetSynthCallback.argtypes = [SynthCallback]
    lib.espeak_SetVoiceByName.argtypes = [ctypes.c_char_p]
    lib.espeak_SetVoiceByProperties.argtypes = [ctypes.POINTER(VoiceProperties)]
    lib.espeak_SetParameter.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
    lib.espeak_Synth.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint, ctypes.c_int, ctypes.c_uint,
                                 ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p]
    return lib


def set_voice(lib: ctypes.CDLL, name: str) -> None:
    """A voice by its name, else by language (as espeak-ng's own program chooses one), with its variant."""
    if lib.espeak_SetVoiceByName(name.encode()) == 0:
        return
    wanted = VoiceProperties(languages=name.encode())
    if lib.espeak_SetVoiceByProperties(ctypes.byref(wanted)) != 0:
        raise WorkerError(f"espeak-ng has no voice {name}")


def speak(job: dict, report) -> None:
    lib = load_library(job.get("library"))
    rate = lib.espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 200, job["data"].encode(), INITIALIZE_DONT_EXIT)
    if rate <= 0:
        raise WorkerError("espeak-ng could not load its data")
    set_voice(lib, job["voice"])
    for name, number in PARAMETERS.items():
        if name in job:
            lib.espeak_SetParameter(number, int(job[name]), 0)
    with wave.open(job["out"], "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)

        def take(samples, count, _events) -> int:
            if samples and count > 0:
                out.writeframesraw(ctypes.string_at(samples, count * 2))
            return 0

        callback = SynthCallback(take)  # kept referenced while the library may call it
        lib.espeak_SetSynthCallback(callback)
        for number, (kind, value) in enumerate(job["pieces"], start=1):
            if kind == "pause":
                out.writeframesraw(b"\0\0" * round(float(value) * rate))
            else:
                text = value.encode("utf-8")
                if lib.espeak_Synth(text, len(text) + 1, 0, POS_CHARACTER, 0, CHARS_UTF8 | END_PAUSE, None, None):
                    raise WorkerError("espeak-ng could not speak a piece of the text")
                lib.espeak_Synchronize()
            report(number)


def main() -> int:
    try:
        job = json.loads(sys.stdin.buffer.read().decode("utf-8"))
        speak(job, lambda number: print(f"piece {number}", flush=True))
    except (WorkerError, OSError, ValueError, KeyError, TypeError) as error:
        print(f"espeak-ng worker: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
