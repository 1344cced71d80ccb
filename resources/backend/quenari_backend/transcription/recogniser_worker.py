"""Hears the speech regions of a recording with pocketsphinx's library, one region after another.

Run as a program by the recogniser: `python3 recogniser_worker.py`. It reads one
JSON request from standard input:

  {"arguments": ["-hmm", "<acoustic model>", "-dict", "<dictionary>", "-lm" or "-jsgf", "<file>", ...],
   "raw": "<16 kHz mono 16-bit file>", "regions": [[<index>, <first sample>, <end sample>], ...],
   "misfit": false, "alternate": ["-hmm", "<another acoustic model>"]}

It loads the model once, then for each region prints "start <index>" before it
decodes it and "words <index> <JSON>" after it, the JSON being the list of
[word, start, end] the recogniser found (seconds from the region's start, the
recogniser's own tokens such as "<sil>" included). Each region is decoded as a
whole utterance, so the cepstral mean is that of the region, as
pocketsphinx_batch does.

With "alternate" (arguments that replace some of "arguments"), a second
decoder is loaded with them, each region is decoded by both, and the words of
the decoder whose best path scores higher are kept: the two acoustic models
hear the same sounds, so the better fit wins.

With "misfit" (for a grammar), "misfit <index> <value>" is printed before the
region's words: how far, per frame of the words found, their acoustic score
lies below that of the best-matching sound unit in each frame (the
recogniser scores every frame against its best unit). Speech that says the
words gives a small value; other speech forced into a grammar's words a large
one.

Only the standard library is used; a failure is one line on standard error
and exit status 1.
"""

from __future__ import annotations

import ctypes
import json
import sys

LIBRARY = "libpocketsphinx.so.3"  # Debian's libpocketsphinx3, which pocketsphinx's programs use
BASE_LIBRARY = "libsphinxbase.so.3"
FRAMES_PER_SECOND = 100
SAMPLE_BYTES = 2
_NOT_WORDS = ("<s>", "</s>", "<sil>", "(NULL)")


class WorkerError(Exception):
    pass


