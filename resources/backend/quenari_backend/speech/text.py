"""Cutting a script into what is rendered one piece at a time (progress is per sentence).

A script is sentences to speak and pauses: a pause tag such as "<500ms>",
"<1s>" or "< 0.7 s >" (any case) becomes that much silence, and adds just
that to the speech. A tag between sentences is a pause piece of its own. A
tag inside a sentence ("Hello <1s> from here.") is a break: the sentence is
still spoken as one, with the silence put in where the tag was, so it keeps
the pace and tone it has without the tag (pieces SPEAK "Hello", BREAK 1.0,
SPEAK "from here.").
"""

from __future__ import annotations

import re

MAX_PIECE_CHARS = 400
MAX_PAUSE_SECONDS = 10.0

MAX_BROKEN_SENTENCE_CHARS = 2 * MAX_PIECE_CHARS  # a sentence with breaks is rendered whole, held in memory

SPEAK, PAUSE, BREAK = "speak", "pause", "break"
Piece = tuple[str, object]  # (SPEAK, text), (PAUSE, seconds) or (BREAK, seconds) between two SPEAKs of a sentence

# After ., !, ? or an ellipsis a space ends the sentence; CJK full stops end it by themselves.
_SENTENCE_END = re.compile(r"(?<=[.!?\u2026])\s+|(?<=[\u3002\uff01\uff1f])")
_ENDS_SENTENCE = re.compile(r"[.!?\u2026\u3002\uff01\uff1f]$")
PAUSE_TAG = re.compile(r"<\s*(\d+(?:\.\d+)?)\s*(ms|s)\s*>", re.IGNORECASE)


def pause_seconds(match: re.Match) -> float:
    value = float(match.group(1))
    seconds = value / 1000 if match.group(2).lower() == "ms" else value
    return min(MAX_PAUSE_SECONDS, seconds)


def split_script(text: str, max_chars: int = MAX_PIECE_CHARS) -> list[Piece]:
    """Sentences, pauses and breaks in order; consecutive tags add up."""
    pieces: list[Piece] = []
    position = 0
    for match in PAUSE_TAG.finditer(text):
        before = split_sentences(text[position:match.start()], max_chars)
        pieces.extend((SPEAK, sentence) for sentence in before)
        seconds = pause_seconds(match)
        if pieces and pieces[-1][0] != SPEAK and not before:
            pieces[-1] = (pieces[-1][0], min(MAX_PAUSE_SECONDS, pieces[-1][1] + seconds))
        elif _inside_sentence(text, position, match):
            pieces.append((BREAK, seconds))
        elif seconds > 0:
            pieces.append((PAUSE, seconds))
        position = match.end()
    pieces.extend((SPEAK, sentence) for sentence in split_sentences(text[position:], max_chars))
    return _bounded_breaks(pieces)


def sentences_before(pieces: list[Piece] | tuple[Piece, ...]) -> list[int]:
    """How many sentences are spoken once the first n pieces are (n from 0); the speech after a break
    continues its sentence."""
    counts = [0]
    for index, (kind, _value) in enumerate(pieces):
        starts = kind == SPEAK and (index == 0 or pieces[index - 1][0] != BREAK)
        counts.append(counts[-1] + starts)
    return counts


def _inside_sentence(text: str, position: int, tag: re.Match) -> bool:
    """Whether the tag stands inside a sentence: after speech on its own line that does not end a sentence,
    and before more speech on that line (later tags aside)."""
    line_before = _lines(text[position:tag.start()])[-1]
    spoken = split_sentences(line_before)
    if not spoken or _ENDS_SENTENCE.search(spoken[-1]):
        return False
    line_after = _lines(PAUSE_TAG.sub("", text[tag.end():]))[0]
    return any(ch.isalnum() for ch in line_after)


def _bounded_breaks(pieces: list[Piece]) -> list[Piece]:
    """A sentence with breaks is rendered whole: a break that would make it longer than
    MAX_BROKEN_SENTENCE_CHARS becomes a pause."""
    out: list[Piece] = []
    length = 0
    for kind, value in pieces:
        if kind == SPEAK:
            joined = bool(out) and out[-1][0] == BREAK
            length = length + 1 + len(value) if joined else len(value)
            if joined and length > MAX_BROKEN_SENTENCE_CHARS:
                out[-1] = (PAUSE, out[-1][1])
                length = len(value)
        out.append((kind, value))
    return out


def _lines(text: str) -> list[str]:
    return text.replace("\r\n", "\n").replace("\r", "\n").split("\n")


def split_sentences(text: str, max_chars: int = MAX_PIECE_CHARS) -> list[str]:
    """Sentences of the text in order, none longer than max_chars.

    Line breaks end a piece too. Pieces without a letter or digit (stray
    punctuation) are dropped, since there is nothing in them to speak.
    """
    pieces: list[str] = []
    for line in _lines(text):
        for sentence in _SENTENCE_END.split(line):
            sentence = " ".join(sentence.split())
            if any(ch.isalnum() for ch in sentence):
                pieces.extend(_limit(sentence, max_chars))
    return pieces


def _limit(sentence: str, max_chars: int) -> list[str]:
    """Cuts an over-long sentence at spaces (or anywhere when it has none)."""
    out: list[str] = []
    while len(sentence) > max_chars:
        cut = sentence.rfind(" ", 0, max_chars + 1)
        if cut <= 0:
            cut = max_chars
        out.append(sentence[:cut].strip())
        sentence = sentence[cut:].strip()
    if sentence:
        out.append(sentence)
    return out
