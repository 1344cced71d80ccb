"""The speech engines this engine serves, as data.

Every engine id of the interface's model catalogue is rendered with espeak-ng:
an engine fixes its pace (words per minute at speed 1), its pitch range (how
much the intonation moves), its languages and which tuning values it reads
(`controls`: "temperature", "exaggeration", "seed"); each of its voices fixes a
gender, a home language, an espeak variant and a pitch. A request's language
picks the espeak voice (`LANGUAGES`); its speed scales the pace. The engine
that should sound best gives its English voice a festival HTS voice, which
speaks English in place of espeak-ng. Engines that clone also speak saved
voices (voices/library.py), each with the pace and pitch it was fitted to.
Adding an engine or a voice means adding a row here.

Every language an engine speaks has voices of its own, since pages offer the
voices of the language they speak: where the rows name none, the engine's
first female and first male voice are offered again in that language (same
name, variant and pitch; id "<voice id>_<code>").
"""

from __future__ import annotations

from dataclasses import dataclass, replace

from .omnivoice_languages import SPOKEN_LANGUAGES as OMNIVOICE_LANGUAGES

# code -> (English name, espeak-ng voice). Only languages espeak-ng can speak.
LANGUAGES: dict[str, tuple[str, str]] = {
    "en": ("English", "en-us"),
    "ar": ("Arabic", "ar"),
    "bg": ("Bulgarian", "bg"),
    "bn": ("Bengali", "bn"),
    "ca": ("Catalan", "ca"),
    "cs": ("Czech", "cs"),
    "da": ("Danish", "da"),
    "de": ("German", "de"),
    "el": ("Greek", "el"),
    "es": ("Spanish", "es"),
    "et": ("Estonian", "et"),
    "fa": ("Persian", "fa"),
    "fi": ("Finnish", "fi"),
    "fr": ("French", "fr-fr"),
    "he": ("Hebrew", "he"),
    "hi": ("Hindi", "hi"),
    "hr": ("Croatian", "hr"),
    "hu": ("Hungarian", "hu"),
    "id": ("Indonesian", "id"),
    "it": ("Italian", "it"),
    "ja": ("Japanese", "ja"),
    "ko": ("Korean", "ko"),
    "lt": ("Lithuanian", "lt"),
    "lv": ("Latvian", "lv"),
    "ms": ("Malay", "ms"),
    "mt": ("Maltese", "mt"),
    "my": ("Burmese", "my"),
    "nl": ("Dutch", "nl"),
    "no": ("Norwegian", "nb"),
    "pl": ("Polish", "pl"),
    "pt": ("Portuguese", "pt"),
    "ro": ("Romanian", "ro"),
    "ru": ("Russian", "ru"),
    "sk": ("Slovak", "sk"),
    "sl": ("Slovenian", "sl"),
    "sr": ("Serbian", "sr"),
    "sv": ("Swedish", "sv"),
    "sw": ("Swahili", "sw"),
    "ta": ("Tamil", "ta"),
    "te": ("Telugu", "te"),
    "th": ("Thai", "th"),
    "tr": ("Turkish", "tr"),
    "uk": ("Ukrainian", "uk"),
    "ur": ("Urdu", "ur"),
    "vi": ("Vietnamese", "vi"),
    "yue": ("Cantonese", "yue"),
    "zh": ("Mandarin Chinese", "cmn"),
}
# Then every language of OmniVoice's table that espeak-ng speaks, named as the table names it; a code
# listed above keeps its row (and the accent it picks).
for _code, _name, _espeak_voice in OMNIVOICE_LANGUAGES:
    LANGUAGES.setdefault(_code, (_name, _espeak_voice))

# Names the interface uses for languages, lower-case, beside the codes and English names above.
# The accents of English keep their own espeak voice.
LANGUAGE_ALIASES: dict[str, tuple[str, str]] = {
    "american english": ("en", "en-us"),
    "british english": ("en", "en-gb"),
    "chinese": ("zh", "cmn"),
    "mandarin": ("zh", "cmn"),
    "brazilian portuguese": ("pt", "pt-br"),
}

# The espeak variants saved voices speak with, by gender (voices/fitting.py fits their pitch and pace), and
# the whispering ones, which a whispered recording's voice and a description that whispers use.
SAVED_VOICE_VARIANTS: dict[str, str] = {"female": "f3", "male": "m3"}
WHISPER_VARIANTS: dict[str, str] = {"female": "whisperf", "male": "whisper"}
SAVED_VOICE_ALL_VARIANTS = (*SAVED_VOICE_VARIANTS.values(), *WHISPER_VARIANTS.values())

# Values that mean "no particular language": the voice's own language is spoken.
AUTO_LANGUAGES = frozenset({"", "auto", "auto-detect", "na", "language agnostic", "multilingual"})


