"""Local translation with apertium, from the translation model's own copy of the language pairs.

A pair is there when the model folder holds its mode file (`apertium/modes/
<source>-<target>.mode`, three-letter codes). The mode file names apertium's
programs and data files; the engine runs that pipeline itself, with the data
files taken from the model folder, one child process per stage joined by pipes
and no shell, between apertium's plain-text deformatter and reformatter. Texts
are translated in batches (texts joined by blank lines, which apertium keeps);
a batch whose answer does not split back into its texts is translated text by
text.
"""

from __future__ import annotations

import shlex
import subprocess
from pathlib import Path
from typing import Callable

from .cancel import CancelToken, kill_child
from .media import ToolFailed
from .models.store import APERTIUM_DATA, TRANSLATION_FOLDER
from .speech.catalogue import LANGUAGES, resolve_language

BATCH_TEXTS = 25
MAX_TEXTS = 5000
MAX_TEXT_CHARS = 20_000
TIMEOUT_SECONDS = 600
SEPARATOR = "\n\n"

# Two-letter codes and the three-letter codes apertium names its pairs by.
APERTIUM_CODES = {
    "en": "eng", "es": "spa", "fr": "fra", "de": "deu", "it": "ita", "pt": "por", "ca": "cat", "nl": "nld",
    "ro": "ron", "sv": "swe", "da": "dan", "no": "nob", "pl": "pol", "cs": "ces", "sk": "slk", "bg": "bul",
    "ru": "rus", "uk": "ukr", "el": "ell", "tr": "tur", "ar": "ara", "he": "heb", "hi": "hin", "ur": "urd",
    "id": "ind", "ms": "zlm", "fi": "fin", "et": "est", "hu": "hun", "lt": "lit", "lv": "lav", "mt": "mlt",
    "sl": "slv", "hr": "hrv", "sr": "srp",
}
Report = Callable[[int, int], None]  # (texts done, texts in all)


class TranslationRefused(ValueError):
    """A translation the engine cannot do; the message names the pair or the fault."""


def language_code(value: object, field: str) -> str:
    if not isinstance(value, str) or not value.strip():
        raise TranslationRefused(f"Field '{field}' must name a language.")
    try:
        found = resolve_language(value)
    except KeyError:
        raise TranslationRefused(f"Language '{value}' is not known.") from None
    if found is None:
        raise TranslationRefused(f"Choose the {field.split('_')[0]} language; it cannot be detected here.")
    return found[0]


def language_name(code: str) -> str:
    return LANGUAGES[code][0] if code in LANGUAGES else code


def missing_pair(source: str, target: str) -> TranslationRefused:
    return TranslationRefused(
        f"No translation from {language_name(source)} to {language_name(target)} is installed ({source}-{target}).")


def installed_pairs(model: Path) -> list[tuple[str, str]]:
    """(source, target) two-letter codes of every pair the model holds."""
    back = {three: two for two, three in APERTIUM_CODES.items()}
    pairs = []
    for mode in sorted((model / TRANSLATION_FOLDER / "modes").glob("*-*.mode")):
        source, _, target = mode.stem.partition("-")
        if source in back and target in back:
            pairs.append((back[source], back[target]))
    return pairs


def pipeline(model: Path, source: str, target: str) -> list[list[str]]:
    """The stages of the pair's pipeline, with data files in the model folder."""
    mode = model / TRANSLATION_FOLDER / "modes" / f"{APERTIUM_CODES.get(source, source)}-" \
                                                   f"{APERTIUM_CODES.get(target, target)}.mode"
    if not mode.is_file():
        raise missing_pair(source, target)
    lexer = shlex.shlex(mode.read_text("utf-8", "replace"), posix=True, punctuation_chars="|")
    lexer.whitespace_split = True
    stages: list[list[str]] = [[]]
    data = model / TRANSLATION_FOLDER
    for token in lexer:
        if token == "|":
            stages.append([])
        elif token == "$1":
            stages[-1].append("-n")  # no marks on unknown words
        elif token != "$2":
            path = Path(token)
            stages[-1].append(str(data / path.relative_to(APERTIUM_DATA)) if APERTIUM_DATA in path.parents
                              else token)
    if any(not stage or "/" in stage[0] for stage in stages):
        raise TranslationRefused(f"The {source}-{target} translation data is damaged; download the model again.")
    return [["apertium-destxt"], *stages, ["apertium-retxt"]]


def run_pipeline(stages: list[list[str]], text: str, token: CancelToken) -> str:
    children: list[subprocess.Popen] = []
    try:
        previous = None
        for stage in stages:
            token.check()
            try:
                child = subprocess.Popen(stage, stdin=previous.stdout if previous else subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, close_fds=True)
            except OSError as error:
                raise ToolFailed(f"apertium could not be started ({stage[0]}): {error.strerror or error}") from None
            if previous is not None:
                previous.stdout.close()
            token.attach(child)
            children.append(child)
            previous = child
        first = children[0]
        try:
            first.stdin.write(text.encode("utf-8"))
            first.stdin.close()
        except OSError:
            pass
        out = children[-1].stdout.read()
        for child in children:
            child.wait(timeout=TIMEOUT_SECONDS)
    finally:
        for child in children:
            token.detach(child)
            if child.poll() is None:
                kill_child(child)
            if child.stdout:
                child.stdout.close()
    token.check()
    failed = [child for child in children if child.returncode != 0]
    if failed:
        raise ToolFailed(f"apertium failed ({failed[0].args[0]}, exit status {failed[0].returncode}).")
    return out.decode("utf-8", "replace")


def translate(model: Path, texts: list[str], source: str, target: str, token: CancelToken,
              report: Report) -> list[str]:
    """The texts in the target language, in order (an empty text stays empty)."""
    if source == target:
        report(len(texts), len(texts))
        return list(texts)
    stages = pipeline(model, source, target)
    out: list[str] = []
    report(0, len(texts))
    for first in range(0, len(texts), BATCH_TEXTS):
        batch = [" ".join(text.split()) for text in texts[first:first + BATCH_TEXTS]]
        spoken = [text for text in batch if text]
        pieces = run_pipeline(stages, SEPARATOR.join(spoken), token).strip("\n").split(SEPARATOR) if spoken else []
        if len(pieces) != len(spoken):
            pieces = [run_pipeline(stages, text, token).strip() for text in spoken]
        answers = iter(piece.strip() for piece in pieces)
        out.extend(next(answers) if text else "" for text in batch)
        report(len(out), len(texts))
    return out