def load() -> tuple[ctypes.CDLL, ctypes.CDLL]:
    try:
        base = ctypes.CDLL(BASE_LIBRARY)
        lib = ctypes.CDLL(LIBRARY)
    except OSError as error:
        raise WorkerError(f"the pocketsphinx library cannot be loaded: {error}") from None
    pointer = ctypes.c_void_p
    lib.ps_args.restype = pointer
    base.cmd_ln_parse_r.restype = pointer
    base.cmd_ln_parse_r.argtypes = [pointer, pointer, ctypes.c_int, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
    lib.ps_init.restype = pointer
    lib.ps_init.argtypes = [pointer]
    lib.ps_start_utt.argtypes = [pointer]
    lib.ps_end_utt.argtypes = [pointer]
    lib.ps_process_raw.argtypes = [pointer, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int]
    lib.ps_seg_iter.restype = pointer
    lib.ps_seg_iter.argtypes = [pointer]
    lib.ps_seg_next.restype = pointer
    lib.ps_seg_next.argtypes = [pointer]
    lib.ps_seg_word.restype = ctypes.c_char_p
    lib.ps_seg_word.argtypes = [pointer]
    lib.ps_seg_frames.argtypes = [pointer, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    lib.ps_seg_prob.argtypes = [pointer, *[ctypes.POINTER(ctypes.c_int32)] * 3]
    lib.ps_get_hyp.restype = ctypes.c_char_p
    lib.ps_get_hyp.argtypes = [pointer, ctypes.POINTER(ctypes.c_int32)]
    return lib, base


def decoder(lib: ctypes.CDLL, base: ctypes.CDLL, arguments: list[str]) -> int:
    argv = [b"recogniser", *(str(argument).encode("utf-8") for argument in arguments)]
    config = base.cmd_ln_parse_r(None, lib.ps_args(), len(argv), (ctypes.c_char_p * len(argv))(*argv), 1)
    if not config:
        raise WorkerError("pocketsphinx refused its settings")
    found = lib.ps_init(config)
    if not found:
        raise WorkerError("pocketsphinx could not load its model or grammar")
    return found


def replaced(arguments: list[str], changes: list[str]) -> list[str]:
    """`arguments` with the value of each option in `changes` (option, value, ...) replaced or added."""
    out = list(arguments)
    for option, value in zip(changes[::2], changes[1::2]):
        if option in out[::2]:
            out[out.index(option) + 1] = value
        else:
            out += [option, value]
    return out


def path_score(lib: ctypes.CDLL, ps: int) -> int:
    """The score of the best path of the last utterance (the recogniser's log units; higher fits better)."""
    score = ctypes.c_int32()
    lib.ps_get_hyp(ps, ctypes.byref(score))
    return score.value


def decode(lib: ctypes.CDLL, ps: int, audio: bytes) -> list[tuple[str, int, int, int]]:
    """(token, first frame, last frame, acoustic score) of each segment the recogniser found."""
    if lib.ps_start_utt(ps) < 0:
        raise WorkerError("pocketsphinx could not start an utterance")
    if audio and lib.ps_process_raw(ps, audio, len(audio) // SAMPLE_BYTES, 0, 1) < 0:
        raise WorkerError("pocketsphinx could not decode the audio")
    lib.ps_end_utt(ps)
    found = []
    first, last = ctypes.c_int(), ctypes.c_int()
    acoustic, language, backoff = ctypes.c_int32(), ctypes.c_int32(), ctypes.c_int32()
    segment = lib.ps_seg_iter(ps)
    while segment:
        word = lib.ps_seg_word(segment)
        if word:
            lib.ps_seg_frames(segment, ctypes.byref(first), ctypes.byref(last))
            lib.ps_seg_prob(segment, ctypes.byref(acoustic), ctypes.byref(language), ctypes.byref(backoff))
            found.append((word.decode("utf-8", "replace"), first.value, last.value, acoustic.value))
        segment = lib.ps_seg_next(segment)
    return found


def is_word(token: str) -> bool:
    return token not in _NOT_WORDS and not token.startswith(("[", "++"))


def misfit(found: list[tuple[str, int, int, int]]) -> float | None:
    """Per frame of the words found, how far their acoustic score lies below the best (None without words)."""
    spoken = [item for item in found if is_word(item[0])]
    frames = sum(last - first + 1 for _word, first, last, _score in spoken)
    return -sum(score for *_rest, score in spoken) / frames if frames else None


def main() -> int:
    try:
        request = json.loads(sys.stdin.readline())
        lib, base = load()
        ps = decoder(lib, base, request["arguments"])
        alternate = request.get("alternate")
        other = decoder(lib, base, replaced(request["arguments"], alternate)) if alternate else None
        checking = bool(request.get("misfit"))
        with open(request["raw"], "rb") as raw:
            for index, first, end in request["regions"]:
                print(f"start {index}", flush=True)
                raw.seek(first * SAMPLE_BYTES)
                audio = raw.read(max(0, end - first) * SAMPLE_BYTES)
                found = decode(lib, ps, audio)
                if other is not None:
                    score = path_score(lib, ps)
                    found_other = decode(lib, other, audio)
                    if path_score(lib, other) > score:
                        found = found_other
                if checking:
                    value = misfit(found)
                    print(f"misfit {index} {'none' if value is None else round(value, 2)}", flush=True)
                words = [[word, first_frame / FRAMES_PER_SECOND, (last_frame + 1) / FRAMES_PER_SECOND]
                         for word, first_frame, last_frame, _score in found]
                print(f"words {index} {json.dumps(words)}", flush=True)
    except (WorkerError, OSError, ValueError, KeyError, TypeError) as error:
        print(f"recogniser worker: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
