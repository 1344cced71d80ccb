"""Measures Quenari's start-up against its floor, the time to "Ready", idle memory and idle CPU (see bench-startup).

Runs alternate between the app and the floor program (a bare GTK + WebKitGTK
window with an inline page that reports its first paint the same way), so both
meet the same machine load. The app runs with the development runtime profile,
so its start-up starts the real engine.
"""

import os
import pty
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PAINT = re.compile(r"window main painted its first frame (\d+) ms after process start")
READY = "[studio] start-up ended: ready"
IDLE_CPU_SECONDS = 10
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of a process name
ROOT = Path(__file__).resolve().parents[1]


def rss_kib(pid: int) -> tuple[int, int]:
    """Total resident memory and its private (anonymous) part, in KiB."""
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssAnon"):
                values[key] = int(rest.split()[0])
    return values.get("VmRSS", 0), values.get("RssAnon", 0)


def process_stat(pid: int) -> tuple[int, str, int] | None:
    """Parent, name and CPU ticks used so far (user + system) of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except OSError:
        return None
    name = text[text.index("(") + 1 : text.rindex(")")]
    fields = text[text.rindex(")") + 2 :].split()
    return int(fields[1]), name, int(fields[11]) + int(fields[12])


def descendants(root: int) -> list[int]:
    """Every process below `root` (the web processes may sit behind a sandbox launcher)."""
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = process_stat(int(entry))
            if stat:
                children.setdefault(stat[0], []).append(int(entry))
    found, pending = [], [root]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def idle_cpu(host: int) -> tuple[float, float]:
    """Share of one core the host and its web processes used over IDLE_CPU_SECONDS, in per cent."""
    web = [pid for pid in descendants(host) if (process_stat(pid) or (0, "", 0))[1] == WEB_PROCESS]

    def ticks(pids: list[int]) -> int:
        return sum((process_stat(pid) or (0, "", 0))[2] for pid in pids)

    host_before, web_before = ticks([host]), ticks(web)
    time.sleep(IDLE_CPU_SECONDS)
    host_used, web_used = ticks([host]) - host_before, ticks(web) - web_before
    to_percent = 100 / (CLOCK_TICKS * IDLE_CPU_SECONDS)
    return host_used * to_percent, web_used * to_percent


def read_until(stream, deadline: float, wanted) -> str | None:
    """Reads output lines until one satisfies `wanted`; answers that line."""
    while time.monotonic() < deadline:
        try:
            line = stream.readline()
        except OSError:  # the terminal closed
            return None
        if not line:
            return None
        if wanted(line):
            return line
    return None


def app_run(binary: str, measure_idle: bool) -> dict:
    with tempfile.TemporaryDirectory(prefix="quenari-bench-") as tmp:
        runtime = os.path.join(tmp, "run")
        os.mkdir(runtime, 0o700)
        data = os.path.join(tmp, "data")
        subprocess.run([str(ROOT / "scripts" / "dev-runtime"), data], check=True, capture_output=True)
        env = dict(os.environ, QUENARI_DATA_ROOT=data, XDG_RUNTIME_DIR=runtime, QUENARI_WEB_CONSOLE="1")
        # A terminal for its output: the web process writes console lines (to its error stream) at once
        # only to a terminal.
        primary, secondary = pty.openpty()
        started = time.monotonic()
        process = subprocess.Popen([binary], env=env, stdout=secondary, stderr=secondary)
        os.close(secondary)
        output = os.fdopen(primary, "r", errors="replace")
        try:
            deadline = started + 60
            paint = read_until(output, deadline, PAINT.search)
            if paint is None:
                raise RuntimeError("the interface never reported its first paint")
            if read_until(output, deadline, lambda line: READY in line) is None:
                raise RuntimeError("the studio never reported Ready")
            result = {"paint": float(PAINT.search(paint).group(1)), "ready": (time.monotonic() - started) * 1000}
            if measure_idle:
                time.sleep(3)  # let start-up work settle
                total, private = rss_kib(process.pid)
                host_cpu, web_cpu = idle_cpu(process.pid)
                result.update(rss=total / 1024, private=private / 1024, host_cpu=host_cpu, web_cpu=web_cpu)
            return result
        finally:
            process.terminate()
            process.wait(timeout=15)
            output.close()


def floor_run(floor: str) -> float:
    process = subprocess.Popen([floor], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = read_until(process.stdout, time.monotonic() + 30, PAINT.search)
        if line is None:
            raise RuntimeError("the floor program never reported its first paint")
        return float(PAINT.search(line).group(1))
    finally:
        process.terminate()
        process.wait(timeout=10)


def summary(values: list[float], unit: str = "ms") -> str:
    return f"median {statistics.median(values):.0f} {unit} (min {min(values):.0f}, max {max(values):.0f})"


def main() -> int:
    binary, runs = sys.argv[1], int(sys.argv[2])
    floor = str(Path(binary).with_name("quenari_first_paint_floor"))
    # Warm the page cache once; cold start means a fresh process, not a cold disk.
    app_run(binary, measure_idle=False)
    floor_run(floor)
    apps, floors = [], []
    for _ in range(runs):
        apps.append(app_run(binary, measure_idle=True))
        floors.append(floor_run(floor))
    paints = [run["paint"] for run in apps]
    readies = [run["ready"] for run in apps]
    ratio = statistics.median(paints) / statistics.median(floors)
    pair_ratios = [app / floor for app, floor in zip(paints, floors)]
    print(f"cold start to first paint, {runs} alternating runs each:")
    print(f"  Quenari {summary(paints)}")
    print(f"  floor (GTK + WebKitGTK window, inline page) {summary(floors)}")
    print(f"  ratio {ratio:.2f}x (per run pair: median {statistics.median(pair_ratios):.2f}x, "
          f"min {min(pair_ratios):.2f}x, max {max(pair_ratios):.2f}x)")
    print(f"process start to \"Ready\" on the status line, real engine: {summary(readies)}")
    memory = [run["rss"] for run in apps]
    print(f"host resident memory when idle: median {statistics.median(memory):.1f} MB "
          f"(min {min(memory):.1f}, max {max(memory):.1f}; web processes not counted), "
          f"of which private {statistics.median(run['private'] for run in apps):.1f} MB; "
          "the rest is shared library pages")
    host_cpu = [run["host_cpu"] for run in apps]
    web_cpu = [run["web_cpu"] for run in apps]
    print(f"idle CPU over {IDLE_CPU_SECONDS} s, in % of one core: host median {statistics.median(host_cpu):.1f} "
          f"(max {max(host_cpu):.1f}), web processes median {statistics.median(web_cpu):.1f} "
          f"(max {max(web_cpu):.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
