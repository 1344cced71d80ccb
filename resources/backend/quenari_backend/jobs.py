"""The job registry: long work runs on worker threads and is polled by id.

A job goes queued → running → completed | failed | cancelled. Its work is a
function of a `JobControl`, through which it reports progress and learns of a
cancel (its `token` kills the current child process). A request id sent again
within REQUEST_ID_SECONDS answers the job the first request made, so a client
that retries a POST after a dropped connection never starts the work twice.
Finished jobs are forgotten after KEEP_SECONDS (and beyond MAX_FINISHED).

Jobs wait in lanes, one per kind of work (a job's kind unless it names
another): each lane runs its jobs in arrival order, at most its number of
workers at once, on threads of its own that end when it is empty. So a short
speech job never waits behind a transcription, a dub or a batch of chapters
started on another page; within a lane, the renders themselves still wait
for a render slot (one per processor).
"""

from __future__ import annotations

import logging
import threading
import time
import uuid
from collections import deque
from dataclasses import dataclass, field
from typing import Any, Callable

from .cancel import CancelToken, Cancelled

log = logging.getLogger("quenari_backend.jobs")

QUEUED, RUNNING, COMPLETED, FAILED, CANCELLED = "queued", "running", "completed", "failed", "cancelled"
FINISHED = frozenset({COMPLETED, FAILED, CANCELLED})

KEEP_SECONDS = 30 * 60
REQUEST_ID_SECONDS = 10 * 60
MAX_FINISHED = 200
MAX_REQUEST_ID_CHARS = 128
LANE_WORKERS = 2  # jobs of one lane that run at once, unless the registry is told otherwise


class JobFailure(Exception):
    """A failure whose message is meant for the user as it is."""


@dataclass
class Job:
    id: str
    kind: str
    request_id: str | None
    created: float
    state: str = QUEUED
    progress: float = 0.0
    current: int | None = None
    total: int | None = None
    message: str = "Queued"
    error: str | None = None
    result: Any = None
    finished: float | None = None
    token: CancelToken = field(default_factory=CancelToken)

    def status(self) -> dict:
        return {
            "job_id": self.id,
            "state": self.state,
            "progress": round(self.progress, 4),
            "current": self.current,
            "total": self.total,
            "message": self.message,
            "error": self.error,
            "result": self.result,
        }


class JobControl:
    """What a job's work sees of its job."""

    def __init__(self, registry: "JobRegistry", job: Job) -> None:
        self._registry = registry
        self._job = job
        self.token = job.token

    def report(self, current: int, total: int, message: str) -> None:
        self._registry._report(self._job, current, total, message)

    def report_fraction(self, fraction: float, message: str) -> None:
        """Progress of work that is not counted in items."""
        self._registry._report(self._job, None, None, message, fraction)


Work = Callable[[JobControl], Any]


@dataclass
class _Lane:
    name: str
    workers: int  # jobs it runs at once
    waiting: deque = field(default_factory=deque)  # ids of its jobs in arrival order (cancelled ones skipped)
    threads: int = 0  # worker threads serving it now


