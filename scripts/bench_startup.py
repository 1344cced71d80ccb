"""Measures cold start and idle host memory of the Quenari binary (see bench-startup)."""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

PAINT = re.compile(r"window main painted its first frame (\d+) ms after process start")


def rss_kib(pid: int) -> tuple[int, int]:
    """Total resident memory and its private (anonymous) part, in KiB."""
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssAnon"):
                values[key] = int(rest.split()[0])
    return values.get("VmRSS", 0), values.get("RssAnon", 0)


def one_run(binary: str) -> tuple[float, float, float]:
    with tempfile.TemporaryDirectory(prefix="quenari-bench-") as tmp:
        runtime = os.path.join(tmp, "run")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, QUENARI_DATA_ROOT=os.path.join(tmp, "data"), XDG_RUNTIME_DIR=runtime)
        process = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            deadline = time.monotonic() + 30
            paint_ms = None
            while paint_ms is None and time.monotonic() < deadline:
                line = process.stdout.readline()
                if not line:
                    break
                match = PAINT.search(line)
                if match:
                    paint_ms = float(match.group(1))
            if paint_ms is None:
                raise RuntimeError("the interface never reported its first paint")
            time.sleep(3)  # let start-up work settle
            total, private = rss_kib(process.pid)
            return paint_ms, total / 1024, private / 1024
        finally:
            process.terminate()
            process.wait(timeout=10)


def main() -> int:
    binary, runs = sys.argv[1], int(sys.argv[2])
    one_run(binary)  # warm the page cache once; cold start means a fresh process, not a cold disk
    starts, memory, private = [], [], []
    for _ in range(runs):
        start, rss, anon = one_run(binary)
        starts.append(start)
        memory.append(rss)
        private.append(anon)
    print(f"cold start to first paint: median {statistics.median(starts):.0f} ms "
          f"(min {min(starts):.0f}, max {max(starts):.0f}, {runs} runs)")
    print(f"host resident memory when idle: median {statistics.median(memory):.1f} MB "
          f"(min {min(memory):.1f}, max {max(memory):.1f}; web processes not counted), "
          f"of which private {statistics.median(private):.1f} MB; the rest is shared library pages")
    return 0


if __name__ == "__main__":
    sys.exit(main())
