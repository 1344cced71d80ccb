"""The local model store: the data on this machine that each model's download copies.

Models come from Debian's own packages, never from the network:
- speech models: espeak-ng's data (package espeak-ng-data): the phoneme
  tables, and for each language the engine speaks its voice file and
  dictionary (English always, since every language reads Latin letters with
  it), and the voice variants of the engine's voices (and of saved voices
  and of voices made from descriptions, for an engine that speaks them); a
  voice that names a festival voice also gets that voice's folder (package
  festvox-us-slt-hts);
- recogniser models: pocketsphinx's English model (package pocketsphinx-en-us),
  and beside it the same acoustic model adapted to the engine's generated
  speech (its own parameters in models/data, made by scripts/adapt-recogniser);
- the translation model: apertium's data of every language pair installed
  (packages apertium-*, such as apertium-eng-spa), with the pair's mode file;
- the speaker identification and voice separation models: the settings of
  the engine's own methods (models/data), which the engine reads from the copy;
- the voice conversion model: its settings (models/data) and the espeak-ng
  data of the `chatterbox` voices, whose renderings give the catalogue
  targets' pitch and previews.

A payload lists each file with its path inside the model's folder:
`espeak-ng-data/…` (so espeak-ng runs with `--path=<model folder>`),
`festival/<voice>/…`, `pocketsphinx/en-us/…`, `apertium/modes/<pair>.mode` with
`apertium/<package>/…`, `speakers/…`, `separation/…` and `conversion/…`. Models the engine has
no use for have no payload and cannot be downloaded.
"""

from __future__ import annotations

import functools
import os
import re
import subprocess
from dataclasses import dataclass
from pathlib import Path

from ..speech.catalogue import ENGINES, LANGUAGE_ALIASES, LANGUAGES, SAVED_VOICE_ALL_VARIANTS, Engine
from ..speech.delivery import DESCRIPTION_VARIANTS

ESPEAK_FOLDER = "espeak-ng-data"
FESTIVAL_FOLDER = "festival"
RECOGNISER_FOLDER = "pocketsphinx/en-us"
GENERATED_SPEECH_MODEL = "en-us-generated"  # inside RECOGNISER_FOLDER: the acoustic model adapted to generated speech

ESPEAK_DATA_CANDIDATES = (
    Path("/usr/lib/x86_64-linux-gnu/espeak-ng-data"),
    Path("/usr/lib/aarch64-linux-gnu/espeak-ng-data"),
    Path("/usr/share/espeak-ng-data"),
)
FESTIVAL_VOICES = Path("/usr/share/festival/voices")
RECOGNISER_MODEL = Path("/usr/share/pocketsphinx/model/en-us")
APERTIUM_DATA = Path("/usr/share/apertium")
OWN_DATA = Path(__file__).with_name("data")
TRANSLATION_FOLDER = "apertium"
SPEAKERS_FILE = "speakers/speaker-identification.json"
SEPARATION_FILE = "separation/voice-separation.json"
CONVERSION_FILE = "conversion/voice-conversion.json"

ESPEAK_TABLES = ("phontab", "phonindex", "phondata", "intonations")
LATIN_DICTIONARY = "en"
RECOGNISER_FILES = (
    "en-us/README", "en-us/feat.params", "en-us/mdef", "en-us/means", "en-us/noisedict", "en-us/sendump",
    "en-us/transition_matrices", "en-us/variances", "en-us.lm.bin", "cmudict-en-us.dict",
)
# The adapted model shares the recorded one's layout; its own parameters are the engine's.
GENERATED_SPEECH_SHARED = ("feat.params", "mdef", "noisedict")
GENERATED_SPEECH_OWN = ("means", "variances", "transition_matrices", "sendump")
GENERATED_SPEECH_DATA = "recogniser-generated"

