"""Generated audio: served by id with byte ranges, cleared, saved from the interface, repaired section by
section; stretches of local media files served for listening, and the length of their sound and picture."""

from __future__ import annotations

import base64
import binascii
import hashlib
import io
import math
import os
import wave

from ..audio_store import new_audio_id
from ..byte_ranges import Unsatisfiable, parse_range
from ..cancel import CancelToken, Cancelled, cancel_when_disconnected
from ..media import MediaRefused, ToolFailed, media_file
from ..web import ClientGone, FileBody, HttpError, Request, Response, Router, json_response

MAX_SAVED_AUDIO_BYTES = 256 * 1024 * 1024
PREVIEW_RATE = 44100
PREVIEW_CHANNELS = 2
PREVIEW_FOLDER = "previews"
KEPT_PREVIEWS = 32


def file_response(request: Request, path) -> Response:
    size = path.stat().st_size
    headers = {"Accept-Ranges": "bytes", "Cache-Control": "no-cache"}
    try:
        selected = parse_range(request.header("Range"), size)
    except Unsatisfiable:
        headers["Content-Range"] = f"bytes */{size}"
        raise HttpError(416, "Requested range is not satisfiable.", headers) from None
    if selected is None:
        return Response(200, FileBody(path, 0, size), "audio/wav", headers)
    first, last = selected
    headers["Content-Range"] = f"bytes {first}-{last}/{size}"
    return Response(206, FileBody(path, first, last - first + 1), "audio/wav", headers)


def serve_audio(app, request: Request) -> Response:
    path = app.audio.find(request.params["audio_id"])
    if path is None:
        raise HttpError(404, "Audio not found.")
    return file_response(request, path)


def clear_audio(app, request: Request) -> Response:
    return json_response({"deleted": app.audio.clear()})


def _text(body: dict, name: str, default: str = "") -> str:
    value = body.get(name, default)
    if value is None:
        return default
    if not isinstance(value, str):
        raise HttpError(422, f"Field '{name}' must be a string.")
    return value


def save_audio(app, request: Request) -> Response:
    """A WAV clip the interface holds (base64) saved as a generated audio item."""
    body = request.json_object()
    if _text(body, "extension", "wav").lower() != "wav":
        raise HttpError(422, "Only WAV audio can be saved.")
    try:
        data = base64.b64decode(_text(body, "audio_base64"), validate=True)
        with wave.open(io.BytesIO(data)) as clip:
            channels, width, rate = clip.getnchannels(), clip.getsampwidth(), clip.getframerate()
            frames = clip.readframes(clip.getnframes())
    except (binascii.Error, ValueError):
        raise HttpError(422, "Field 'audio_base64' must hold base64 text.") from None
    except (wave.Error, EOFError):
        raise HttpError(422, "Field 'audio_base64' does not hold a WAV file.") from None
    if not frames:
        raise HttpError(422, "The WAV file holds no audio.")
    audio_id = new_audio_id("saved")
    seconds = app.audio.write_wav(audio_id, frames, rate, channels, width)
    item = app.audio.audio_item(audio_id, _text(body, "engine"), _text(body, "voice"),
                                _text(body, "voice_name") or None, rate, seconds)
    item["message"] = _text(body, "message") or None
    return json_response(item)


def _section_times(section: dict, index: int) -> tuple[float, float]:
    times = []
    for name in ("start", "end"):
        value = section.get(name)
        if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) or value < 0:
            raise HttpError(422, f"Field 'sections[{index}].{name}' must be a number of seconds.")
        times.append(float(value))
    if times[1] < times[0]:
        raise HttpError(422, f"Section {index + 1} ends before it starts.")
    return times[0], times[1]


