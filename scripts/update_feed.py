#!/usr/bin/python3
"""The local update feed: a signed update package of this build and the feed
that announces it, for trying the app's update as a user would.

  update_feed.py keygen KEYDIR
      makes the minisign key pair KEYDIR/quenari-update.{key,pub} when it is
      missing (no password) and prints the public key as the build takes it:
      the base64 text of the whole public key file. The build runs this when
      QUENARI_UPDATER_PUBKEY is not set, so the default build trusts this key.
      The secret key stays under the build folder and is never committed.
  update_feed.py package FEED BUILD_DIR [--version V] [--notes TEXT]
                                        [--key KEYDIR] [--installer FILE]
      writes FEED/quenari-updates/: the installer (by default one that
      replaces BUILD_DIR/quenari with the program of this build and starts it
      again; --installer signs a given program instead), its .minisig, and
      latest.json announcing version V (default: this build's version with
      its patch number raised by one). `runtime_feed.py serve FEED` serves it.

Feed format: {"version", "notes", "pub_date", "platforms": {"linux-x86_64":
{"url", "signature"}}}; `signature` is the base64 text of the .minisig file,
`url` may be relative to the feed.
"""

from __future__ import annotations

import argparse
import base64
import datetime
import io
import json
import platform
import re
import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FOLDER = "quenari-updates"
FEED = "latest.json"
SECRET = "quenari-update.key"
PUBLIC = "quenari-update.pub"
MARKER = b"__QUENARI_PAYLOAD__\n"

INSTALLER = """#!/bin/sh
# Quenari {version} update installer (a local build).
# Started by Quenari as: <this file> --passive --restart --app PROGRAM --pid PID
# Waits (at most 60 s, or --wait-seconds) while process PID is still Quenari,
# the program at PROGRAM; replaces PROGRAM with the program it carries only once
# it is not, and with --restart starts it again. However it ends, it removes
# itself: the package is not needed once it has run.
set -eu
package=$0
trap 'rm -f "$package"' EXIT
app=""
pid=""
restart=0
wait_seconds=60
while [ $# -gt 0 ]; do
  case "$1" in
    --app) app="$2"; shift 2 ;;
    --pid) pid="$2"; shift 2 ;;
    --wait-seconds) wait_seconds="$2"; shift 2 ;;
    --restart) restart=1; shift ;;
    *) shift ;;
  esac
done
[ -n "$app" ] || {{ echo "quenari update: no --app given" >&2; exit 2; }}
program=$(readlink -f "$app")
# Whether process PID runs PROGRAM (a process id can be used again by another program).
still_running() {{
  [ -n "$pid" ] || return 1
  running=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 1
  [ "$running" = "$program" ] || [ "$running" = "$program (deleted)" ]
}}
waited=0
while still_running && [ "$waited" -lt $((wait_seconds * 10)) ]; do sleep 0.1; waited=$((waited + 1)); done
if still_running; then
  echo "quenari update: Quenari (process $pid) is still running after $wait_seconds s; $app was not replaced." >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"; rm -f "$package"' EXIT
start=$(awk '/^__QUENARI_PAYLOAD__$/ {{ print NR + 1; exit }}' "$package")
tail -n +"$start" "$package" | tar -xzf - -C "$work"
install -m 0755 "$work/quenari" "$app.new"
mv -f "$app.new" "$app"
if [ "$restart" = 1 ]; then
  nohup "$app" >/dev/null 2>&1 &
fi
exit 0
"""


def platform_key() -> str:
    machine = platform.machine()
    return f"linux-{'aarch64' if machine in ('aarch64', 'arm64') else machine}"


def build_version() -> str:
    match = re.search(r"project\(quenari VERSION (\d+\.\d+\.\d+)", (ROOT / "CMakeLists.txt").read_text())
    if not match:
        raise SystemExit("could not read the version from CMakeLists.txt")
    return match.group(1)


def next_version(version: str) -> str:
    major, minor, patch = (int(part) for part in version.split("."))
    return f"{major}.{minor}.{patch + 1}"


def minisign() -> str:
    found = shutil.which("minisign")
    if not found:
        raise SystemExit("minisign is missing: install Debian's minisign package (scripts/setup does)")
    return found


def keygen(folder: Path) -> str:
    folder.mkdir(parents=True, exist_ok=True)
    secret, public = folder / SECRET, folder / PUBLIC
    if not (secret.is_file() and public.is_file()):
        secret.unlink(missing_ok=True)
        public.unlink(missing_ok=True)
        subprocess.run([minisign(), "-G", "-W", "-p", str(public), "-s", str(secret)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        secret.chmod(0o600)
    return base64.b64encode(public.read_bytes()).decode()


def installer_of_build(build_dir: Path, version: str) -> bytes:
    program = build_dir / "quenari"
    if not program.is_file():
        raise SystemExit(f"missing {program}: build Quenari first (./scripts/build)")
    payload = io.BytesIO()
    with tarfile.open(fileobj=payload, mode="w:gz") as archive:
        info = archive.gettarinfo(str(program), arcname="quenari")
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        with program.open("rb") as data:
            archive.addfile(info, data)
    return INSTALLER.format(version=version).encode() + MARKER + payload.getvalue()


def sign(package: Path, key_folder: Path, version: str) -> str:
    secret = key_folder / SECRET
    if not secret.is_file():
        raise SystemExit(f"missing {secret}: configure the build (./scripts/build) to make the key pair")
    signature = package.with_name(package.name + ".minisig")
    comment = f"timestamp:{int(datetime.datetime.now().timestamp())}\tfile:{package.name}\tversion:{version}"
    subprocess.run([minisign(), "-S", "-s", str(secret), "-m", str(package), "-x", str(signature), "-t", comment],
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return base64.b64encode(signature.read_bytes()).decode()


def package(feed: Path, build_dir: Path, version: str, notes: str, key_folder: Path, installer: Path | None) -> None:
    out = feed / FOLDER
    out.mkdir(parents=True, exist_ok=True)
    name = f"quenari-{version}-{platform_key()}.run"
    target = out / name
    data = installer.read_bytes() if installer else installer_of_build(build_dir, version)
    target.write_bytes(data)
    target.chmod(0o755)
    document = {
        "version": version,
        "notes": notes,
        "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z"),
        "platforms": {platform_key(): {"url": name, "signature": sign(target, key_folder, version)}},
    }
    (out / FEED).write_text(json.dumps(document, indent=2) + "\n")
    print(f"update feed in {out}: Quenari {version}, {name} ({len(data)} bytes)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    keys = commands.add_parser("keygen")
    keys.add_argument("folder", type=Path)
    pack = commands.add_parser("package")
    pack.add_argument("feed", type=Path)
    pack.add_argument("build_dir", type=Path)
    pack.add_argument("--version")
    pack.add_argument("--notes", default="A local build of Quenari, packaged from this repository.")
    pack.add_argument("--key", type=Path)
    pack.add_argument("--installer", type=Path)
    args = parser.parse_args()
    if args.command == "keygen":
        print(keygen(args.folder))
        return
    version = args.version or next_version(build_version())
    package(args.feed, args.build_dir, version, args.notes, args.key or args.build_dir / "update-key", args.installer)


if __name__ == "__main__":
    sys.exit(main())
