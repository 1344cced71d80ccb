#!/usr/bin/python3
"""The local runtime feed: runtime payloads built from this repository and a
loopback server that publishes them the way the app expects.

  runtime_feed.py package OUT BUILD_DIR   builds the payload archives, the
      version-3 runtime manifest and the compatibility manifest (with their
      SHA-256 sums and sizes) in OUT:
      - python-profile.zip: python/envs/common-cpu and common-cuda, each a
        Python profile whose bin/python is a launcher script for Debian's
        /usr/bin/python3, with the speech engine in its site-packages;
      - native-runtime.zip: the native programs built in BUILD_DIR/native
        (rarizada_cli, rarizada_server, whisper-cli);
      - python-compat-profile.zip: the same two profiles laid out as the older
        compatibility runtime (see build_compat_profile_zip), listed by
        quenari-runtime-manifest.json beside the version-3 manifest.
  runtime_feed.py serve FOLDER [--port N] [--base URL] [--rate BYTES_PER_S]
                        [--request-log FILE]
      serves FOLDER on 127.0.0.1 with Range support, and the update feed that
      scripts/update_feed.py writes into FOLDER/quenari-updates; the relative
      addresses in the runtime manifests and the update feed are rewritten to
      the server's own. --rate slows payloads down (to watch a download, or
      cancel it); --request-log appends "NAME RANGE STATUS BYTES" per payload.

Only the standard library; no link is put into any archive.
"""

from __future__ import annotations

import argparse
import hashlib
import http.server
import json
import os
import re
import shutil
import socketserver
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MANIFEST = "quenari-runtime-manifest-v3.json"
COMPAT_MANIFEST = "quenari-runtime-manifest.json"
UPDATES = "quenari-updates"
UPDATE_FEED = "latest.json"
PROFILE_ZIP = "python-profile.zip"
NATIVE_ZIP = "native-runtime.zip"
COMPAT_ZIP = "python-compat-profile.zip"
NATIVE_PROGRAMS = ("rarizada_cli", "rarizada_server", "whisper-cli")
VERSION = "1.0.0-local"
# What the installer's completeness check looks for in a profile; the engine
# itself runs on the standard library, so these refuse to be imported.
MARKERS = ("fastapi/__init__.py", "uvicorn/__init__.py", "pydantic/__init__.py", "soundfile.py",
           "numpy/__init__.py", "sentencepiece/__init__.py", "huggingface_hub/__init__.py")
LAUNCHER = '#!/bin/sh\n# The profile\'s interpreter: Debian\'s Python, which sees Debian\'s python3-* packages.\nexec /usr/bin/python3 "$@"\n'
# The compatibility profile's interpreter also sees the profile's own packages,
# as the older runtime's interpreter did.
COMPAT_LAUNCHER = """#!/bin/sh
# The compatibility profile's interpreter: Debian's Python with this profile's site-packages on its path.
here=$(dirname "$(readlink -f "$0")")
PYTHONPATH="$here/../{site}${{PYTHONPATH:+:$PYTHONPATH}}" exec /usr/bin/python3 "$@"
"""


def python_version() -> str:
    return f"python{sys.version_info[0]}.{sys.version_info[1]}"


def add_file(archive: zipfile.ZipFile, name: str, data: bytes, executable: bool = False) -> None:
    info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = ((0o100755 if executable else 0o100644) & 0xFFFF) << 16
    archive.writestr(info, data)


def add_tree(archive: zipfile.ZipFile, prefix: str, folder: Path) -> None:
    for path in sorted(folder.rglob("*")):
        if path.is_symlink() or "__pycache__" in path.parts or not path.is_file():
            continue
        add_file(archive, f"{prefix}/{path.relative_to(folder).as_posix()}", path.read_bytes(),
                 os.access(path, os.X_OK))


def write_profile_zip(out: Path, launcher: str, markers: list[str], marker_text) -> None:
    """Both runtime profiles (cpu and cuda) alike: the launcher as bin/python, each marker module with the text
    marker_text(package) gives, and the engine's package in the profile's site-packages."""
    site = f"lib/{python_version()}/site-packages"
    with zipfile.ZipFile(out, "w") as archive:
        for profile in ("common-cpu", "common-cuda"):
            base = f"python/envs/{profile}"
            add_file(archive, f"{base}/bin/python", launcher.format(site=site).encode(), executable=True)
            for marker in markers:
                package = marker.split("/")[0].removesuffix(".py")
                add_file(archive, f"{base}/{site}/{marker}", marker_text(package).encode())
            add_tree(archive, f"{base}/{site}/quenari_backend", ROOT / "resources" / "backend" / "quenari_backend")


