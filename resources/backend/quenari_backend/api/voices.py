"""Voices: the voice list, the voice library (characters, library fields, thumbnails, backups), saved
voices (clone, change, delete) and voice previews."""

from __future__ import annotations

import os
import shutil
from pathlib import Path

from ..audio_store import new_audio_id
from ..cancel import CancelToken, Cancelled, cancel_when_disconnected
from ..media import MediaRefused, ToolFailed, media_file
from ..models.store import CONVERSION_MODEL, RECOGNISER_MODELS
from ..models.storage import user_places, within_places
from ..speech.catalogue import ENGINES, Engine
from ..speech.process import SynthesisError
from ..speech.renderer import SpeechUnavailable
from ..speech.requests import parse_speech_request
from ..transcription.service import (
    DEFAULT_MODEL,
    InvalidTranscription,
    TranscriptionRequest,
    recognised_language,
)
from ..transcription.vad import VadSettings
from ..voices.backup import BackupRefused, backup_file, export_backup, export_path, restore_backup
from ..voices.cloning import InvalidClone, Transcribe, make_voice, parse_clone_request
from ..voices.fitting import FitFailed
from ..voices.images import ImageRefused, read_image
from ..voices.library import (
    HOME_ENGINE,
    MAX_LANGUAGE_CHARS,
    MAX_NAME_CHARS,
    MAX_TAGS,
    InvalidVoice,
    LibraryUnwritable,
    VoiceMissing,
    entry_changes,
    gender_field,
    tag_list,
    text_field,
)
from ..web import ClientGone, HttpError, Request, Response, Router, json_response
from .audio import file_response
from .speech import not_downloaded, speech_model

PREVIEW_FOLDER = "voice-previews"
PREVIEW_TEXT = "Hello, this is {name} speaking from Quenari."


def list_voices(app, request: Request) -> Response:
    """Every voice; `library_notice` tells of a library file that could not be read (where its copy is, or
    why changes are refused)."""
    answer = {"data": app.voices.records()}
    notice = app.voices.notice()
    if notice:
        answer["library_notice"] = notice
    return json_response(answer)


# --- library ---------------------------------------------------------------------------


def characters(app, request: Request) -> Response:
    return json_response({"data": app.voices.characters()})


def add_character(app, request: Request) -> Response:
    try:
        name = text_field(request.json_object(), "name", MAX_NAME_CHARS, required=True)
        return json_response({"data": app.voices.add_character(name)})
    except InvalidVoice as error:
        raise HttpError(409 if "already exists" in str(error) else 422, str(error)) from None
    except LibraryUnwritable as error:
        raise HttpError(409, str(error)) from None


def update_library(app, request: Request) -> Response:
    """Changes the library fields of one voice (by library key); a thumbnail path is read only as an image."""
    key = request.params["key"]
    body = request.json_object()
    try:
        changes = entry_changes(body)
        thumbnail = None
        if body.get("thumbnail_source_path") is not None:
            thumbnail = read_image(body["thumbnail_source_path"], "thumbnail_source_path")
        remove = body.get("remove_thumbnail", False)
        if not isinstance(remove, bool):
            raise InvalidVoice("Field 'remove_thumbnail' must be true or false.")
        app.voices.update_entry(key, changes, thumbnail, remove)
    except (InvalidVoice, ImageRefused) as error:
        raise HttpError(422, str(error)) from None
    except VoiceMissing:
        raise HttpError(404, "Voice not found.") from None
    except LibraryUnwritable as error:
        raise HttpError(409, str(error)) from None
    return json_response(next(record for record in app.voices.records() if record["library_key"] == key))


def thumbnail(app, request: Request) -> Response:
    found = app.voices.thumbnail(request.params["key"])
    if found is None:
        raise HttpError(404, "This voice has no thumbnail.")
    response = file_response(request, found.path)
    response.content_type = found.content_type
    response.headers["X-Content-Type-Options"] = "nosniff"
    return response


def export_library(app, request: Request) -> Response:
    places = user_places(app.settings)
    try:
        target = export_path(request.json_object().get("path"), lambda folder: within_places(folder, places))
        count = export_backup(app.voices, target)
    except BackupRefused as error:
        raise HttpError(422, str(error)) from None
    return json_response({"voice_count": count, "path": str(target)})


def import_library(app, request: Request) -> Response:
    try:
        imported = restore_backup(app.voices, backup_file(request.json_object().get("path")))
    except BackupRefused as error:
        raise HttpError(422, str(error)) from None
    return json_response({"imported": imported})


# --- saved voices --------------------------------------------------------------------------