@dataclass(frozen=True)
class Voice:
    id: str
    name: str
    gender: str  # "Female" or "Male"
    language: str  # as the interface shows it: a name or a code
    variant: str  # espeak-ng voice variant (a file of espeak-ng-data/voices/!v)
    pitch: int = 50  # espeak-ng pitch, 0..99
    tags: tuple[str, ...] = ()
    festival: str | None = None  # a festival voice that speaks its English instead, where installed
    # A saved voice (a clone) brings its own pace, pitch range, a pitch shift applied after rendering and
    # the level of its speech; catalogue voices take the engine's pace and range.
    wpm: int | None = None
    range: int | None = None
    shift: float = 1.0
    level_db: float | None = None

    def record(self, engine: str) -> dict:
        return {
            "id": self.id,
            "engine": engine,
            "name": self.name,
            "language": self.language,
            "gender": self.gender,
            "tags": list(self.tags),
        }


@dataclass(frozen=True)
class Engine:
    id: str
    display_name: str
    wpm: int  # words per minute at speed 1
    languages: tuple[str, ...]  # codes of LANGUAGES
    voices: tuple[Voice, ...]
    pitch_range: int = 50  # espeak-ng pitch range, 0..100
    controls: frozenset[str] = frozenset()  # tuning values the engine reads besides speed
    designs_voices: bool = False  # speaks from a description of a voice ("voice_design" mode)
    clones: bool = True  # speaks with saved voices (clones and designed voices)

    @property
    def default_voice(self) -> Voice:
        return self.voices[0]

    def voice(self, voice_id: str) -> Voice | None:
        return next((v for v in self.voices if v.id == voice_id), None)


def resolve_language(value: str | None) -> tuple[str, str] | None:
    """(code, espeak voice) for a language code or name; None for "auto"-like values.

    Raises KeyError for a language espeak-ng cannot speak.
    """
    key = (value or "").strip().lower()
    if key in AUTO_LANGUAGES:
        return None
    if key in LANGUAGE_ALIASES:
        return LANGUAGE_ALIASES[key]
    if key in LANGUAGES:
        return key, LANGUAGES[key][1]
    for code, (name, espeak_voice) in LANGUAGES.items():
        if name.lower() == key:
            return code, espeak_voice
    raise KeyError(value)


def _voice(id: str, name: str, gender: str, language: str, variant: str, pitch: int = 50, *tags: str,
           festival: str | None = None) -> Voice:
    return Voice(id, name, gender, language, variant, pitch, tags, festival)


def _engine(id: str, display_name: str, wpm: int, languages: str, voices: list[Voice], pitch_range: int = 50,
            controls: str = "", designs_voices: bool = False, clones: bool = True) -> Engine:
    codes = tuple(code for code in languages.split() if code in LANGUAGES)
    return Engine(id, display_name, wpm, codes, (*voices, *_language_voices(voices, codes)), pitch_range,
                  frozenset(controls.split()), designs_voices, clones)


def _language_voices(voices: list[Voice], codes: tuple[str, ...]) -> list[Voice]:
    """The first female and male voice again for each language that no voice speaks."""
    spoken = {resolve_language(voice.language)[0] for voice in voices}
    models = [next(voice for voice in voices if voice.gender == gender) for gender in ("Female", "Male")]
    return [replace(model, id=f"{model.id}_{code}", language=LANGUAGES[code][0], festival=None)
            for code in codes if code not in spoken for model in models]


_ALL = " ".join(LANGUAGES)

