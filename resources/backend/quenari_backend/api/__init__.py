"""The engine's endpoints, one module per group. Each module has `register(router)`."""

from . import audio, model_files, models, speech, system, voices

ENDPOINT_MODULES = (system, voices, speech, audio, models, model_files)
