"""Running festival's `text2wave` with an HTS voice loaded from the model folder.

The voice's folder is handed over in an environment variable, never inside
the Scheme code, so no path can change what festival runs. Voice names come
from the catalogue only.
"""

from __future__ import annotations

import os
import re
from pathlib import Path

from ..cancel import CancelToken
from .process import run_renderer

VOICE_VARIABLE = "QUENARI_FESTIVAL_VOICE"
_VOICE_NAME = re.compile(r"^[a-z0-9_]+$")
MIN_RATE, MAX_RATE = 0.25, 4.0


def load_voice(voice: str, rate: float) -> str:
    """Scheme that loads `voice` from the folder in VOICE_VARIABLE and sets its speech rate."""
    if not _VOICE_NAME.match(voice):
        raise ValueError(f"not a festival voice name: {voice!r}")
    rate = min(MAX_RATE, max(MIN_RATE, rate))
    return (
        f'(begin (set! {voice}::hts_dir (getenv "{VOICE_VARIABLE}")) '
        f'(load (path-append {voice}::hts_dir "festvox/{voice}.scm")) '
        f'(set! {voice}::hts_engine_params (append {voice}::hts_engine_params (list (list "-r" {rate:.3f})))) '
        f"(voice_{voice}))"
    )


def render_piece(program: str, text: str, voice: str, voice_folder: Path, rate: float, out: Path,
                 token: CancelToken) -> None:
    """Writes the spoken text as a WAV file to `out` with the festival voice in `voice_folder`."""
    env = {**os.environ, VOICE_VARIABLE: f"{voice_folder}/"}
    args = [program, "-o", str(out), "-eval", load_voice(voice, rate)]
    run_renderer("festival", args, text, token, env)
