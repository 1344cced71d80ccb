"""Measures cold start, idle host memory and idle CPU of the Quenari binary (see bench-startup)."""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

PAINT = re.compile(r"window main painted its first frame (\d+) ms after process start")
IDLE_CPU_SECONDS = 10
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of a process name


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


def one_run(binary: str) -> tuple[float, float, float, float, float]:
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
            host_cpu, web_cpu = idle_cpu(process.pid)
            return paint_ms, total / 1024, private / 1024, host_cpu, web_cpu
        finally:
            process.terminate()
            process.wait(timeout=10)


def main() -> int:
    binary, runs = sys.argv[1], int(sys.argv[2])
    one_run(binary)  # warm the page cache once; cold start means a fresh process, not a cold disk
    starts, memory, private, host_cpu, web_cpu = [], [], [], [], []
    for _ in range(runs):
        start, rss, anon, host, web = one_run(binary)
        starts.append(start)
        memory.append(rss)
        private.append(anon)
        host_cpu.append(host)
        web_cpu.append(web)
    print(f"cold start to first paint: median {statistics.median(starts):.0f} ms "
          f"(min {min(starts):.0f}, max {max(starts):.0f}, {runs} runs)")
    print(f"host resident memory when idle: median {statistics.median(memory):.1f} MB "
          f"(min {min(memory):.1f}, max {max(memory):.1f}; web processes not counted), "
          f"of which private {statistics.median(private):.1f} MB; the rest is shared library pages")
    print(f"idle CPU over {IDLE_CPU_SECONDS} s, in % of one core: host median {statistics.median(host_cpu):.1f} "
          f"(max {max(host_cpu):.1f}), web processes median {statistics.median(web_cpu):.1f} "
          f"(max {max(web_cpu):.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
