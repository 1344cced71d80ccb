"""The application object: the services every endpoint shares, and the route table."""

from __future__ import annotations

from .audio_store import AudioStore
from .jobs import JobRegistry
from .settings import Settings
from .speech.renderer import SpeechRenderer
from .web import Router


class App:
    def __init__(self, settings: Settings, port: int) -> None:
        self.settings = settings
        self.port = port
        self.audio = AudioStore(settings.audio_dir)
        self.speech = SpeechRenderer(settings.espeak, self.audio, settings.work_dir)
        self.jobs = JobRegistry()
        self.router = Router()

    def close(self) -> None:
        self.jobs.close()


def build_app(settings: Settings, port: int) -> App:
    from .api import ENDPOINT_MODULES

    app = App(settings, port)
    for module in ENDPOINT_MODULES:
        module.register(app.router)
    return app
