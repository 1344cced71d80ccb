"""Reading a `multipart/form-data` body that was spooled to a file, without holding it in memory.

Text fields are read (up to MAX_FIELD_BYTES each); a file field is kept as its
byte range in the spooled body and copied out only when it is used. A body
that does not follow the form (no boundary, a part without its closing
delimiter, oversized headers, too many parts) is refused as a whole.
"""

from __future__ import annotations

import mmap
from dataclasses import dataclass
from email.message import Message
from pathlib import Path

MAX_PARTS = 64
MAX_PART_HEADER_BYTES = 8 * 1024
MAX_FIELD_BYTES = 64 * 1024
MAX_BOUNDARY_CHARS = 70
COPY_CHUNK_BYTES = 1024 * 1024


class InvalidForm(ValueError):
    """The body is not a form this engine can read; the message says why."""


@dataclass(frozen=True)
class FormFile:
    filename: str
    start: int
    end: int


@dataclass
class Form:
    body: Path
    fields: dict[str, str]
    files: dict[str, FormFile]

    def copy_file(self, part: FormFile, target: Path) -> None:
        """Writes a file field's bytes to `target` (a new file)."""
        with open(self.body, "rb") as source, open(target, "xb") as out:
            source.seek(part.start)
            remaining = part.end - part.start
            while remaining > 0:
                chunk = source.read(min(COPY_CHUNK_BYTES, remaining))
                if not chunk:
                    raise InvalidForm("The uploaded file ended early.")
                out.write(chunk)
                remaining -= len(chunk)


def boundary_of(content_type: str) -> bytes:
    header = Message()
    header["Content-Type"] = content_type
    boundary = header.get_param("boundary")
    if not isinstance(boundary, str) or not 0 < len(boundary) <= MAX_BOUNDARY_CHARS or not boundary.isascii():
        raise InvalidForm("The multipart form has no valid boundary.")
    return boundary.encode("ascii")


def read_form(body: Path, content_type: str) -> Form:
    delimiter = b"--" + boundary_of(content_type)
    form = Form(body, {}, {})
    if body.stat().st_size == 0:
        raise InvalidForm("The multipart form is empty.")
    with open(body, "rb") as handle, mmap.mmap(handle.fileno(), 0, access=mmap.ACCESS_READ) as data:
        position = data.find(delimiter)
        if position < 0:
            raise InvalidForm("The multipart form holds no parts.")
        for _ in range(MAX_PARTS + 1):
            position += len(delimiter)
            if data[position:position + 2] == b"--":
                return form
            line_end = data.find(b"\r\n", position)
            headers_end = data.find(b"\r\n\r\n", line_end) if line_end >= 0 else -1
            if headers_end < 0 or headers_end - line_end > MAX_PART_HEADER_BYTES:
                raise InvalidForm("A part of the multipart form has no readable headers.")
            start = headers_end + 4
            end = data.find(b"\r\n" + delimiter, start)
            if end < 0:
                raise InvalidForm("The multipart form ends before its closing boundary.")
            _add_part(form, data[line_end + 2:headers_end], data, start, end)
            position = end + 2
    raise InvalidForm(f"The multipart form has more than {MAX_PARTS} parts.")


def _add_part(form: Form, head: bytes, data: mmap.mmap, start: int, end: int) -> None:
    headers = Message()
    for line in head.decode("utf-8", "replace").split("\r\n"):
        name, colon, value = line.partition(":")
        if colon:
            headers[name.strip()] = value.strip()
    if headers.get_content_disposition() != "form-data":
        raise InvalidForm("A part of the multipart form is not form data.")
    name = headers.get_param("name", header="content-disposition")
    if not isinstance(name, str) or not name:
        raise InvalidForm("A part of the multipart form has no name.")
    filename = headers.get_filename()
    if filename is not None:
        form.files[name] = FormFile(filename, start, end)
        return
    if end - start > MAX_FIELD_BYTES:
        raise InvalidForm(f"Field '{name[:60]}' is too long.")
    try:
        form.fields[name] = data[start:end].decode("utf-8")
    except UnicodeDecodeError:
        raise InvalidForm(f"Field '{name[:60]}' is not UTF-8 text.") from None
