"""This machine's load and memory, read from /proc.

CPU load is the share of non-idle time across all processors since the
previous reading (the first reading measures a short interval of its own).
Memory in use is the total less what the kernel reports available. The engine
renders on the CPU, so there are no GPU figures.
"""

from __future__ import annotations

import threading
import time
from pathlib import Path
from typing import Callable

PROC = Path("/proc")
FIRST_INTERVAL_SECONDS = 0.1


def read_cpu_times(proc: Path = PROC) -> tuple[int, int] | None:
    """(busy, total) jiffies of all processors, or None when /proc/stat cannot be read."""
    try:
        line = (proc / "stat").read_text().splitlines()[0]
        values = [int(value) for value in line.split()[1:9]]
    except (OSError, IndexError, ValueError):
        return None
    if len(values) < 4:
        return None
    idle = values[3] + (values[4] if len(values) > 4 else 0)  # idle + iowait
    total = sum(values)
    return total - idle, total


def read_meminfo(proc: Path = PROC) -> tuple[int, int] | None:
    """(used, total) bytes of memory, or None when /proc/meminfo cannot be read."""
    fields: dict[str, int] = {}
    try:
        for line in (proc / "meminfo").read_text().splitlines():
            name, _, rest = line.partition(":")
            parts = rest.split()
            if parts and parts[0].isdigit():
                fields[name] = int(parts[0]) * 1024
    except OSError:
        return None
    total = fields.get("MemTotal")
    available = fields.get("MemAvailable", fields.get("MemFree"))
    if total is None or available is None:
        return None
    return max(0, total - available), total


def read_process_memory(proc: Path = PROC) -> int | None:
    """Resident memory of this process in bytes."""
    try:
        for line in (proc / "self" / "status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    except (OSError, IndexError, ValueError):
        return None
    return None


class MachineMonitor:
    def __init__(self, proc: Path = PROC, sleep: Callable[[float], None] = time.sleep) -> None:
        self._proc = proc
        self._sleep = sleep
        self._lock = threading.Lock()
        self._last: tuple[int, int] | None = None

    def cpu_percent(self) -> float | None:
        with self._lock:
            previous = self._last
            if previous is None:
                previous = read_cpu_times(self._proc)
                self._sleep(FIRST_INTERVAL_SECONDS)
            current = read_cpu_times(self._proc)
            if current is None:
                return None
            self._last = current
        if previous is None:
            return None
        busy, total = current[0] - previous[0], current[1] - previous[1]
        if total <= 0:
            return 0.0
        return round(min(100.0, max(0.0, 100.0 * busy / total)), 1)

    def reading(self, active_model: str | None) -> dict:
        memory = read_meminfo(self._proc)
        return {
            "active_model": active_model,
            "cpu_percent": self.cpu_percent(),
            "gpu_percent": None,
            "gpu_name": "",
            "gpu_available": False,
            "cuda_available": False,
            "memory_used_bytes": memory[0] if memory else None,
            "memory_total_bytes": memory[1] if memory else None,
            "process_memory_bytes": read_process_memory(self._proc),
            "vram_used_bytes": None,
            "vram_total_bytes": None,
        }
