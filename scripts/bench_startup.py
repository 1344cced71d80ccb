"""Start-up and idle figures of Quenari as a user meets them, in the app's own WebKitGTK web view (see bench-startup).

Every figure alternates the programs it compares, run after run, and which one goes first alternates too, so they
all meet the same machine load: Quenari, optionally a baseline build of it (--baseline), and the floor, a bare
GTK 3 + WebKitGTK 4.1 window loading a trivial page, drawn the way the app draws (on the processor when there is no
GPU). Each prints medians, the ratio to the floor (or to the baseline) and the load average.

- First paint: process start to the splash's first frame, as the page reports it through the bridge, and the CPU
  the web processes spent until then; with the caches earlier runs left (a user's usual start) and with an empty
  cache folder (a fresh XDG_CACHE_HOME, where Mesa keeps its shader cache, and a fresh data root, which holds the
  web view's own cache): the first start on a new machine. Also process start to "Ready" with the real engine.
- Idle CPU in each resting state: the host, its web process (both windows share one), its network process and,
  apart, the engine, over --idle-seconds. The app is driven through WebKitWebDriver as the end-to-end tests drive it,
  from a fresh data root through the states a user passes: the welcome open, the runtime offer open, then the studio
  on each page; the Select & Read overlay stays hidden throughout. Each page is opened as a user opens it, by its
  shortcut pressed on the X server's keyboard, and measured in up to four ways (--modes): "after key", the seconds
  right after that key press; "after scroll", right after a turn of the mouse wheel over the page; "at rest", once
  no input came for --rest seconds (the interface reads the machine's figures less often then); "minimised", with
  the window minimised (unmapped and marked hidden, as a window manager does; Xvfb runs none). Nothing on screen
  changes in any of them, so the aim is the same: nothing runs.
- The interface's files: what the studio loaded before it showed the speech page, and what each other page
  loads on its first use, as the host served them (its served-file log at debug level).
"""

from __future__ import annotations

import argparse
import os
import pty
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import (AppSandbox, DrivenApp, focus_window, install_dev_runtime, viewable_window,  # noqa: E402
                     wait_for, x_window)

PAINT = re.compile(r"window main painted its first frame (\d+) ms after process start")
READY = "[studio] start-up ended: ready"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# The kernel keeps 15 characters of a process name.
WEB_PROCESS = "WebKitWebProces"
MAIN_TITLE = "Quenari - Zazud Arori DI"
NETWORK_PROCESS = "WebKitNetworkPr"

# Page ids in the order the idle run visits them, with the keys that open each (the studio's shortcuts).
PAGES = [
    ("speech", "1", False),
    ("select-read", "2", False),
    ("voice-design", "3", False),
    ("voice-changer", "4", False),
    ("audio-book", "5", False),
    ("conversations", "6", False),
    ("clone", "7", False),
    ("local-api", "8", False),
    ("history", "9", False),
    ("transcription", "0", False),
    ("dubbing", "D", True),
]
MODES = ["after key", "after scroll", "at rest", "minimised"]
STATES = ["welcome open", "runtime offer open"] + [f"studio {mode}: {page}" for page, _, _ in PAGES for mode in MODES]
FLOOR_STATE = "window open"
PARTS = ["host", "web", "network", "engine"]
TOTAL_PARTS = ["host", "web", "network"]
# A state counts as resting once a 2 s window uses less than this (% of one core), or after QUIET_LIMIT seconds.
QUIET_PERCENT = 5.0
QUIET_LIMIT = 20.0
# How long the interface waits without input before the user counts as resting (REST_AFTER_MS in ui/src/lib/activity.ts).
REST_SECONDS = 30.0


@dataclass
class Program:
    name: str
    binary: str
    floor: bool = False
    warm_data: str = ""
    warm_cache: str = ""


@dataclass
class Figures:
    """Every measurement of one program, a list per figure."""

    values: dict[str, list[float]] = field(default_factory=dict)

    def add(self, key: str, value: float) -> None:
        self.values.setdefault(key, []).append(value)

    def median(self, key: str) -> float | None:
        found = self.values.get(key)
        return statistics.median(found) if found else None


# ------------------------------------------------------------------ processes


