"""Cutting a script into what is rendered one piece at a time (progress is per sentence).

A script is sentences to speak and pauses: a pause tag such as "<500ms>",
"<1s>" or "< 0.7 s >" (any case) becomes that much silence.
"""

from __future__ import annotations

import re

MAX_PIECE_CHARS = 400
MAX_PAUSE_SECONDS = 10.0

SPEAK, PAUSE = "speak", "pause"
Piece = tuple[str, object]  # (SPEAK, text) or (PAUSE, seconds)

# After ., !, ? or an ellipsis a space ends the sentence; CJK full stops end it by themselves.
_SENTENCE_END = re.compile(r"(?<=[.!?\u2026])\s+|(?<=[\u3002\uff01\uff1f])")
PAUSE_TAG = re.compile(r"<\s*(\d+(?:\.\d+)?)\s*(ms|s)\s*>", re.IGNORECASE)


def pause_seconds(match: re.Match) -> float:
    value = float(match.group(1))
    seconds = value / 1000 if match.group(2).lower() == "ms" else value
    return min(MAX_PAUSE_SECONDS, seconds)


def split_script(text: str, max_chars: int = MAX_PIECE_CHARS) -> list[Piece]:
    """Sentences and pauses in order; consecutive pauses add up."""
    pieces: list[Piece] = []
    position = 0
    for match in PAUSE_TAG.finditer(text):
        pieces.extend((SPEAK, sentence) for sentence in split_sentences(text[position:match.start()], max_chars))
        seconds = pause_seconds(match)
        if pieces and pieces[-1][0] == PAUSE:
            pieces[-1] = (PAUSE, min(MAX_PAUSE_SECONDS, pieces[-1][1] + seconds))
        elif seconds > 0:
            pieces.append((PAUSE, seconds))
        position = match.end()
    pieces.extend((SPEAK, sentence) for sentence in split_sentences(text[position:], max_chars))
    return pieces


def split_sentences(text: str, max_chars: int = MAX_PIECE_CHARS) -> list[str]:
    """Sentences of the text in order, none longer than max_chars.

    Line breaks end a piece too. Pieces without a letter or digit (stray
    punctuation) are dropped, since there is nothing in them to speak.
    """
    pieces: list[str] = []
    for line in text.replace("\r\n", "\n").replace("\r", "\n").split("\n"):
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
