"""Runs the installer benchmark (see scripts/bench-installer)."""

from __future__ import annotations

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(sys.argv[1])
TOOL = BUILD / "quenari_bench_installer"
FEED = ROOT / "scripts" / "runtime_feed.py"
MIB = 1 << 20


def best(runs, command, prepare=None, own=False) -> float:
    times = []
    for _ in range(runs):
        if prepare:
            prepare()
        started = time.monotonic()
        done = subprocess.run(command, capture_output=True, text=True)
        elapsed = time.monotonic() - started
        if done.returncode != 0:
            raise SystemExit(f"{command[0]} failed: {done.stderr.strip()}")
        # The tool reports its own step time, without its process start.
        times.append(float(done.stdout.strip().splitlines()[-1]) if own else elapsed)
    return min(times)


def make_zip(path: Path, size: int) -> None:
    # Half random, half repetitive: compressible like real programs, not trivially so.
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        per_file = 32 * MIB
        for index in range(size // per_file):
            chunk = os.urandom(per_file // 2) + bytes(range(256)) * (per_file // 512)
            archive.writestr(f"lib/part-{index:02d}.bin", chunk)


def line(what: str, ours: float, reference: float, name: str, size: int) -> None:
    rate = size / MIB
    print(f"{what:<13} ours {ours:7.3f} s ({rate / ours:8.1f} MiB/s)   {name:<18} {reference:7.3f} s "
          f"({rate / reference:8.1f} MiB/s)   ratio {reference / ours:5.2f}x")


def main() -> None:
    work = Path(tempfile.mkdtemp(prefix="quenari-bench-"))
    feed = None
    try:
        archive = work / "payload.zip"
        print("Making a 512 MiB zip ...", flush=True)
        make_zip(archive, 512 * MIB)
        size = archive.stat().st_size
        digest = hashlib.sha256(archive.read_bytes()).hexdigest()
        subprocess.run(["cat", str(archive)], stdout=subprocess.DEVNULL, check=True)  # warm the page cache

        ours = best(3, [str(TOOL), "verify", str(archive), digest], own=True)
        line("verify", ours, best(3, ["sha256sum", str(archive)]), "sha256sum", size)
        line("verify", ours, best(3, ["openssl", "dgst", "-sha256", str(archive)]), "openssl dgst", size)

        out = work / "out"
        clear = lambda: shutil.rmtree(out, ignore_errors=True) or out.mkdir()  # noqa: E731
        unpacked = 512 * MIB
        ours = best(3, [str(TOOL), "extract", str(archive), str(out)], prepare=clear, own=True)
        line("extract", ours, best(3, ["bsdtar", "-xf", str(archive), "-C", str(out)], prepare=clear), "bsdtar",
             unpacked)

        served = work / "served"
        served.mkdir()
        os.link(archive, served / "payload.zip")
        port = 18800 + os.getpid() % 1000
        feed = subprocess.Popen([sys.executable, str(FEED), "serve", str(served), "--port", str(port)],
                                stdout=subprocess.DEVNULL)
        time.sleep(0.5)
        url = f"http://127.0.0.1:{port}/payload.zip"
        target = work / "download.zip"
        drop = lambda: target.unlink(missing_ok=True)  # noqa: E731
        ours = best(3, [str(TOOL), "download", url, str(target)], prepare=drop, own=True)
        line("download", ours, best(3, ["curl", "-sS", "-o", str(target), url], prepare=drop), "curl", size)
        feed.terminate()
        feed.wait()

        payloads = work / "payloads"
        subprocess.run([sys.executable, str(FEED), "package", str(payloads), str(BUILD)], check=True,
                       capture_output=True)
        feed = subprocess.Popen([sys.executable, str(FEED), "serve", str(payloads), "--port", str(port)],
                                stdout=subprocess.DEVNULL)
        time.sleep(0.5)
        env = dict(os.environ, QUENARI_RUNTIME_MANIFEST_URL=f"http://127.0.0.1:{port}/quenari-runtime-manifest-v3.json")
        data = work / "data"
        started = time.monotonic()
        done = subprocess.run([str(TOOL), "install", "cpu", str(data)], env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit(f"install failed: {done.stderr.strip()}")
        print(f"whole install from the local feed (cpu: Python profile + native package): "
              f"{time.monotonic() - started:.2f} s")
    finally:
        if feed and feed.poll() is None:
            feed.terminate()
        shutil.rmtree(work, ignore_errors=True)


main()