def process_stat(pid: int) -> tuple[int, str, int, int] | None:
    """Parent, name, CPU ticks so far (user + system) and start time of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except OSError:
        return None
    name = text[text.index("(") + 1 : text.rindex(")")]
    fields = text[text.rindex(")") + 2 :].split()
    return int(fields[1]), name, int(fields[11]) + int(fields[12]), int(fields[19])


def descendants(root: int) -> list[int]:
    """Every process below `root` (web processes may sit behind a sandbox launcher)."""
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


def process_parts(host: int) -> dict[str, list[int]]:
    """The host's processes by part (both windows share their web process)."""
    below = [(pid, process_stat(pid)) for pid in descendants(host)]
    return {
        "host": [host],
        "web": [pid for pid, stat in below if stat and stat[1] == WEB_PROCESS],
        "network": [pid for pid, stat in below if stat and stat[1] == NETWORK_PROCESS],
        "engine": [pid for pid, stat in below if stat and stat[1].startswith("python")],
    }


def ticks(pids: list[int]) -> int:
    return sum((process_stat(pid) or (0, "", 0, 0))[2] for pid in pids)


def measure_idle(host: int, seconds: float) -> dict[str, float]:
    """Share of one core each part used over `seconds`, in per cent."""
    parts = process_parts(host)
    before = {part: ticks(pids) for part, pids in parts.items()}
    time.sleep(seconds)
    to_percent = 100 / (CLOCK_TICKS * seconds)
    return {part: (ticks(pids) - before[part]) * to_percent for part, pids in parts.items()}


def settle_until_quiet(host: int, settle: float) -> None:
    """Lets the work a state began end: at least `settle` seconds, then until the app is quiet (at most QUIET_LIMIT)."""
    time.sleep(settle)
    deadline = time.monotonic() + QUIET_LIMIT
    while time.monotonic() < deadline:
        used = measure_idle(host, 2.0)
        if sum(used[part] for part in TOTAL_PARTS) < QUIET_PERCENT:
            return


def pid_with_data_root(data_root: Path, name: str) -> int:
    marker = f"QUENARI_DATA_ROOT={data_root}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as comm:
                if comm.read().strip() != name:
                    continue
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if marker in environ.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return 0


def load_average() -> str:
    return " ".join(f"{value:.1f}" for value in os.getloadavg())


# ------------------------------------------------------------------ first paint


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


def new_data_root(parent: str) -> str:
    data = tempfile.mkdtemp(prefix="data-", dir=parent)
    install_dev_runtime(Path(data))
    return data


def paint_run(program: Program, data: str, cache: str, scratch: str) -> dict[str, float]:
    """One start: first paint, the web processes' CPU until then and, for the app, the time to "Ready"."""
    runtime = tempfile.mkdtemp(prefix="run-", dir=scratch)
    os.chmod(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CACHE_HOME=cache, QUENARI_WEB_CONSOLE="1")
    if program.floor:
        env["XDG_DATA_HOME"] = data
    else:
        env["QUENARI_DATA_ROOT"] = data
    # A terminal for its output: the web process writes console lines at once only to a terminal.
    primary, secondary = pty.openpty()
    started = time.monotonic()
    process = subprocess.Popen([program.binary], env=env, stdout=secondary, stderr=secondary)
    os.close(secondary)
    output = os.fdopen(primary, "r", errors="replace")
    try:
        deadline = started + 90
        line = read_until(output, deadline, PAINT.search)
        if line is None:
            raise RuntimeError(f"{program.name} never reported its first paint")
        web = [pid for pid in descendants(process.pid) if (process_stat(pid) or (0, "", 0, 0))[1] == WEB_PROCESS]
        result = {"paint": float(PAINT.search(line).group(1)), "paint cpu": ticks(web) * 1000 / CLOCK_TICKS}
        if not program.floor:
            if read_until(output, deadline, lambda text: READY in text) is None:
                raise RuntimeError(f"{program.name} never reported Ready")
            result["ready"] = (time.monotonic() - started) * 1000
        return result
    finally:
        process.terminate()
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        output.close()
        shutil.rmtree(runtime, ignore_errors=True)


def warm_run(program: Program, figures: Figures, scratch: str) -> None:
    """A start with the caches of earlier starts: the same data root and cache folder every time."""
    result = paint_run(program, program.warm_data, program.warm_cache, scratch)
    for key, value in result.items():
        figures.add(f"warm {key}", value)


def empty_cache_run(program: Program, figures: Figures, scratch: str) -> None:
    """A first start: a fresh data root and an empty cache folder."""
    run_dir = tempfile.mkdtemp(prefix="first-", dir=scratch)
    try:
        data = os.path.join(run_dir, "data")
        if program.floor:
            os.mkdir(data)
        else:
            install_dev_runtime(Path(data))
        cache = os.path.join(run_dir, "cache")
        os.mkdir(cache)
        for key, value in paint_run(program, data, cache, run_dir).items():
            figures.add(f"empty {key}", value)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


# ------------------------------------------------------------------ idle


