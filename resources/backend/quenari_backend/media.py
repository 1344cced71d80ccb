"""Media files named in requests, and the ffmpeg work done on them.

A path from a request is used only when it names a media file: an absolute
path to a regular file whose extension is an audio or video one and whose
first bytes are those of a media container. So no request can make the engine
read, transcode or serve any other file. ffmpeg gets its inputs and outputs as
`file:` URLs and never runs through a shell; every child process is attached to
the work's cancel token.
"""

from __future__ import annotations

import functools
import json
import math
import os
import re
import stat
import subprocess
from pathlib import Path

from .cancel import CancelToken, kill_child
from .speech.process import failure

AUDIO_EXTENSIONS = frozenset({"wav", "mp3", "m4a", "aac", "flac", "ogg", "oga", "opus", "wma"})
VIDEO_EXTENSIONS = frozenset({"mp4", "m4v", "mov", "mkv", "webm", "avi"})
MEDIA_EXTENSIONS = AUDIO_EXTENSIONS | VIDEO_EXTENSIONS
MAX_PATH_CHARS = 4096
TOOL_TIMEOUT_SECONDS = 3600
SNIFF_BYTES = 16

_MP4_BOXES = (b"ftyp", b"moov", b"mdat", b"wide", b"free", b"skip", b"pnot")


class MediaRefused(ValueError):
    """A path that is not a media file the engine will read; the message names what is wrong."""


class ToolFailed(RuntimeError):
    """ffmpeg (or another tool) could not do its work; the message is meant for the user."""


def looks_like_media(head: bytes) -> bool:
    """True when the bytes open an audio or video container or stream."""
    if head[:4] == b"RIFF" and head[8:12] in (b"WAVE", b"AVI "):
        return True
    if head[:3] == b"ID3" or head[:4] in (b"fLaC", b"OggS", b"\x1aE\xdf\xa3"):
        return True
    if len(head) >= 2 and head[0] == 0xFF and head[1] & 0xE0 == 0xE0:  # MPEG audio or ADTS frame
        return True
    if head[4:8] in _MP4_BOXES:
        return True
    return head[:8] == b"\x30\x26\xb2\x75\x8e\x66\xcf\x11"  # ASF (WMA)


def media_file(value: object, field: str = "source_path") -> Path:
    """The media file a request names; raises MediaRefused."""
    if not isinstance(value, str) or not value.strip():
        raise MediaRefused(f"Field '{field}' must name an audio or video file.")
    text = value.strip()
    if "\x00" in text or len(text) > MAX_PATH_CHARS or not os.path.isabs(text):
        raise MediaRefused(f"Field '{field}' must be an absolute path to an audio or video file.")
    path = Path(os.path.realpath(text))
    extension = path.suffix.lower().lstrip(".")
    if extension not in MEDIA_EXTENSIONS:
        raise MediaRefused(f"{Path(text).name} is not an audio or video file.")
    try:
        info = os.stat(path)
        if not stat.S_ISREG(info.st_mode):
            raise MediaRefused(f"{Path(text).name} is not a file.")
        with open(path, "rb") as handle:
            head = handle.read(SNIFF_BYTES)
    except FileNotFoundError:
        raise MediaRefused(f"{Path(text).name} was not found.") from None
    except OSError as error:
        raise MediaRefused(f"{Path(text).name} cannot be read: {error.strerror or error}.") from None
    if not looks_like_media(head):
        raise MediaRefused(f"{Path(text).name} does not hold audio or video.")
    return path


def file_url(path: Path) -> str:
    return f"file:{path}"