ENGINES: dict[str, Engine] = {
    engine.id: engine
    for engine in [
        _engine("kokoro", "Kokoro", 175, "en hi es fr it pt ja zh", [
            _voice("af_heart", "Heart", "Female", "American English", "f3", 55),
            _voice("af_bella", "Bella", "Female", "American English", "Annie", 58, "Warm"),
            _voice("af_nicole", "Nicole", "Female", "American English", "f5", 48, "Soft"),
            _voice("am_adam", "Adam", "Male", "American English", "adam", 45),
            _voice("am_michael", "Michael", "Male", "American English", "Michael", 40),
            _voice("bf_emma", "Emma", "Female", "British English", "f2", 55),
            _voice("bm_george", "George", "Male", "British English", "m3", 42),
            _voice("ef_dora", "Dora", "Female", "Spanish", "f4", 55),
            _voice("ff_siwis", "Siwis", "Female", "French", "f1", 55),
            _voice("hf_alpha", "Alpha", "Female", "Hindi", "f2", 52),
            _voice("if_sara", "Sara", "Female", "Italian", "f3", 55),
            _voice("jf_alpha", "Alpha", "Female", "Japanese", "f4", 58),
            _voice("pf_dora", "Dora", "Female", "Portuguese", "f1", 55),
            _voice("zf_xiaobei", "Xiaobei", "Female", "Mandarin Chinese", "f2", 60),
        ], pitch_range=55, clones=False),
        _engine("pocket_tts", "Pocket TTS", 168, "en fr de pt it es", [
            _voice("pocket_ava", "Ava", "Female", "English", "f2", 60),
            _voice("pocket_leo", "Leo", "Male", "English", "m2", 45),
        ], pitch_range=40, controls="temperature"),
        _engine("supertonic", "Supertonic", 185,
                "en es fr de hi ja ko pt ru it nl pl tr ar cs da el fi hu id ro sk sv uk vi bg hr et lv lt sl", [
            _voice("supertonic_f1", "Nova", "Female", "English", "f5", 56),
            _voice("supertonic_m1", "Orion", "Male", "English", "m4", 44),
        ], pitch_range=48, controls="seed", clones=False),
        _engine("vibevoice", "VibeVoice", 158, "en zh", [
            _voice("vibevoice_alice", "Alice", "Female", "English", "f4", 52, "Narration"),
            _voice("vibevoice_carter", "Carter", "Male", "English", "m6", 40, "Narration"),
        ], pitch_range=70),
        _engine("omnivoice", "OmniVoice", 172, _ALL, [
            _voice("omnivoice_iris", "Iris", "Female", "English", "f1", 66),
            _voice("omnivoice_felix", "Felix", "Male", "English", "m7", 46),
        ], pitch_range=75, controls="temperature"),
        _engine("qwen3_tts", "Qwen3 TTS", 164, "en zh ja ko es fr de pt ru", [
            _voice("qwen3_vivian", "Vivian", "Female", "English", "linda", 54, festival="cmu_us_slt_arctic_hts"),
            _voice("qwen3_ryan", "Ryan", "Male", "English", "m1", 44),
        ], pitch_range=62, controls="temperature", designs_voices=True),
        _engine("ming3_tts", "Ming 3.0 TTS", 170, "zh en ja ko de fr es", [
            _voice("ming3_lin", "Lin", "Female", "Mandarin Chinese", "f3", 58),
            _voice("ming3_ethan", "Ethan", "Male", "English", "m5", 44),
        ], pitch_range=66, controls="seed", designs_voices=True),
        _engine("audio8_tts", "Audio8 TTS", 178, "yue zh nl en fr de it ja ko pl es", [
            _voice("audio8_mia", "Mia", "Female", "English", "f3", 41),
            _voice("audio8_noah", "Noah", "Male", "English", "david", 44),
        ], pitch_range=52, controls="temperature seed"),
        _engine("sopro_tts", "Sopro V2 Turbo", 190, "en pt fr de", [
            _voice("sopro_lena", "Lena", "Female", "English", "f4", 52),
            _voice("sopro_tom", "Tom", "Male", "English", "john", 46),
        ], pitch_range=35, controls="temperature seed"),
        _engine("voxcpm2", "VoxCPM2", 166,
                "ar my zh da nl en fi fr de el he hi id it ja km ko lo ms no pl pt ru es sw sv tl th tr vi", [
            _voice("voxcpm2_aria", "Aria", "Female", "English", "anika", 54),
            _voice("voxcpm2_max", "Max", "Male", "English", "max", 45),
        ], pitch_range=58, controls="seed", designs_voices=True),
        _engine("moss_tts_v15", "MOSS-TTS 1.5", 162, "en zh", [
            _voice("moss_yue", "Yue", "Female", "Mandarin Chinese", "f5", 57),
            _voice("moss_james", "James", "Male", "English", "edward", 43),
        ], pitch_range=68, controls="temperature seed"),
        _engine("chatterbox", "Chatterbox Turbo", 180, "en", [
            _voice("chatterbox_grace", "Grace", "Female", "English", "f2", 68, "Expressive"),
            _voice("chatterbox_owen", "Owen", "Male", "English", "rob", 44, "Expressive"),
        ], pitch_range=80, controls="temperature"),
        _engine("chatterbox_multilingual", "Chatterbox Multilingual", 174,
                "ar da de el en es fi fr he hi it ja ko ms nl no pl pt ru sv sw tr zh", [
            _voice("chatterbox_ml_sofia", "Sofia", "Female", "English", "f1", 55),
            _voice("chatterbox_ml_marco", "Marco", "Male", "English", "edward", 45),
        ], pitch_range=72, controls="temperature exaggeration"),
        _engine("fireredtts3", "FireRedTTS3", 182,
                "zh en yue ja ko es fr ru ar tr id pt it nl vi de uk th pl ro el cs fi hi", [
            _voice("firered_mei", "Mei", "Female", "Mandarin Chinese", "f4", 64),
            _voice("firered_daniel", "Daniel", "Male", "English", "benjamin", 44),
        ], pitch_range=45, controls="seed"),
    ]
}