# Catalogue entries that speak with another entry's engine.
SPEECH_MODEL_ENGINES = {
    **{engine_id: engine_id for engine_id in ENGINES},
    "qwen3_tts_8bit": "qwen3_tts",
    "qwen3_tts_voice_design_4bit": "qwen3_tts",
    "pocket_tts_french_legacy": "pocket_tts",
}
RECOGNISER_MODELS = frozenset({
    "whisper_base", "whisper_small", "whisper_large_v3_turbo", "parakeet_tdt_0_6b_v3",
    "nemotron_3_5_asr_streaming_0_6b",
})
TRANSLATION_MODEL = "local_translation"
SPEAKERS_MODEL = "sortformer_diarization"
SEPARATION_MODEL = "htdemucs"
CONVERSION_MODEL = "vc_chatterbox"
CONVERSION_VOICES = "chatterbox"  # the engine whose voices are the catalogue's conversion targets
MODEL_NAMES = {
    "whisper_base": "Whisper Base",
    "whisper_small": "Whisper Small",
    "whisper_large_v3_turbo": "Whisper Large v3 Turbo",
    "parakeet_tdt_0_6b_v3": "Parakeet TDT 0.6B v3",
    "nemotron_3_5_asr_streaming_0_6b": "Nemotron 3.5 ASR Streaming",
    TRANSLATION_MODEL: "Local Translation",
    SPEAKERS_MODEL: "Sortformer Speaker Diarization",
    SEPARATION_MODEL: "HTDemucs",
    CONVERSION_MODEL: "Chatterbox Voice Conversion",
}
PACKAGES = {  # the Debian package behind each part of a payload, for messages
    ESPEAK_FOLDER: "espeak-ng-data", FESTIVAL_FOLDER: "festvox-us-slt-hts", "pocketsphinx": "pocketsphinx-en-us",
    TRANSLATION_FOLDER: "apertium-eng-spa",
}
_MODE_FILE = re.compile(r"'(/[^']+)'|(?<![\w'])(/usr/share/apertium/[^\s|']+)")


def model_name(key: str) -> str:
    return MODEL_NAMES.get(key, key)

_DATA_AT = re.compile(r"Data at:\s*(\S.*)$", re.MULTILINE)


class PayloadUnavailable(Exception):
    """The model cannot be downloaded on this machine; the message says why."""


@dataclass(frozen=True)
class PayloadFile:
    source: Path
    path: str  # inside the model's folder, "/"-separated
    size: int


def speech_engine_for(model_key: str) -> Engine | None:
    engine_id = SPEECH_MODEL_ENGINES.get(model_key)
    return ENGINES.get(engine_id) if engine_id else None


class ModelStore:
    def __init__(
        self,
        espeak_program: str | None,
        festival_voices: Path = FESTIVAL_VOICES,
        recogniser_model: Path = RECOGNISER_MODEL,
        apertium_data: Path = APERTIUM_DATA,
    ) -> None:
        self._espeak_program = espeak_program
        self.festival_voices = festival_voices
        self.recogniser_model = recogniser_model
        self.apertium_data = apertium_data

    @functools.cached_property
    def espeak_data(self) -> Path | None:
        """espeak-ng's own data folder, as the program reports it."""
        if self._espeak_program:
            try:
                out = subprocess.run([self._espeak_program, "--version"], capture_output=True, text=True,
                                     timeout=10, stdin=subprocess.DEVNULL).stdout
            except (OSError, subprocess.SubprocessError):
                out = ""
            found = _DATA_AT.search(out)
            if found and Path(found.group(1).strip(), "phontab").is_file():
                return Path(found.group(1).strip())
        return next((folder for folder in ESPEAK_DATA_CANDIDATES if (folder / "phontab").is_file()), None)

    def payload(self, model_key: str) -> list[PayloadFile]:
        """The files a download of this model copies, with their sizes; raises PayloadUnavailable."""
        engine = speech_engine_for(model_key)
        if engine is not None:
            return self._with_sizes(self._speech_files(engine))
        if model_key in RECOGNISER_MODELS:
            adapted = f"{RECOGNISER_FOLDER}/{GENERATED_SPEECH_MODEL}"
            return self._with_sizes(
                [(self.recogniser_model / name, f"{RECOGNISER_FOLDER}/{name}") for name in RECOGNISER_FILES]
                + [(self.recogniser_model / "en-us" / name, f"{adapted}/{name}") for name in GENERATED_SPEECH_SHARED]
                + [(OWN_DATA / GENERATED_SPEECH_DATA / name, f"{adapted}/{name}") for name in GENERATED_SPEECH_OWN]
            )
        if model_key == TRANSLATION_MODEL:
            return self._with_sizes(self._translation_files())
        if model_key == SPEAKERS_MODEL:
            return self._with_sizes([(OWN_DATA / Path(SPEAKERS_FILE).name, SPEAKERS_FILE)])
        if model_key == SEPARATION_MODEL:
            return self._with_sizes([(OWN_DATA / Path(SEPARATION_FILE).name, SEPARATION_FILE)])
        if model_key == CONVERSION_MODEL:
            return self._with_sizes([*self._speech_files(ENGINES[CONVERSION_VOICES]),
                                     (OWN_DATA / Path(CONVERSION_FILE).name, CONVERSION_FILE)])
        raise PayloadUnavailable(f"{model_key} cannot be downloaded on this machine: nothing here uses it yet.")

    def _translation_files(self) -> list[tuple[Path, str]]:
        """Each installed apertium pair's mode file and every data file it names."""
        files: list[tuple[Path, str]] = []
        modes = sorted((self.apertium_data / "modes").glob("*.mode"))
        if not modes:
            raise PayloadUnavailable("No apertium language pair is installed (Debian packages apertium-*).")
        for mode in modes:
            files.append((mode, f"{TRANSLATION_FOLDER}/modes/{mode.name}"))
            for named in apertium_files(mode.read_text("utf-8", "replace")):
                path = Path(named)
                if APERTIUM_DATA in path.parents:
                    files.append((self.apertium_data / path.relative_to(APERTIUM_DATA),
                                  f"{TRANSLATION_FOLDER}/{path.relative_to(APERTIUM_DATA).as_posix()}"))
        return list(dict.fromkeys(files))

    def _speech_files(self, engine: Engine) -> list[tuple[Path, str]]:
        data = self.espeak_data
        if data is None:
            raise PayloadUnavailable("espeak-ng's data is not installed (Debian package espeak-ng-data).")
        languages = _language_files(data)
        names = [*ESPEAK_TABLES, f"{LATIN_DICTIONARY}_dict"]
        for espeak_voice in espeak_voices(engine):
            if espeak_voice not in languages:
                raise PayloadUnavailable(f"espeak-ng has no voice for '{espeak_voice}'.")
            voice_file, dictionary = languages[espeak_voice]
            names += [voice_file, f"{dictionary}_dict"]
        variants = [voice.variant for voice in engine.voices]
        if engine.clones:
            variants += SAVED_VOICE_ALL_VARIANTS
        if engine.designs_voices:
            variants += DESCRIPTION_VARIANTS
        names += [f"voices/!v/{variant}" for variant in variants]
        files = [(data / name, f"{ESPEAK_FOLDER}/{name}") for name in dict.fromkeys(names)]
        for festival_voice in dict.fromkeys(voice.festival for voice in engine.voices if voice.festival):
            files += self._festival_files(festival_voice)
        return files

    def _festival_files(self, voice: str) -> list[tuple[Path, str]]:
        """A festival voice's folder, when festival's voice is installed (otherwise espeak-ng speaks instead)."""
        folder = next((found for found in sorted(self.festival_voices.glob(f"*/{voice}")) if found.is_dir()), None)
        if folder is None:
            return []
        files = []
        for current, subfolders, names in os.walk(folder):
            subfolders.sort()
            for name in sorted(names):
                source = Path(current, name)
                files.append((source, f"{FESTIVAL_FOLDER}/{voice}/{source.relative_to(folder).as_posix()}"))
        return files

    @staticmethod
    def _with_sizes(files: list[tuple[Path, str]]) -> list[PayloadFile]:
        payload = []
        for source, path in files:
            try:
                size = source.stat().st_size
            except OSError:
                package = PACKAGES.get(path.split("/")[0], "")
                hint = f" (Debian package {package})" if package else ""
                raise PayloadUnavailable(f"This machine's model data is missing {source}{hint}.") from None
            payload.append(PayloadFile(source, path, size))
        return payload


