"""The engine's endpoints, one module per group. Each module has `register(router)`."""

from . import audio, conversion, dubbing, model_files, models, speech, system, transcription, translation, voices

ENDPOINT_MODULES = (system, voices, speech, audio, models, model_files, transcription, translation, dubbing,
                    conversion)
