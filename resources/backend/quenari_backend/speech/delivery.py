"""How a request's tuning values shape the espeak-ng voicing.

- temperature (engines that read it): a steadier or livelier intonation, as a
  wider or narrower pitch range;
- exaggeration (engines that read it): more dramatic delivery, a wider range
  and a slightly raised pitch;
- seed (engines that read it, and every voice design): a small, repeatable
  change of pitch, range and pace, so the same seed gives the same audio and
  another seed another take;
- an emotion (the Ming engine's emotion control): pitch, range and pace;
- a description of a voice (the Ming engine's direction, or voice design):
  gender, pitch, pace and range taken from the words of the description;
- expression tags (the Ming engine's "[Laughter]" and the like): spoken as
  the sound they name instead of read out.
"""

from __future__ import annotations

import random
import re
from dataclasses import dataclass, replace

from .catalogue import WHISPER_VARIANTS

BASE_TEMPERATURE = 0.7
SEED_PITCH, SEED_RANGE, SEED_PACE = 6, 10, 0.04

# emotion -> (pitch change, range factor, pace factor)
EMOTIONS: dict[str, tuple[int, float, float]] = {
    "neutral": (0, 1.0, 1.0),
    "happy": (8, 1.35, 1.06),
    "sad": (-9, 0.55, 0.85),
    "angry": (3, 1.5, 1.1),
    "fearful": (12, 1.2, 1.15),
    "disgusted": (-5, 0.8, 0.92),
    "surprised": (14, 1.6, 1.0),
}

# Inline expression tags and the sound each is spoken as (None: a short breath of silence).
EXPRESSIONS: dict[str, str | None] = {
    "breathing": None,
    "cough": "ahem.",
    "sigh": "haah.",
    "laughter": "ha ha ha!",
    "surprise-ah": "ah!",
    "surprise-oh": "oh!",
    "dissatisfaction-hnn": "hmm.",
    "uhm": "uhm,",
    "confirmation-en": "mm hm.",
    "question-ei": "eh?",
    "question-ah": "ah?",
    "question-en": "hm?",
    "question-oh": "oh?",
    "question-huh": "huh?",
}
BREATH_TAG = "<400ms>"
# espeak variants a description may choose besides the voices' own: whispering, then old, by gender.
OLD_VARIANTS = {"female": "grandma", "male": "grandpa"}
DESCRIPTION_VARIANTS = (*WHISPER_VARIANTS.values(), *OLD_VARIANTS.values())
_EXPRESSION = re.compile(r"\[(" + "|".join(re.escape(tag) for tag in EXPRESSIONS) + r")\]", re.IGNORECASE)

# Words of a voice description -> what they change.
_FEMALE = re.compile(r"\b(female|woman|women|girl|feminine|lady|she|her)\b", re.IGNORECASE)
_MALE = re.compile(r"\b(male|man|men|boy|masculine|gentleman|he|his)\b", re.IGNORECASE)
_DESCRIPTION_WORDS: list[tuple[re.Pattern[str], dict[str, float]]] = [
    (re.compile(r"\b(deep|low|baritone|bass|gravelly|husky)\b", re.I), {"pitch": -14}),
    (re.compile(r"\b(high|bright|young|youthful|child|light)\b", re.I), {"pitch": 12}),
    (re.compile(r"\b(slow|calm|deliberate|relaxed|soothing|gentle)\b", re.I), {"pace": 0.86}),
    (re.compile(r"\b(fast|quick|energetic|excited|brisk|urgent)\b", re.I), {"pace": 1.15}),
    (re.compile(r"\b(monotone|flat|steady|robotic|neutral)\b", re.I), {"range": 0.4}),
    (re.compile(r"\b(expressive|dramatic|emotional|cinematic|lively|animated|warm)\b", re.I), {"range": 1.5}),
    (re.compile(r"\b(whisper|whispering|breathy|soft)\b", re.I), {"whisper": 1}),
    (re.compile(r"\b(old|elderly|aged|grandfather|grandmother)\b", re.I), {"old": 1}),
]


@dataclass(frozen=True)
class Delivery:
    """Changes to a voice's base voicing."""

    variant: str | None = None  # another espeak variant
    pitch: int = 0  # added to the voice's pitch
    range_factor: float = 1.0
    pace: float = 1.0  # multiplies the words per minute

    def then(self, other: "Delivery") -> "Delivery":
        return Delivery(
            variant=other.variant or self.variant,
            pitch=self.pitch + other.pitch,
            range_factor=self.range_factor * other.range_factor,
            pace=self.pace * other.pace,
        )


def from_temperature(temperature: float) -> Delivery:
    return Delivery(range_factor=max(0.1, 0.4 + temperature * 6 / 7))


def from_exaggeration(exaggeration: float) -> Delivery:
    return Delivery(pitch=round((exaggeration - 0.5) * 10), range_factor=0.5 + exaggeration)


def from_seed(seed: int) -> Delivery:
    """Seed 0 keeps the voice as it is; any other seed gives its own small, repeatable change."""
    if seed == 0:
        return Delivery()
    rng = random.Random(seed)
    return Delivery(
        pitch=rng.randint(-SEED_PITCH, SEED_PITCH),
        range_factor=1 + rng.randint(-SEED_RANGE, SEED_RANGE) / 50,
        pace=1 + rng.uniform(-SEED_PACE, SEED_PACE),
    )


def from_emotion(emotion: str) -> Delivery:
    pitch, range_factor, pace = EMOTIONS[emotion]
    return Delivery(pitch=pitch, range_factor=range_factor, pace=pace)


def from_description(description: str, female_variant: str, male_variant: str) -> Delivery:
    """A voice made from its description; a description that names no gender keeps the voice's."""
    changes: dict[str, float] = {}
    for pattern, effect in _DESCRIPTION_WORDS:
        if pattern.search(description):
            for key, value in effect.items():
                changes[key] = changes.get(key, 1.0 if key in ("pace", "range") else 0) + (
                    value - 1 if key in ("pace", "range") else value)
    variant = None
    if _FEMALE.search(description) and not _MALE.search(description):
        variant = female_variant
    elif _MALE.search(description) and not _FEMALE.search(description):
        variant = male_variant
    gender = "female" if variant == female_variant else "male"
    if changes.get("whisper"):
        variant = WHISPER_VARIANTS[gender]
    elif changes.get("old"):
        variant = OLD_VARIANTS[gender]
    return Delivery(
        variant=variant,
        pitch=int(changes.get("pitch", 0)),
        range_factor=max(0.1, changes.get("range", 1.0)),
        pace=max(0.5, changes.get("pace", 1.0)),
    )


def speak_expressions(text: str) -> str:
    """Expression tags spoken as the sounds they name; a breath becomes a short pause."""
    return _EXPRESSION.sub(lambda match: f" {EXPRESSIONS[match.group(1).lower()] or BREATH_TAG} ", text)


def with_delivery(voicing, delivery: Delivery):
    """The voicing changed by a delivery (a `Voicing` of espeak.py)."""
    return replace(
        voicing,
        variant=delivery.variant or voicing.variant,
        pitch=voicing.pitch + delivery.pitch,
        range=round(voicing.range * delivery.range_factor),
        wpm=round(voicing.wpm * delivery.pace),
    )
