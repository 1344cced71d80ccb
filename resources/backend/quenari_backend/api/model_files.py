"""Model folder, downloads, deletes, the move of existing models and storage usage."""

from __future__ import annotations

from ..models.layout import folder_size
from ..models.requests import InvalidModelRequest, check_key, check_model_id, parse_model_request, parse_model_requests
from ..models.storage import MoveProgress, StorageRefused, move_default_models
from ..web import HttpError, Request, Response, Router, json_response

MOVE_JOB_KIND = "model-storage-move"


def _invalid(error: Exception) -> HttpError:
    return HttpError(422, str(error))


# --- model folder ----------------------------------------------------------------


def get_storage(app, request: Request) -> Response:
    return json_response(app.model_storage.info())


def put_storage(app, request: Request) -> Response:
    body = request.json_object()
    try:
        return json_response(app.model_storage.set_root(body.get("root")))
    except StorageRefused as error:
        raise HttpError(400, str(error)) from None


def storage_usage(app, request: Request) -> Response:
    models = folder_size(app.model_storage.root)
    audio = folder_size(app.settings.audio_dir)
    voices = folder_size(app.settings.voice_root) if app.settings.voice_root else 0
    return json_response({
        "models_bytes": models,
        "generated_audio_bytes": audio,
        "saved_voices_bytes": voices,
        "total_bytes": models + audio + voices,
    })


def start_move(app, request: Request) -> Response:
    progress = MoveProgress()
    job, _created = app.jobs.submit(
        MOVE_JOB_KIND, lambda control: move_default_models(app.model_storage, app.downloads.busy, progress, control)
    )
    app.model_moves[job.id] = progress
    return json_response({"job_id": job.id}, 202)


def move_status(app, request: Request) -> Response:
    job_id = request.params["job_id"]
    status = app.jobs.status(MOVE_JOB_KIND, job_id)
    progress = app.model_moves.get(job_id)
    if status is None or progress is None:
        raise HttpError(404, "Model move not found.")
    result = status.get("result") or {}
    return json_response({
        "id": job_id,
        "state": status["state"],
        "progress": status["progress"],
        "current": status["current"],
        "total": status["total"],
        "moved": progress.moved,
        "skipped": progress.skipped,
        "message": result.get("message") or status["message"],
        "error": status["error"],
    })


# --- downloads -------------------------------------------------------------------


def download_statuses(app, request: Request) -> Response:
    try:
        requests = parse_model_requests(request.json_value())
    except InvalidModelRequest as error:
        raise _invalid(error) from None
    return json_response(app.downloads.statuses(requests))


def start_download(app, request: Request) -> Response:
    try:
        model_request = parse_model_request(request.json_object())
    except InvalidModelRequest as error:
        raise _invalid(error) from None
    return json_response(app.downloads.start(model_request))


def cancel_download(app, request: Request) -> Response:
    try:
        key = check_key(request.params["model_key"])
    except InvalidModelRequest as error:
        raise _invalid(error) from None
    return json_response(app.downloads.cancel(key))


def delete_model(app, request: Request) -> Response:
    query = request.query()
    first = lambda name: (query.get(name) or [""])[0] or None  # noqa: E731
    try:
        key = check_key(request.params["model_key"])
        model_id = check_model_id(first("model_id"))
        base_key = first("base_model_key")
        if base_key is not None:
            check_key(base_key, "base_model_key")
    except InvalidModelRequest as error:
        raise _invalid(error) from None
    return json_response(app.downloads.delete(key, model_id, base_key, first("quantization")))


def clear_models(app, request: Request) -> Response:
    return json_response({"deleted": app.downloads.clear()})


def register(router: Router) -> None:
    router.add("GET", "/v1/model-storage", get_storage)
    router.add("PUT", "/v1/model-storage", put_storage)
    router.add("POST", "/v1/model-storage/move-default", start_move)
    router.add("GET", "/v1/model-storage/move-default/{job_id}", move_status)
    router.add("GET", "/v1/storage-usage", storage_usage)
    router.add("POST", "/v1/model-downloads/status", download_statuses, read=True)
    router.add("POST", "/v1/model-downloads", start_download)
    router.add("DELETE", "/v1/model-downloads/{model_key}", cancel_download)
    router.add("DELETE", "/v1/model-cache", clear_models)
    router.add("DELETE", "/v1/model-cache/{model_key}", delete_model)
