"""Cutting text into the pieces that are rendered one at a time (progress is per piece)."""

from __future__ import annotations

import re

MAX_PIECE_CHARS = 400

# After ., !, ? or an ellipsis a space ends the sentence; CJK full stops end it by themselves.
_SENTENCE_END = re.compile(r"(?<=[.!?\u2026])\s+|(?<=[\u3002\uff01\uff1f])")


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
