"""The script a recording is expected to speak, as a grammar the recogniser listens for.

The script is cut into phrases at punctuation and line breaks (pause tags are
dropped); each phrase is a sequence of the recogniser dictionary's words. The
grammar takes the phrases in the script's order, each one any number of times
(none included), so a phrase that was left out is simply not heard and one
said twice is heard twice. Words the dictionary does not know cannot be
listened for and are left out of their phrase.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path

from ..speech.text import PAUSE_TAG

MAX_SCRIPT_CHARS = 200_000
_PHRASE_END = re.compile(r"[.,;:!?\u2026()\[\]{}\"\u201c\u201d\n\r\u2014]+|\s[-\u2013]\s")
_WORD = re.compile(r"[a-z0-9]+(?:'[a-z0-9]+)*")
_APOSTROPHES = str.maketrans({"\u2019": "'", "\u2018": "'", "\u02bc": "'"})
_ALTERNATE = re.compile(r"\(\d+\)$")


def phrases(text: str) -> list[list[str]]:
    """The script's phrases, each a list of lower-case words."""
    text = PAUSE_TAG.sub(" , ", text).lower().translate(_APOSTROPHES)
    return [words for part in _PHRASE_END.split(text) if (words := _WORD.findall(part))]


@dataclass(frozen=True)
class Script:
    text: str

    def arguments(self, dictionary: Path, folder: Path) -> list[str]:
        """Writes the grammar and the dictionary of its words into `folder`; the recogniser's arguments for
        them. Raises ValueError when none of the script's words is in the dictionary."""
        wanted = {word for phrase in phrases(self.text) for word in phrase}
        entries = dictionary_entries(dictionary, wanted)
        known = {_ALTERNATE.sub("", line.split(" ", 1)[0]) for line in entries}
        kept = [[word for word in phrase if word in known] for phrase in phrases(self.text)]
        kept = [phrase for phrase in kept if phrase]
        if not kept:
            raise ValueError("none of the script's words can be listened for")
        grammar, words = folder / "script.gram", folder / "script.dict"
        grammar.write_text(jsgf(kept), "utf-8")
        words.write_text("".join(entries), "utf-8")
        hmm = dictionary.parent / "en-us"
        return ["-hmm", str(hmm), "-jsgf", str(grammar), "-dict", str(words)]


def jsgf(kept: list[list[str]]) -> str:
    rules = "".join(f"<p{index}> = {' '.join(phrase)};\n" for index, phrase in enumerate(kept))
    sequence = " ".join(f"<p{index}>*" for index in range(len(kept)))
    return f"#JSGF V1.0;\ngrammar script;\n{rules}public <script> = {sequence};\n"


def dictionary_entries(dictionary: Path, wanted: set[str]) -> list[str]:
    """The dictionary's lines (every pronunciation) of the wanted words."""
    entries = []
    with open(dictionary, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            head = line.split(" ", 1)[0]
            if _ALTERNATE.sub("", head) in wanted:
                entries.append(line if line.endswith("\n") else line + "\n")
    return entries