def espeak_voices(engine: Engine) -> list[str]:
    """Every espeak-ng voice the engine may speak with: its languages and the accents of them."""
    voices = [LANGUAGES[code][1] for code in engine.languages]
    voices += [espeak_voice for code, espeak_voice in LANGUAGE_ALIASES.values() if code in engine.languages]
    return list(dict.fromkeys(voices))


@functools.lru_cache(maxsize=4)
def _language_files(data: Path) -> dict[str, tuple[str, str]]:
    """espeak voice name -> (its voice file under the data folder, its dictionary's name).

    A voice file's first `language` line names its voice; the dictionary is
    named by a `dictionary` line, else by that language without its region.
    Where several files name one language, the file called by it wins.
    """
    found: dict[str, tuple[str, str]] = {}
    for current, _subfolders, names in os.walk(data / "lang"):
        for name in sorted(names):
            path = Path(current, name)
            language, dictionary = _read_voice_file(path)
            if language is None:
                continue
            known = found.get(language)
            if known is None or name.lower() == language:
                found[language] = (path.relative_to(data).as_posix(), dictionary or language.split("-")[0])
    return found


def _read_voice_file(path: Path) -> tuple[str | None, str | None]:
    language = dictionary = None
    try:
        lines = path.read_text("latin-1").splitlines()
    except OSError:
        return None, None
    for line in lines:
        words = line.split()
        if len(words) >= 2 and words[0] == "language" and language is None:
            language = words[1].lower()
        elif len(words) >= 2 and words[0] == "dictionary":
            dictionary = words[1]
    return language, dictionary


def apertium_files(mode: str) -> list[str]:
    """The data files an apertium mode file names (quoted or bare paths under APERTIUM_DATA)."""
    return [quoted or bare for quoted, bare in _MODE_FILE.findall(mode)]