def repair_audio(app, request: Request) -> Response:
    """The source clip with each section replaced by its regenerated audio, as a new item."""
    body = request.json_object()
    sections = body.get("sections")
    if not isinstance(sections, list) or not sections or not all(isinstance(item, dict) for item in sections):
        raise HttpError(422, "Field 'sections' must be a list of sections.")
    try:
        source = media_file(body.get("source_path"))
        parts = [(*_section_times(section, index), media_file(section.get("replacement_path"),
                                                               f"sections[{index}].replacement_path"))
                 for index, section in enumerate(sections)]
    except MediaRefused as error:
        raise HttpError(422, str(error)) from None
    parts.sort(key=lambda part: part[0])
    if any(later[0] < earlier[1] for earlier, later in zip(parts, parts[1:])):
        raise HttpError(422, "Sections overlap.")
    token = CancelToken()
    try:
        with cancel_when_disconnected(request.connection, token):
            rate, channels = _clip_format(source)
            original = app.media.decode(source, rate, channels, token)
            frame = 2 * channels
            pieces, position = [], 0
            for start, end, replacement in parts:
                first = min(len(original), round(start * rate) * frame)
                last = min(len(original), max(first, round(end * rate) * frame))
                pieces += [original[position:first], app.media.decode(replacement, rate, channels, token)]
                position = last
            pieces.append(original[position:])
    except Cancelled:
        raise ClientGone from None
    except ToolFailed as error:
        raise HttpError(500, str(error)) from None
    audio_id = new_audio_id("tts")
    seconds = app.audio.write_wav(audio_id, b"".join(pieces), rate, channels)
    item = app.audio.audio_item(audio_id, _text(body, "engine"), _text(body, "voice"),
                                _text(body, "voice_name") or None, rate, seconds)
    count = len(parts)
    item["message"] = f"Repaired {count} section{'s' if count != 1 else ''}."
    return json_response(item)


def _clip_format(path) -> tuple[int, int]:
    """(rate, channels) of a WAV clip; other media are repaired at 44.1 kHz stereo."""
    try:
        with wave.open(str(path)) as clip:
            return clip.getframerate(), min(2, clip.getnchannels())
    except (wave.Error, EOFError, OSError):
        return PREVIEW_RATE, PREVIEW_CHANNELS


def source_preview(app, request: Request) -> Response:
    """A local media file's audio (or a stretch of it, `start` and `end` in seconds) as WAV."""
    query = request.query()
    first = lambda name: (query.get(name) or [""])[0].strip()  # noqa: E731
    try:
        source = media_file(first("path"), "path")
    except MediaRefused as error:
        raise HttpError(422, str(error)) from None
    times = []
    for name in ("start", "end"):
        text = first(name)
        try:
            value = float(text) if text else None
        except ValueError:
            value = -1.0
        if value is not None and (not math.isfinite(value) or value < 0):
            raise HttpError(422, f"Query '{name}' must be a number of seconds.")
        times.append(value)
    start, end = times
    if start is not None and end is not None and end <= start:
        raise HttpError(422, "The stretch ends before it starts.")
    info = source.stat()
    key = hashlib.sha256(f"{source}|{info.st_size}|{info.st_mtime_ns}|{start}|{end}".encode()).hexdigest()[:32]
    folder = app.settings.work_dir / PREVIEW_FOLDER
    preview = folder / f"{key}.wav"
    if not preview.is_file():
        token = CancelToken()
        try:
            frames = app.media.decode(source, PREVIEW_RATE, PREVIEW_CHANNELS, token, start=start, end=end)
        except ToolFailed as error:
            raise HttpError(422, str(error)) from None
        folder.mkdir(parents=True, exist_ok=True)
        _keep_newest(folder)
        partial = folder / f"{key}.{os.getpid()}.part"
        with wave.open(str(partial), "wb") as out:
            out.setnchannels(PREVIEW_CHANNELS)
            out.setsampwidth(2)
            out.setframerate(PREVIEW_RATE)
            out.writeframes(frames)
        os.replace(partial, preview)
    return file_response(request, preview)


def media_info(app, request: Request) -> Response:
    """The seconds of a local media file's first audio and first video stream (null where it has none)."""
    try:
        source = media_file((request.query().get("path") or [""])[0], "path")
    except MediaRefused as error:
        raise HttpError(422, str(error)) from None
    token = CancelToken()
    try:
        with cancel_when_disconnected(request.connection, token):
            lengths = app.media.stream_lengths(source, token)
    except Cancelled:
        raise ClientGone from None
    except ToolFailed as error:
        raise HttpError(503 if "not installed" in str(error) else 422, str(error)) from None
    return json_response({"audio_seconds": lengths["audio"], "video_seconds": lengths["video"]})


def _keep_newest(folder) -> None:
    previews = sorted(folder.glob("*.wav"), key=lambda path: path.stat().st_mtime)
    for old in previews[:max(0, len(previews) - KEPT_PREVIEWS + 1)]:
        old.unlink(missing_ok=True)


def register(router: Router) -> None:
    router.add("GET", "/v1/audio/{audio_id}", serve_audio)
    router.add("DELETE", "/v1/audio", clear_audio)
    router.add("POST", "/v1/audio", save_audio, max_body=MAX_SAVED_AUDIO_BYTES)
    router.add("POST", "/v1/audio/repair", repair_audio)
    router.add("GET", "/v1/source-audio-preview", source_preview)
    router.add("GET", "/v1/media-info", media_info)