def clone(app, request: Request) -> Response:
    """Makes a saved voice from a recording (and its reference text, else what the recogniser hears)."""
    try:
        clone_request = parse_clone_request(request.json_object())
    except (InvalidVoice, MediaRefused) as error:
        raise HttpError(422, str(error)) from None
    data = app.model_store.espeak_data
    if data is None:
        raise HttpError(503, "espeak-ng's data is not installed (Debian package espeak-ng-data).")
    token = CancelToken()
    scratch = app.settings.work_dir / new_audio_id("clone")
    scratch.mkdir(parents=True)
    try:
        with cancel_when_disconnected(request.connection, token):
            transcribe = None if clone_request.reference_text else _transcriber(app, clone_request.language, token)
            voice, reference = make_voice(clone_request, app.media, transcribe, data.parent, scratch, token)
            return json_response(app.voices.create(voice, reference))
    except Cancelled:
        raise ClientGone from None
    except (InvalidClone, InvalidTranscription, FitFailed) as error:
        raise HttpError(422, str(error)) from None
    except (ToolFailed, SynthesisError) as error:
        raise HttpError(500, str(error)) from None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def _transcriber(app, language: str, token: CancelToken) -> Transcribe | None:
    """Hears the words of a recording with the first downloaded recogniser model; None when there is none."""
    code = recognised_language(None if language.lower() == "auto" else language)
    for key in (DEFAULT_MODEL, *sorted(RECOGNISER_MODELS - {DEFAULT_MODEL})):
        model = app.downloads.find_model(key)
        if model is not None:
            def transcribe(source: Path) -> str:
                request = TranscriptionRequest(source, code, key, False, False, VadSettings())
                return app.transcriber.transcribe(request, model, token, lambda fraction, message: None)["text"]

            return transcribe
    return None


def update_saved(app, request: Request) -> Response:
    body = request.json_object()
    try:
        changes = {
            "name": text_field(body, "name", MAX_NAME_CHARS),
            "language": text_field(body, "language", MAX_LANGUAGE_CHARS),
            "gender": gender_field(body),
            "tags": tag_list(body, "tags", MAX_TAGS),
        }
        if changes["name"] == "":
            raise InvalidVoice("Field 'name' must not be empty.")
        return json_response(app.voices.update_saved(request.params["voice_id"], changes))
    except InvalidVoice as error:
        raise HttpError(422, str(error)) from None
    except VoiceMissing:
        raise HttpError(404, "Saved voice not found.") from None


def delete_saved(app, request: Request) -> Response:
    try:
        app.voices.delete_saved(request.params["voice_id"])
    except VoiceMissing:
        raise HttpError(404, "Saved voice not found.") from None
    except LibraryUnwritable as error:
        raise HttpError(409, str(error)) from None
    return json_response({"deleted": True})


# --- previews ----------------------------------------------------------------------------


def catalogue_preview(app, engine: Engine, voice_id: str, token: CancelToken) -> Path:
    """A rendering of a catalogue voice saying its preview sentence, made once with its engine's model
    (a `chatterbox` voice may use the conversion model's copy); raises HttpError 409 without one."""
    voice = engine.voice(voice_id)
    folder = app.settings.work_dir / PREVIEW_FOLDER
    preview = folder / f"{engine.id}-{voice.id}.wav"
    if preview.is_file():
        return preview
    model = speech_model(app, engine, None, None)
    if model is None and engine.id == HOME_ENGINE:
        model = app.downloads.find_model(CONVERSION_MODEL)
    if model is None:
        raise HttpError(409, not_downloaded(engine.display_name))
    speech = parse_speech_request({"engine": engine.id, "voice": voice.id,
                                   "text": PREVIEW_TEXT.format(name=voice.name)})
    scratch = app.settings.work_dir / new_audio_id("preview")
    try:
        wav = app.speech.render_file(speech, model, scratch, token)
        folder.mkdir(parents=True, exist_ok=True)
        os.replace(wav, preview)
    except SpeechUnavailable as error:
        raise HttpError(503, str(error)) from None
    except SynthesisError as error:
        raise HttpError(500, str(error)) from None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return preview


def voice_preview(app, request: Request, engine_id: str, voice_id: str) -> Response:
    """A voice's sample as WAV: a saved voice's recording, or a catalogue voice's preview rendering."""
    engine = ENGINES.get(engine_id)
    if engine is None:
        raise HttpError(404, "Unknown engine.")
    if engine.voice(voice_id) is not None:
        token = CancelToken()
        try:
            with cancel_when_disconnected(request.connection, token):
                return file_response(request, catalogue_preview(app, engine, voice_id, token))
        except Cancelled:
            raise ClientGone from None
    try:
        if not engine.clones:
            raise VoiceMissing(voice_id)
        reference = media_file(str(app.voices.reference(voice_id)), "preview")
    except (VoiceMissing, MediaRefused):
        raise HttpError(404, "Voice not found.") from None
    return file_response(request, reference)


def preview_by_path(app, request: Request) -> Response:
    return voice_preview(app, request, request.params["engine"], request.params["voice_id"])


def preview_by_query(app, request: Request) -> Response:
    voice_id = (request.query().get("voice_id") or [""])[0].strip()
    if not voice_id:
        raise HttpError(400, "voice_id is required.")
    return voice_preview(app, request, request.params["engine"], voice_id)


def register(router: Router) -> None:
    router.add("GET", "/v1/voices", list_voices)
    router.add("GET", "/v1/voices/library/characters", characters)
    router.add("POST", "/v1/voices/library/characters", add_character)
    router.add("PATCH", "/v1/voices/library/{key}", update_library)
    router.add("GET", "/v1/voices/library/{key}/thumbnail", thumbnail)
    router.add("POST", "/v1/voices/backup/export", export_library)
    router.add("POST", "/v1/voices/backup/import", import_library)
    router.add("POST", "/v1/voices/clone", clone)
    router.add("PATCH", "/v1/voices/chatterbox/{voice_id}", update_saved)
    router.add("DELETE", "/v1/voices/chatterbox/{voice_id}", delete_saved)
    router.add("GET", "/v1/voice-preview/{engine}", preview_by_query)
    router.add("GET", "/v1/voice-preview/{engine}/{voice_id}", preview_by_path)
