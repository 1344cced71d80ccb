"""Runs the installer benchmark (see scripts/bench-installer).

Each step runs side by side with its reference tool on the same files, alternating Quenari and the reference
pair by pair (which one goes first alternates too, so load on the machine and the state of the page cache fall
on both alike). Both are timed the same way, from outside, as the whole run of the program. Each row prints
the medians, the ratio Quenari / reference (above 1 means Quenari is slower) and the load average.
Usage: bench_installer.py BUILD_DIR [--pairs N]
"""

from __future__ import annotations

import argparse
import hashlib
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parent.parent
FEED = ROOT / "scripts" / "runtime_feed.py"
MIB = 1 << 20
MIN_PAIRS = 5
INSTALLS = 3
FEED_START_SECONDS = 30


def timed(command: list[str], prepare: Callable[[], None] | None = None,
          env: dict[str, str] | None = None) -> float:
    """Seconds the command took from start to exit (after `prepare`, which is not timed)."""
    if prepare:
        prepare()
    started = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    elapsed = time.monotonic() - started
    if done.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {done.stderr.strip()}")
    return elapsed


def load_average() -> str:
    return " ".join(f"{value:.1f}" for value in os.getloadavg())


def alternate(what: str, ours: list[str], name: str, reference: list[str], size: int, pairs: int,
              prepare: Callable[[], None] | None = None) -> None:
    """Runs Quenari's step and the reference in turn for `pairs` pairs; prints medians, the ratio and the load
    average."""
    mine, theirs = [], []
    for pair in range(pairs):
        runs = [(ours, mine), (reference, theirs)]
        for command, times in runs if pair % 2 == 0 else reversed(runs):
            times.append(timed(command, prepare))
    o, r = statistics.median(mine), statistics.median(theirs)
    rate = size / MIB
    print(f"{what:<9} Quenari {o:7.3f} s ({rate / o:7.1f} MiB/s)   {name:<12} {r:7.3f} s ({rate / r:7.1f} MiB/s)   "
          f"medians of {pairs} pairs; ratio {o / r:5.2f}x; load average {load_average()}", flush=True)


def make_zip(path: Path, size: int) -> None:
    # Half random, half repetitive: compressible like real programs, not trivially so.
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        per_file = 32 * MIB
        for index in range(size // per_file):
            chunk = os.urandom(per_file // 2) + bytes(range(256)) * (per_file // 512)
            archive.writestr(f"lib/part-{index:02d}.bin", chunk)


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def serve(folder: Path) -> tuple[subprocess.Popen, int]:
    """The local feed serving `folder`, once it takes connections."""
    port = free_port()
    feed = subprocess.Popen([sys.executable, str(FEED), "serve", str(folder), "--port", str(port)],
                            stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + FEED_START_SECONDS
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return feed, port
        except OSError:
            if feed.poll() is not None or time.monotonic() > deadline:
                feed.kill()
                raise SystemExit(f"the local feed did not take connections on port {port}")
            time.sleep(0.05)


def stop(feed: subprocess.Popen | None) -> None:
    if feed and feed.poll() is None:
        feed.terminate()
        feed.wait()


def main() -> None:
    parser = argparse.ArgumentParser(description="Installer steps against their reference tools.")
    parser.add_argument("build", type=Path)
    parser.add_argument("--pairs", type=int, default=MIN_PAIRS, help=f"pairs per row (at least {MIN_PAIRS})")
    args = parser.parse_args()
    tool = str(args.build / "quenari_bench_installer")
    pairs = max(MIN_PAIRS, args.pairs)
    work = Path(tempfile.mkdtemp(prefix="quenari-bench-"))
    feed = None
    try:
        archive = work / "payload.zip"
        print("Making a 512 MiB zip ...", flush=True)
        make_zip(archive, 512 * MIB)
        size = archive.stat().st_size
        digest = hashlib.sha256(archive.read_bytes()).hexdigest()
        subprocess.run(["cat", str(archive)], stdout=subprocess.DEVNULL, check=True)  # warm the page cache
        print(f"{os.cpu_count()} processors; load average {load_average()}", flush=True)

        verify = [tool, "verify", str(archive), digest]
        alternate("verify", verify, "sha256sum", ["sha256sum", str(archive)], size, pairs)
        alternate("verify", verify, "openssl dgst", ["openssl", "dgst", "-sha256", str(archive)], size, pairs)

        out = work / "out"
        clear = lambda: shutil.rmtree(out, ignore_errors=True) or out.mkdir()  # noqa: E731
        alternate("extract", [tool, "extract", str(archive), str(out)], "bsdtar",
                  ["bsdtar", "-xf", str(archive), "-C", str(out)], 512 * MIB, pairs, clear)

        served = work / "served"
        served.mkdir()
        os.link(archive, served / "payload.zip")
        feed, port = serve(served)
        url = f"http://127.0.0.1:{port}/payload.zip"
        target = work / "download.zip"
        drop = lambda: target.unlink(missing_ok=True)  # noqa: E731
        alternate("download", [tool, "download", url, str(target)], "curl", ["curl", "-sS", "-o", str(target), url],
                  size, pairs, drop)
        stop(feed)

        payloads = work / "payloads"
        subprocess.run([sys.executable, str(FEED), "package", str(payloads), str(args.build)], check=True,
                       capture_output=True)
        feed, port = serve(payloads)
        env = dict(os.environ, QUENARI_RUNTIME_MANIFEST_URL=f"http://127.0.0.1:{port}/quenari-runtime-manifest-v3.json")
        data = work / "data"
        installs = [timed([tool, "install", "cpu", str(data)], lambda: shutil.rmtree(data, ignore_errors=True), env)
                    for _ in range(INSTALLS)]
        print(f"whole install from the local feed (cpu: Python profile + native package): median "
              f"{statistics.median(installs):.2f} s of {INSTALLS}; load average {load_average()}")
    finally:
        stop(feed)
        shutil.rmtree(work, ignore_errors=True)


main()
