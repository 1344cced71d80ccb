"""The application object: the services every endpoint shares, and the route table."""

from __future__ import annotations

from collections import OrderedDict

from .api.speech import JOB_KIND as SPEECH_JOBS
from .audio_store import AudioStore
from .jobs import LANE_WORKERS, JobRegistry
from .machine import MachineMonitor
from .media import Media
from .models.downloads import DownloadManager
from .models.storage import ModelStorage
from .models.store import ModelStore
from .play_events import PlayEvents
from .request_log import RequestLog
from .settings import Settings
from .speech.renderer import SpeechRenderer, processor_count
from .transcription.service import Transcriber
from .voices.library import VoiceLibrary
from .web import Router

KEPT_MOVES = 50


class App:
    def __init__(self, settings: Settings, port: int) -> None:
        self.settings = settings
        self.port = port
        self.audio = AudioStore(settings.audio_dir)
        self.speech = SpeechRenderer(settings.espeak, self.audio, settings.work_dir, festival=settings.festival,
                                     ffmpeg=settings.ffmpeg)
        self.media = Media(settings.ffmpeg, settings.ffprobe)
        self.transcriber = Transcriber(self.media, settings.recogniser, settings.work_dir, self.audio)
        # Speech jobs come from the page in front, a book's chapters and other programs at once: as many run
        # as there are render slots. Every other kind of work has its own lane of LANE_WORKERS.
        self.jobs = JobRegistry(lanes={SPEECH_JOBS: max(LANE_WORKERS, processor_count())})
        self.model_storage = ModelStorage.from_settings(settings)
        self.model_store = ModelStore(settings.espeak)
        self.downloads = DownloadManager(self.model_storage, self.model_store)
        self.voices = VoiceLibrary(settings.voice_root or settings.output_root.parent / "voices")
        self.model_moves = _Moves()
        self.machine = MachineMonitor()
        self.selected_model: str | None = None  # the studio's choice (activate); what runs is app.speech.resident
        self.request_log = RequestLog()
        self.mcp_events = PlayEvents()
        self.router = Router()

    def close(self) -> None:
        self.downloads.shutdown()
        self.jobs.close()
        self.speech.unload()


class _Moves(OrderedDict):
    """Progress counters of the latest model moves, by job id."""

    def __setitem__(self, key, value) -> None:
        super().__setitem__(key, value)
        while len(self) > KEPT_MOVES:
            self.popitem(last=False)


def build_app(settings: Settings, port: int) -> App:
    from .api import ENDPOINT_MODULES

    app = App(settings, port)
    for module in ENDPOINT_MODULES:
        module.register(app.router)
    return app