# The host names every interface file it serves at debug level (SPDLOG_LEVEL=debug).
SERVED = re.compile(r"served 200 \S*?(/assets/\S+\.(?:js|mjs|css)) \((\d+) bytes\)")


def served_files(log: Path) -> dict[str, int]:
    """The interface's scripts and style sheets the host has served so far, with their sizes."""
    try:
        text = log.read_text(errors="replace")
    except OSError:
        return {}
    return {match.group(1): int(match.group(2)) for match in SERVED.finditer(text)}


def floor_idle_run(program: Program, figures: Figures, seconds: float, settle: float, scratch: str) -> None:
    run_dir = tempfile.mkdtemp(prefix="idle-", dir=scratch)
    runtime = os.path.join(run_dir, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CACHE_HOME=program.warm_cache, XDG_DATA_HOME=program.warm_data)
    process = subprocess.Popen([program.binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if read_until(process.stdout, time.monotonic() + 60, PAINT.search) is None:
            raise RuntimeError("the floor program never reported its first paint")
        settle_until_quiet(process.pid, settle)
        for part, value in measure_idle(process.pid, seconds).items():
            figures.add(f"idle {FLOOR_STATE} {part}", value)
    finally:
        process.terminate()
        process.wait(timeout=15)
        shutil.rmtree(run_dir, ignore_errors=True)


def x_input(*command: str) -> None:
    subprocess.run(["xdotool", *command], check=True, timeout=30)


def set_hidden_state(window_id: str, hidden: bool) -> None:
    """Marks the window hidden (minimised) in _NET_WM_STATE, or clears the mark, as a window manager does."""
    from Xlib import Xatom, display as xdisplay

    connection = xdisplay.Display()
    try:
        window = connection.create_resource_object("window", int(window_id, 16))
        state = connection.intern_atom("_NET_WM_STATE")
        atoms = [connection.intern_atom("_NET_WM_STATE_HIDDEN")] if hidden else []
        window.change_property(state, Xatom.ATOM, 32, atoms)
        connection.sync()
    finally:
        connection.close()


def app_idle_run(program: Program, figures: Figures, seconds: float, settle: float, states: list[str],
                 bundle: dict[str, dict[str, int]] | None, rest: float = REST_SECONDS,
                 modes: list[str] = MODES) -> None:
    """Drives one app from a fresh data root through the resting states and measures each."""
    sandbox = AppSandbox()
    sandbox.env["SPDLOG_LEVEL"] = "debug"
    log = sandbox.dir / "webdriver.log"
    app = None
    try:
        install_dev_runtime(sandbox.data_root)
        app = DrivenApp(sandbox, Path(program.binary))
        driver = app.driver
        app.wait_for_interface(timeout=60, first_start=True)
        app.wait_ready(timeout=90)
        host = wait_for(lambda: pid_with_data_root(sandbox.data_root, "quenari"), timeout=10, what="the app's process")

        last_input = time.monotonic()

        def measure(state: str) -> None:
            if state in states:
                for part, value in measure_idle(host, seconds).items():
                    figures.add(f"idle {state} {part}", value)

        def rest_and_measure(state: str) -> None:
            print(f"  {program.name}: {state}", file=sys.stderr, flush=True)
            app.wait_settled()
            settle_until_quiet(host, settle)
            measure(state)
            if bundle is not None:
                bundle[state] = served_files(log)

        def present(selector: str) -> bool:
            return bool(driver.execute_script("return !!document.querySelector(arguments[0])", selector))

        wait_for(lambda: present(".welcome-dialog"), timeout=30, what="the welcome dialog")
        rest_and_measure("welcome open")
        app.pass_welcome()
        wait_for(lambda: present(".native-runtime-dialog"), timeout=60, what="the native-runtime offer")
        rest_and_measure("runtime offer open")
        app.dismiss_native_runtime_offer()
        app.wait_settled()

        window = viewable_window(MAIN_TITLE)
        info = x_window(MAIN_TITLE)
        centre = (info["x"] + info["width"] // 2, info["y"] + info["height"] // 2)
        for page, key, shift in PAGES:
            wanted = [mode for mode in modes if f"studio {mode}: {page}" in states] or ["after key"]
            focus_window(window)
            # The page's shortcut on the X server's keyboard, as a user presses it.
            x_input("key", ("ctrl+shift+" if shift else "ctrl+") + key.lower())
            last_input = time.monotonic()
            wait_for(lambda: present(f"main.app-content[data-page='{page}']"), timeout=30, what=f"page {page}")
            if bundle is not None:
                app.wait_settled()
                bundle[f"studio after key: {page}"] = served_files(log)
            if "after key" in wanted:
                print(f"  {program.name}: studio after key: {page}", file=sys.stderr, flush=True)
                # What the page does when it opens is not rest: the measuring starts once it has settled (at
                # most `settle` seconds), well inside the time the interface counts the user as present.
                time.sleep(min(settle, 2.0))
                measure(f"studio after key: {page}")
            if "after scroll" in wanted:
                print(f"  {program.name}: studio after scroll: {page}", file=sys.stderr, flush=True)
                x_input("mousemove", str(centre[0]), str(centre[1]))
                x_input("click", "5")
                last_input = time.monotonic()
                time.sleep(1.0)
                measure(f"studio after scroll: {page}")
            if "at rest" in wanted or "minimised" in wanted:
                print(f"  {program.name}: studio at rest: {page}", file=sys.stderr, flush=True)
                time.sleep(max(0.0, last_input + rest - time.monotonic()))
                settle_until_quiet(host, settle)
                measure(f"studio at rest: {page}")
            if "minimised" in wanted:
                print(f"  {program.name}: studio minimised: {page}", file=sys.stderr, flush=True)
                set_hidden_state(window, True)
                x_input("windowunmap", "--sync", window)
                try:
                    time.sleep(min(settle, 2.0))
                    measure(f"studio minimised: {page}")
                finally:
                    set_hidden_state(window, False)
                    x_input("windowmap", "--sync", window)
    finally:
        if app is not None:
            app.quit()
        sandbox.cleanup()


# ------------------------------------------------------------------ report


def ms(value: float | None) -> str:
    return "-" if value is None else f"{value:.0f} ms"


def spread(values: list[float], unit: str, digits: int = 0) -> str:
    return (f"median {statistics.median(values):.{digits}f}{unit} "
            f"(min {min(values):.{digits}f}, max {max(values):.{digits}f}, n={len(values)})")


def report_paint(kind: str, title: str, programs: list[Program], figures: dict[str, Figures], loads: tuple[str, str]):
    print(f"\n{title}  [load average {loads[0]} -> {loads[1]}]")
    floor = next(p for p in programs if p.floor)
    floor_paint = figures[floor.name].median(f"{kind} paint")
    for program in programs:
        got = figures[program.name]
        paints = got.values.get(f"{kind} paint", [])
        if not paints:
            continue
        line = f"  {program.name:<10} first paint {spread(paints, ' ms')}"
        if not program.floor and floor_paint:
            line += f"; {statistics.median(paints) / floor_paint:.2f}x the floor"
            pairs = [a / b for a, b in zip(paints, figures[floor.name].values[f"{kind} paint"])]
            line += f" (per pair: median {statistics.median(pairs):.2f}x, min {min(pairs):.2f}x, max {max(pairs):.2f}x)"
        print(line)
        print(f"  {'':<10} web process CPU until then {spread(got.values[f'{kind} paint cpu'], ' ms')}")
        if f"{kind} ready" in got.values:
            print(f"  {'':<10} process start to \"Ready\" with the real engine {spread(got.values[f'{kind} ready'], ' ms')}")


def report_idle(programs: list[Program], figures: dict[str, Figures], states: list[str], loads: tuple[str, str],
                seconds: float) -> None:
    print(f"\nidle CPU over {seconds:.0f} s, % of one core, medians; total = host + web + network process; "
          f"the engine apart  [load average {loads[0]} -> {loads[1]}]")
    header = f"  {'state':<36} {'program':<10} {'total':>7} " + " ".join(f"{part:>11}" for part in PARTS)
    print(header)
    for program in programs:
        got = figures[program.name]
        for state in [FLOOR_STATE] if program.floor else states:
            key = f"idle {state}"
            if f"{key} host" not in got.values:
                continue
            runs = len(got.values[f"{key} host"])
            totals = [sum(got.values[f"{key} {part}"][i] for part in TOTAL_PARTS) for i in range(runs)]
            cells = " ".join(f"{got.median(f'{key} {part}'):>11.1f}" for part in PARTS)
            print(f"  {state:<36} {program.name:<10} {statistics.median(totals):>7.1f} {cells}  (max total {max(totals):.1f})")


def report_bundle(name: str, bundle: dict[str, dict[str, int]]) -> None:
    """What the studio loaded up to the speech page, and what each page loaded on its first use."""
    short = lambda path: path.rsplit("/", 1)[-1]  # noqa: E731
    kb = lambda files: sum(files.values()) / 1024  # noqa: E731
    seen = bundle.get("studio after key: speech", {})
    if not seen:
        print(f"\ninterface files of {name}: the host did not name them (a build without the served-file log)")
        return
    scripts = {path: size for path, size in seen.items() if not path.endswith(".css")}
    largest = max(scripts.items(), key=lambda item: item[1])
    print(f"\ninterface files of {name}, as the host served them:")
    print(f"  up to the speech page (welcome and runtime offer included): {len(seen)} files, {kb(seen):.0f} kB; "
          f"scripts {kb(scripts):.0f} kB, the largest {short(largest[0])} {largest[1] / 1024:.0f} kB")
    loaded = dict(seen)
    for page, _, _ in PAGES[1:]:
        found = bundle.get(f"studio after key: {page}", {})
        new = {path: size for path, size in found.items() if path not in loaded}
        loaded.update(found)
        listed = ", ".join(f"{short(path)} {size / 1024:.0f} kB" for path, size in sorted(new.items())) or "nothing"
        print(f"  first use of {page}: {kb(new):.0f} kB ({listed})")


# ------------------------------------------------------------------ main


def in_turn(programs: list[Program], run: int) -> list[Program]:
    """The programs in the order of this run: each run starts with the next one, so none always goes first."""
    shift = run % len(programs)
    return programs[shift:] + programs[:shift]



def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("runs", type=int, nargs="?", default=5, help="alternating runs of each program (at least 5)")
    parser.add_argument("--baseline", help="another build of the app, run in the same rotation")
    parser.add_argument("--figures", default="paint,empty,idle",
                        help="comma-separated: paint (warm start), empty (empty cache), idle (with the file list)")
    parser.add_argument("--idle-seconds", type=float, default=20.0)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds a state rests before it is measured")
    parser.add_argument("--rest", type=float, default=REST_SECONDS,
                        help="seconds after the last real input before the studio counts as resting")
    parser.add_argument("--states", default="", help="comma-separated idle states to measure (default: all)")
    parser.add_argument("--modes", default=",".join(MODES),
                        help="comma-separated ways each studio page is measured: " + ", ".join(MODES))
    args = parser.parse_args()
    wanted = set(args.figures.split(","))
    modes = [mode for mode in MODES if mode in args.modes.split(",")]
    states = [s for s in STATES if not args.states or any(part and part in s for part in args.states.split(","))]
    states = [s for s in states if not s.startswith("studio ") or s.split(":")[0][len("studio "):] in modes]

    floor = str(Path(args.binary).with_name("quenari_first_paint_floor"))
    programs = [Program("Quenari", args.binary)]
    if args.baseline:
        programs.append(Program("baseline", args.baseline))
    programs.append(Program("floor", floor, floor=True))
    figures = {program.name: Figures() for program in programs}
    bundles: dict[str, dict[str, dict[str, int]]] = {}

    with tempfile.TemporaryDirectory(prefix="quenari-bench-") as scratch:
        for program in programs:
            program.warm_cache = tempfile.mkdtemp(prefix="cache-", dir=scratch)
            program.warm_data = tempfile.mkdtemp(prefix="data-", dir=scratch) if program.floor else new_data_root(scratch)
        print(f"{args.runs} alternating runs of {', '.join(p.name for p in programs)}; load average {load_average()}")

        if "paint" in wanted:
            for program in programs:  # fills the caches a usual start finds
                warm_run(program, Figures(), scratch)
            before = load_average()
            for run in range(args.runs):
                for program in in_turn(programs, run):
                    warm_run(program, figures[program.name], scratch)
            report_paint("warm", "cold start to the splash's first paint (caches of earlier starts)", programs,
                         figures, (before, load_average()))

        if "empty" in wanted:
            before = load_average()
            for run in range(args.runs):
                for program in in_turn(programs, run):
                    empty_cache_run(program, figures[program.name], scratch)
            report_paint("empty", "first start with an empty cache folder and a fresh data root", programs, figures,
                         (before, load_average()))

        if "idle" in wanted:
            before = load_average()
            for run in range(args.runs):
                for program in in_turn(programs, run):
                    if program.floor:
                        floor_idle_run(program, figures[program.name], args.idle_seconds, args.settle, scratch)
                    else:
                        bundle = {} if run == 0 else None
                        app_idle_run(program, figures[program.name], args.idle_seconds, args.settle, states, bundle,
                                     args.rest, modes)
                        if bundle is not None:
                            bundles[program.name] = bundle
            report_idle(programs, figures, states, (before, load_average()), args.idle_seconds)
            for name, bundle in bundles.items():
                report_bundle(name, bundle)
    return 0


if __name__ == "__main__":
    sys.exit(main())
