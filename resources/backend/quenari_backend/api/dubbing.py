"""Dubbing: a job that speaks every line in its speaker's voice and mixes the track (polled as a speech job),
and the assembly of lines already rendered."""

from __future__ import annotations

import shutil
from concurrent.futures import ThreadPoolExecutor, as_completed

from ..audio_store import new_audio_id
from ..cancel import CancelToken, Cancelled, cancel_when_disconnected
from ..dubbing import CHANNELS, RATE, InvalidDub, Line, mix, parse_timing
from ..jobs import JobControl, JobFailure
from ..media import MediaRefused, ToolFailed, media_file
from ..speech.process import SynthesisError
from ..speech.renderer import SpeechUnavailable, processor_count
from ..speech.requests import InvalidSpeechRequest, parse_speech_request
from ..web import ClientGone, HttpError, Request, Response, Router, json_response
from .jobs import submit_job
from .speech import JOB_KIND, not_downloaded, speech_model

READY_MESSAGE = "Dubbed track ready to preview and export."
LANE = "dubbing"  # polled as a speech job, but never in the way of one


def _timing(request: Request):
    try:
        return parse_timing(request.json_object())
    except (InvalidDub, MediaRefused) as error:
        raise HttpError(422, str(error)) from None


def _item(app, audio_id: str, engine: str, voice: str, voice_name: str, seconds: float, notes: list[str]) -> dict:
    item = app.audio.audio_item(audio_id, engine, voice, voice_name, RATE, seconds)
    item["message"] = " ".join(notes) if notes else READY_MESSAGE
    item["adjusted_segments"] = notes
    return item


def start_job(app, request: Request) -> Response:
    duration, background, segments = _timing(request)
    lines = []
    for index, segment in enumerate(segments):
        body = segment.get("request")
        if not isinstance(body, dict):
            raise HttpError(422, f"Segment {index + 1} has no speech request.")
        try:
            speech = parse_speech_request(body, app.voices.speaking_voice)
        except InvalidSpeechRequest as error:
            raise HttpError(422, f"Segment {index + 1}: {error}") from None
        model = speech_model(app, speech.engine, speech.model_variant, speech.quantization, speech.mode)
        if model is None:
            raise HttpError(409, not_downloaded(speech.engine.display_name))
        lines.append((speech, model, float(segment["start"]), float(segment["end"])))

    def work(control: JobControl) -> dict:
        scratch = app.settings.work_dir / new_audio_id("dub")
        scratch.mkdir(parents=True)
        try:
            control.report(0, len(lines) + 1, f"Rendering line 1 of {len(lines)}")

            def render(index: int) -> Line:
                speech, model, start, end = lines[index]
                wav = app.speech.render_file(speech, model, scratch / f"line{index:05d}", control.token)
                return Line(start, end, app.media.decode(wav, RATE, CHANNELS, control.token))

            with ThreadPoolExecutor(processor_count()) as pool:  # the render slots bound the work at once
                futures = [pool.submit(render, index) for index in range(len(lines))]
                for done, _future in enumerate(as_completed(futures), start=1):
                    control.report(done, len(lines) + 1, f"Rendered {done} of {len(lines)} {'line' if len(lines) == 1 else 'lines'}")
                rendered = [future.result() for future in futures]
            control.report(len(lines), len(lines) + 1, "Mixing dubbed track...")
            mixed = mix(app.media, rendered, duration, background, control.token)
            audio_id = new_audio_id("dub")
            seconds = app.audio.write_wav(audio_id, mixed.frames, RATE, CHANNELS)
        except (SpeechUnavailable, SynthesisError, ToolFailed) as error:
            raise JobFailure(str(error)) from None
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        first = lines[0][0]
        return _item(app, audio_id, first.engine.id, first.voice.id, first.voice.name, seconds, mixed.notes)

    return submit_job(app, request, JOB_KIND, work, LANE)


def assemble(app, request: Request) -> Response:
    duration, background, segments = _timing(request)
    try:
        sources = [media_file(segment.get("output_path"), f"segments[{index}].output_path")
                   for index, segment in enumerate(segments)]
    except MediaRefused as error:
        raise HttpError(422, str(error)) from None
    token = CancelToken()
    try:
        with cancel_when_disconnected(request.connection, token):
            lines = [Line(float(segment["start"]), float(segment["end"]), app.media.decode(path, RATE, CHANNELS, token))
                     for segment, path in zip(segments, sources)]
            mixed = mix(app.media, lines, duration, background, token)
    except Cancelled:
        raise ClientGone from None
    except ToolFailed as error:
        raise HttpError(500, str(error)) from None
    audio_id = new_audio_id("dub")
    seconds = app.audio.write_wav(audio_id, mixed.frames, RATE, CHANNELS)
    return json_response(_item(app, audio_id, "dubbing", "", "Dubbed track", seconds, mixed.notes))


def register(router: Router) -> None:
    router.add("POST", "/v1/dubbing/jobs", start_job)
    router.add("POST", "/v1/dubbing/assemble", assemble)