class JobRegistry:
    def __init__(self, lanes: dict[str, int] | None = None, workers: int = LANE_WORKERS,
                 clock: Callable[[], float] = time.monotonic) -> None:
        """`lanes`: the number of workers of a lane by name; every other lane has `workers`."""
        self._lock = threading.Lock()
        self._jobs: dict[str, Job] = {}
        self._work: dict[str, Work] = {}
        self._by_request: dict[tuple[str, str], str] = {}
        self._sizes = dict(lanes or {})
        self._workers = workers
        self._lanes: dict[str, _Lane] = {}
        self._closed = False
        self._clock = clock

    def submit(self, kind: str, work: Work, request_id: str | None = None,
               lane: str | None = None) -> tuple[Job, bool]:
        """Queues new work in its lane (`lane`, else the lane of its kind), or answers the job of an earlier
        request with the same id.

        Answers (job, created).
        """
        with self._lock:
            now = self._clock()
            self._prune(now)
            if request_id:
                known = self._jobs.get(self._by_request.get((kind, request_id), ""))
                if known is not None and now - known.created <= REQUEST_ID_SECONDS:
                    return known, False
            job = Job(id=uuid.uuid4().hex, kind=kind, request_id=request_id, created=now)
            self._jobs[job.id] = job
            self._work[job.id] = work
            if request_id:
                self._by_request[(kind, request_id)] = job.id
            waits_in = self._lane(lane or kind)
            waits_in.waiting.append(job.id)
            start = not self._closed and waits_in.threads < waits_in.workers
            if start:
                waits_in.threads += 1
        if start:
            threading.Thread(target=self._run_lane, args=(waits_in,), name=f"jobs-{waits_in.name}", daemon=True).start()
        return job, True

    def status(self, kind: str, job_id: str) -> dict | None:
        with self._lock:
            job = self._find(kind, job_id)
            return None if job is None else job.status()

    def cancel(self, kind: str, job_id: str) -> dict | None:
        """Cancels a queued or running job (its child process is killed); a finished job stays as it is."""
        with self._lock:
            job = self._find(kind, job_id)
            if job is None:
                return None
            if job.state not in FINISHED:
                self._finish(job, CANCELLED, message="Cancelled")
            token = job.token
            status = job.status()
        token.cancel()
        return status

    def close(self) -> None:
        """Cancels everything still queued or running; the workers end once their jobs do."""
        with self._lock:
            self._closed = True
            live = [job for job in self._jobs.values() if job.state not in FINISHED]
            for job in live:
                self._finish(job, CANCELLED, message="Cancelled")
        for job in live:
            job.token.cancel()

    # --- workers -----------------------------------------------------------------

    def _lane(self, name: str) -> _Lane:
        lane = self._lanes.get(name)
        if lane is None:
            lane = self._lanes[name] = _Lane(name, max(1, self._sizes.get(name, self._workers)))
        return lane

    def _run_lane(self, lane: _Lane) -> None:
        while True:
            with self._lock:
                picked = self._next(lane)
                if picked is None:
                    lane.threads -= 1
                    return
                job, work = picked
                job.state, job.message = RUNNING, "Running"
            self._execute(job, work)

    def _next(self, lane: _Lane) -> tuple[Job, Work] | None:
        """The lane's first job still queued, with its work (lock held)."""
        while lane.waiting:
            job_id = lane.waiting.popleft()
            job = self._jobs.get(job_id)
            work = self._work.pop(job_id, None)
            if job is not None and work is not None and job.state == QUEUED:
                return job, work
        return None

    def _execute(self, job: Job, work: Work) -> None:
        try:
            result = work(JobControl(self, job))
        except Cancelled:
            outcome = (CANCELLED, None, None)
        except JobFailure as failure:
            outcome = (FAILED, None, str(failure))
        except Exception:  # noqa: BLE001 - a job must end whatever its work raises
            log.exception("job %s failed", job.id)
            outcome = (FAILED, None, "The job failed unexpectedly; see the engine log.")
        else:
            outcome = (COMPLETED, result, None)
        state, result, error = outcome
        with self._lock:
            if job.state == RUNNING:  # a cancel that came first wins
                message = {COMPLETED: "Completed", CANCELLED: "Cancelled", FAILED: error}[state]
                self._finish(job, state, message=message, result=result, error=error)

    def _report(self, job: Job, current: int | None, total: int | None, message: str,
                fraction: float | None = None) -> None:
        with self._lock:
            if job.state != RUNNING:
                return
            job.current, job.total, job.message = current, total, message
            if fraction is None:
                fraction = current / total if total else 0.0
            job.progress = min(1.0, max(job.progress, fraction))

    # --- bookkeeping (lock held) ---------------------------------------------------

    def _find(self, kind: str, job_id: str) -> Job | None:
        job = self._jobs.get(job_id)
        return job if job is not None and job.kind == kind else None

    def _finish(self, job: Job, state: str, message: str | None, result: Any = None, error: str | None = None) -> None:
        job.state, job.message, job.result, job.error = state, message or state, result, error
        if state == COMPLETED:
            job.progress = 1.0
        job.finished = self._clock()
        self._work.pop(job.id, None)

    def _prune(self, now: float) -> None:
        finished = sorted(
            (job for job in self._jobs.values() if job.finished is not None), key=lambda job: job.finished
        )
        excess = len(finished) - MAX_FINISHED
        for index, job in enumerate(finished):
            if index < excess or now - job.finished > KEEP_SECONDS:
                del self._jobs[job.id]
        for key, job_id in list(self._by_request.items()):
            job = self._jobs.get(job_id)
            if job is None or now - job.created > REQUEST_ID_SECONDS:
                del self._by_request[key]
