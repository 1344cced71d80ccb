"""The engine's endpoints, one module per group. Each module has `register(router)`."""

from . import (
    audio,
    conversion,
    dubbing,
    local_api,
    mcp,
    model_files,
    models,
    speech,
    system,
    transcription,
    translation,
    voices,
)

ENDPOINT_MODULES = (system, voices, speech, audio, models, model_files, transcription, translation, dubbing,
                    conversion, local_api, mcp)
