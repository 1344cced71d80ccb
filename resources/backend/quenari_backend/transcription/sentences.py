"""Sentences from the recogniser's word timings: where the speaker pauses, a sentence ends.

The recogniser gives words without punctuation, but with their times: between
the words of one sentence speech runs on, while a sentence end leaves a pause
(the recogniser's silence between two words). A pause of SENTENCE_PAUSE or
more ends a sentence, once the sentence holds MIN_WORDS words; a pause of
LONG_PAUSE ends it whatever its length. Each sentence is written with a
capital first letter and a full stop.
"""

from __future__ import annotations

import re
from typing import Protocol, Sequence, TypeVar

SENTENCE_PAUSE = 0.15  # seconds
LONG_PAUSE = 0.4
MIN_WORDS = 2


class Timed(Protocol):
    word: str
    start: float
    end: float


W = TypeVar("W", bound=Timed)


def split_sentences(words: Sequence[W]) -> list[list[W]]:
    """The words in sentences, in order."""
    sentences: list[list[W]] = []
    for word in words:
        if sentences:
            pause = word.start - sentences[-1][-1].end
            current = sentences[-1]
            if pause >= LONG_PAUSE or (pause >= SENTENCE_PAUSE and len(current) >= MIN_WORDS):
                sentences.append([word])
            else:
                current.append(word)
        else:
            sentences.append([word])
    return sentences


def written(words: Sequence[str]) -> str:
    """A sentence of the words: a capital first letter, "I" as a capital, a full stop at the end."""
    text = re.sub(r"\bi\b", "I", " ".join(words))
    return text[:1].upper() + text[1:] + "." if text else ""