def build_profile_zip(out: Path) -> None:
    write_profile_zip(out, LAUNCHER, list(MARKERS), lambda package: (
        f"# Quenari runtime profile marker: the engine runs on the standard library.\n"
        f"raise ImportError({package!r} + ' is not part of the Quenari runtime profile')\n"))


def debian_python_has(module: str) -> bool:
    return subprocess.run(["/usr/bin/python3", "-c", f"import {module}"], capture_output=True).returncode == 0


def build_compat_profile_zip(out: Path) -> None:
    """The older compatibility runtime as the installer checks it: Torch and the engine's packages in the profile,
    importable by the profile's interpreter (the installer's import check). The engine runs on the standard library
    and needs none of them, so each is a marker module that imports and holds nothing;
    yaml is Debian's own when it is installed (a marker would hide it)."""
    markers = list(MARKERS) + ["torch/__init__.py"]
    if not debian_python_has("yaml"):
        markers.append("yaml/__init__.py")
    write_profile_zip(out, COMPAT_LAUNCHER, markers, lambda package: (
        f"# Quenari compatibility profile marker for {package}: the local feed's stand-in for the older\n"
        f"# runtime's package, which the engine does not need. It imports and provides nothing.\n"))


def build_native_zip(out: Path, build_dir: Path) -> None:
    with zipfile.ZipFile(out, "w") as archive:
        for program in NATIVE_PROGRAMS:
            path = build_dir / "native" / program
            if not path.is_file():
                raise SystemExit(f"missing {path}: build the native programs first (ninja -C {build_dir})")
            add_file(archive, f"bin/{program}", path.read_bytes(), executable=True)
        add_file(archive, "README.txt",
                 b"Quenari native runtime (local build).\n"
                 b"bin/rarizada_cli --list-devices lists the devices; --speak TEXT --out FILE speaks with espeak-ng.\n"
                 b"bin/rarizada_server speaks one request per line (OUTPUT<TAB>VOICE<TAB>TEXT).\n"
                 b"bin/whisper-cli -f FILE.wav transcribes English with pocketsphinx.\n")


def entry(path: Path) -> dict:
    digest = hashlib.sha256(path.read_bytes()).hexdigest()
    return {"url": path.name, "version": VERSION, "sha256": digest, "bytes": path.stat().st_size}


def package(out: Path, build_dir: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out) as scratch:
        profile = Path(scratch) / PROFILE_ZIP
        native = Path(scratch) / NATIVE_ZIP
        compat = Path(scratch) / COMPAT_ZIP
        build_profile_zip(profile)
        build_native_zip(native, build_dir)
        build_compat_profile_zip(compat)
        os.replace(profile, out / PROFILE_ZIP)
        os.replace(native, out / NATIVE_ZIP)
        os.replace(compat, out / COMPAT_ZIP)
    python = entry(out / PROFILE_ZIP)
    native = entry(out / NATIVE_ZIP)
    compat = entry(out / COMPAT_ZIP)
    # The Python host is the same for every device; the native package is
    # built for the CPU, so a CUDA or ROCm install from this feed is refused
    # by its device probe on machines without such a device.
    manifest = {"payloads": {"cpu": python, "cuda": python},
                "native": {"cpu": native, "cuda": native, "rocm": native}}
    (out / MANIFEST).write_text(json.dumps(manifest, indent=2) + "\n")
    (out / COMPAT_MANIFEST).write_text(json.dumps({"payloads": {"cpu": compat, "cuda": compat}}, indent=2) + "\n")
    print(f"runtime payloads in {out}: {PROFILE_ZIP} {python['bytes']} bytes, {NATIVE_ZIP} {native['bytes']} bytes")


class FeedHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder: Path
    base: str
    rate: int = 0
    request_log: Path | None = None

    def log_message(self, format: str, *args) -> None:  # noqa: A002 - the base class's name
        if os.environ.get("QUENARI_FEED_LOG"):
            super().log_message(format, *args)

    def do_HEAD(self) -> None:  # noqa: N802
        self.answer(head_only=True)

    def do_GET(self) -> None:  # noqa: N802
        self.answer(head_only=False)

    def answer(self, head_only: bool) -> None:
        parts = self.path.split("?", 1)[0].lstrip("/").split("/")
        if len(parts) == 2 and parts[0] == UPDATES:
            folder, name, prefix = self.folder / UPDATES, parts[1], f"{UPDATES}/"
        elif len(parts) == 1:
            folder, name, prefix = self.folder, parts[0], ""
        else:
            return self.plain(404, "Not Found")
        if not re.fullmatch(r"[A-Za-z0-9._-]+", name) or name.startswith("."):
            return self.plain(404, "Not Found")
        path = folder / name
        if not path.is_file():
            return self.plain(404, "Not Found")
        if prefix == "" and name in (MANIFEST, COMPAT_MANIFEST):
            manifest = json.loads(path.read_text())
            for section in manifest.values():
                for item in section.values():
                    item["url"] = self.absolute(item["url"], prefix)
            return self.plain(200, json.dumps(manifest, indent=2), "application/json")
        if prefix and name == UPDATE_FEED:
            feed = json.loads(path.read_text())
            for item in feed.get("platforms", {}).values():
                item["url"] = self.absolute(item["url"], prefix)
            return self.plain(200, json.dumps(feed, indent=2), "application/json")
        size = path.stat().st_size
        start, end = 0, size - 1
        status = 200
        wanted = self.headers.get("Range")
        if wanted:
            match = re.fullmatch(r"bytes=(\d+)-(\d*)", wanted.strip())
            if not match or int(match.group(1)) >= size:
                self.note(prefix + name, wanted, 416, 0)
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            start = int(match.group(1))
            end = min(size - 1, int(match.group(2))) if match.group(2) else size - 1
            status = 206
        length = end - start + 1
        self.note(prefix + name, wanted, status, length)
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream" if prefix else "application/zip")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(length))
        if status == 206:
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.end_headers()
        if head_only or length <= 0:
            return
        with path.open("rb") as source:
            try:
                if self.rate:
                    self.send_slowly(source, start, length)
                else:
                    self.connection.sendfile(source, start, length)
            except (BrokenPipeError, ConnectionResetError):
                pass

    def absolute(self, url: str, prefix: str) -> str:
        return url if "://" in url else f"{self.base}/{prefix}{url}"

    def send_slowly(self, source, start: int, length: int) -> None:
        """Sends the body at about `rate` bytes a second, in tenths of a second."""
        source.seek(start)
        piece = max(1, self.rate // 10)
        while length > 0:
            data = source.read(min(piece, length))
            if not data:
                return
            self.wfile.write(data)
            self.wfile.flush()
            length -= len(data)
            time.sleep(0.1)

    def note(self, name: str, wanted: str | None, status: int, length: int) -> None:
        if self.request_log:
            with self.request_log.open("a") as log:
                log.write(f"{name} {(wanted or '-').replace(' ', '')} {status} {length}\n")

    def plain(self, status: int, body: str, kind: str = "text/plain; charset=utf-8") -> None:
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)


class FeedServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(folder: Path, port: int, base: str | None, rate: int = 0, request_log: Path | None = None) -> None:
    handler = type("Handler", (FeedHandler,), {"folder": folder.resolve(), "rate": rate, "request_log": request_log})
    server = FeedServer(("127.0.0.1", port), handler)
    handler.base = base or f"http://127.0.0.1:{server.server_address[1]}"
    print(f"runtime feed on {handler.base}/{MANIFEST}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    pack = commands.add_parser("package")
    pack.add_argument("out", type=Path)
    pack.add_argument("build_dir", type=Path)
    run = commands.add_parser("serve")
    run.add_argument("folder", type=Path)
    run.add_argument("--port", type=int, default=18790)
    run.add_argument("--base")
    run.add_argument("--rate", type=int, default=0)
    run.add_argument("--request-log", type=Path)
    args = parser.parse_args()
    if args.command == "package":
        package(args.out, args.build_dir)
    else:
        serve(args.folder, args.port, args.base, args.rate, args.request_log)


if __name__ == "__main__":
    main()