def run_tool(name: str, args: list[str], token: CancelToken, timeout: float = TOOL_TIMEOUT_SECONDS,
             source: bytes | None = None) -> bytes:
    """Runs a tool to its end and answers its standard output; raises ToolFailed (or Cancelled)."""
    token.check()
    try:
        child = subprocess.Popen(args, stdin=subprocess.PIPE if source is not None else subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, close_fds=True)
    except OSError as error:
        raise ToolFailed(f"{name} could not be started: {error.strerror or error}") from None
    try:
        token.attach(child)
        try:
            out, err = child.communicate(source, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise ToolFailed(f"{name} did not finish in time.") from None
    finally:
        token.detach(child)
        if child.poll() is None:
            kill_child(child)
    token.check()
    if child.returncode != 0:
        raise ToolFailed(failure(name, err, child.returncode))
    return out


class Media:
    """ffmpeg work on media files."""

    def __init__(self, ffmpeg: str | None, ffprobe: str | None = None) -> None:
        self.ffmpeg = ffmpeg
        self.ffprobe = ffprobe

    def program(self) -> str:
        if not self.ffmpeg:
            raise ToolFailed("ffmpeg is not installed (Debian package ffmpeg).")
        return self.ffmpeg

    @functools.cache
    def has_filter(self, name: str) -> bool:
        """True when this ffmpeg has the audio filter `name` (rubberband needs ffmpeg built with it)."""
        try:
            listing = subprocess.run([self.program(), "-hide_banner", "-filters"], capture_output=True,
                                     stdin=subprocess.DEVNULL, timeout=30).stdout
        except (OSError, subprocess.SubprocessError, ToolFailed):
            return False
        return any(line.split()[1:2] == [name.encode()] for line in listing.splitlines())

    def decode(self, path: Path, rate: int, channels: int, token: CancelToken, start: float | None = None,
               end: float | None = None, filters: str | None = None) -> bytes:
        """The file's first audio stream as 16-bit PCM at `rate` and `channels`, optionally a stretch of it."""
        args = [self.program(), "-nostdin", "-hide_banner", "-v", "error"]
        if start:
            args += ["-ss", f"{start:.3f}"]
        if end is not None:
            args += ["-t", f"{max(0.0, end - (start or 0.0)):.3f}"]
        args += ["-i", file_url(path), "-map", "0:a:0", "-vn"]
        if filters:
            args += ["-af", filters]
        args += ["-ac", str(channels), "-ar", str(rate), "-f", "s16le", "pipe:1"]
        try:
            return run_tool("ffmpeg", args, token)
        except ToolFailed as error:
            if "matches no streams" in str(error):
                raise ToolFailed(f"{path.name} has no audio.") from None
            raise

    def stream_lengths(self, path: Path, token: CancelToken) -> dict[str, float | None]:
        """Seconds of the file's first audio and first video stream ("audio", "video"; None where it has none).

        A cover picture is no video stream. Where the container gives a stream no length of its own, its
        DURATION tag (Matroska, WebM) stands in, else the file's length.
        """
        if not self.ffprobe:
            raise ToolFailed("ffprobe is not installed (Debian package ffmpeg).")
        answer = run_tool("ffprobe", [
            self.ffprobe, "-v", "error", "-show_entries",
            "stream=codec_type,duration:stream_tags=DURATION:stream_disposition=attached_pic:format=duration",
            "-of", "json", file_url(path)], token)
        try:
            probe = json.loads(answer)
        except ValueError:
            raise ToolFailed(f"ffprobe could not read {path.name}.") from None
        whole = _seconds(probe.get("format", {}).get("duration"))
        lengths: dict[str, float | None] = {"audio": None, "video": None}
        for stream in probe.get("streams", []):
            kind = stream.get("codec_type")
            if kind not in lengths or lengths[kind] is not None or stream.get("disposition", {}).get("attached_pic"):
                continue
            tags = {name.upper(): value for name, value in (stream.get("tags") or {}).items()}
            lengths[kind] = _seconds(stream.get("duration")) or _clock_seconds(tags.get("DURATION")) or whole
        return lengths

    def tempo(self, frames: bytes, rate: int, channels: int, factor: float, token: CancelToken) -> bytes:
        """The PCM sped up (factor > 1) or slowed down by ffmpeg's atempo, pitch kept."""
        args = [self.program(), "-nostdin", "-hide_banner", "-v", "error", "-f", "s16le", "-ar", str(rate),
                "-ac", str(channels), "-i", "pipe:0", "-af", f"atempo={factor:.4f}", "-f", "s16le", "pipe:1"]
        return run_tool("ffmpeg", args, token, source=frames)


def _seconds(value: object) -> float | None:
    """A positive number of seconds from ffprobe's text, else None ("N/A", missing)."""
    try:
        seconds = float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        return None
    return seconds if math.isfinite(seconds) and seconds > 0 else None


_CLOCK = re.compile(r"^(\d+):(\d{1,2}):(\d{1,2}(?:\.\d+)?)$")


def _clock_seconds(value: object) -> float | None:
    """Seconds of a Matroska DURATION tag such as "00:00:06.023000000"."""
    found = _CLOCK.match(value.strip()) if isinstance(value, str) else None
    if not found:
        return None
    hours, minutes, seconds = found.groups()
    return _seconds(int(hours) * 3600 + int(minutes) * 60 + float(seconds))
