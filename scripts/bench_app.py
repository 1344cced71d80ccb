"""What the interface benchmarks share: the real app started through WebKitWebDriver, as the end-to-end tests
drive it (its own data root and runtime folder, the development runtime, so the real engine runs), and
figures taken by scripts inside its web view. The web view's script engine is the one users have; figures
from another browser do not count.

Runs alternate between the builds given (`--binary label=path`, the first is the baseline), one app session
per build in turn, so every build meets the same machine load; figures are medians, and comparisons are
ratios between builds or against a reference measured in the same session.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "tests" / "e2e"), str(ROOT / "tests")]

from harness import AppSandbox, DrivenApp, install_dev_runtime, wait_for  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

# In-page instruments, installed once per page load:
# - a heartbeat (a chain of zero-delay timers) whose longest gap is the longest task the window's thread ran;
# - the longest gap between animation frames;
# - `settle()`: resolves after the next frame has been painted.
INSTRUMENTS = """
if (!window.__benchTools) {
  const state = { running: false, lastTick: 0, longestTask: 0, lastFrame: 0, longestGap: 0, frames: 0 };
  const tick = () => {
    if (!state.running) return;
    const now = performance.now();
    state.longestTask = Math.max(state.longestTask, now - state.lastTick);
    state.lastTick = now;
    setTimeout(tick, 0);
  };
  const frame = (time) => {
    if (!state.running) return;
    if (state.lastFrame) state.longestGap = Math.max(state.longestGap, time - state.lastFrame);
    state.lastFrame = time;
    state.frames += 1;
    requestAnimationFrame(frame);
  };
  window.__benchTools = {
    start() {
      Object.assign(state, { running: true, lastTick: performance.now(), longestTask: 0, lastFrame: 0, longestGap: 0, frames: 0 });
      setTimeout(tick, 0);
      requestAnimationFrame(frame);
    },
    stop() {
      state.running = false;
      return { longestTask: state.longestTask, longestGap: state.longestGap, frames: state.frames };
    },
    settle: () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))),
    /**
     * The reference of a drawn list: the same markup alone in a bare page of this web view (the studio hidden
     * meanwhile). Answers the time to its painted frame (drawn in one frame, so no gap between frames to tell).
     */
    async barePage(html) {
      const root = document.getElementById('root');
      const page = document.createElement('div');
      page.id = 'bench-bare-page';
      root.style.display = 'none';
      await window.__benchTools.settle();
      const start = performance.now();
      page.innerHTML = html;
      document.body.appendChild(page);
      await window.__benchTools.settle();
      const ms = performance.now() - start;
      page.remove();
      root.style.display = '';
      await window.__benchTools.settle();
      return { ms };
    },
    /** The moment an input event was made (its time stamp, when the engine gives a usable one). */
    eventTime(event) {
      const now = performance.now();
      return event.timeStamp > 0 && event.timeStamp <= now && now - event.timeStamp < 10000 ? event.timeStamp : now;
    },
  };
}
"""


# The parts of a benchmark chosen on the command line (all of them unless `--only` names some).
chosen_parts: tuple[str, ...] = ()


# Times each keystroke from its key event to the frame painted after it (with `window.__keyFrames` = 2, to the
# frame after that: a list the page redraws once the keystroke itself has been drawn is then drawn too).
KEY_TIMER = """
if (!window.__keyTimer) {
  window.__keyTimer = { samples: [] };
  document.addEventListener('keydown', (event) => {
    if (['Control', 'Shift', 'Alt', 'Meta'].includes(event.key)) return;
    const start = window.__benchTools.eventTime(event);
    let frames = window.__keyFrames || 1;
    const next = () => window.__benchTools.settle().then(() => {
      frames -= 1;
      if (frames > 0) next();
      else window.__keyTimer.samples.push(performance.now() - start);
    });
    next();
  }, true);
}
"""


@dataclass
class Build:
    label: str
    binary: Path


@dataclass
class Figures:
    """Samples per build and figure name."""

    values: dict[str, dict[str, list[float]]] = field(default_factory=dict)
    # Per build: sessions measured, and the failures of attempts (each with its reason).
    measured: dict[str, int] = field(default_factory=dict)
    failures: dict[str, list[str]] = field(default_factory=dict)

    def add(self, build: str, name: str, *samples: float) -> None:
        self.values.setdefault(name, {}).setdefault(build, []).extend(samples)

    def merge(self, other: "Figures") -> None:
        for name, builds in other.values.items():
            for build, samples in builds.items():
                self.add(build, name, *samples)

    def median(self, name: str, build: str) -> float | None:
        samples = self.values.get(name, {}).get(build, [])
        return statistics.median(samples) if samples else None

    def worst(self, name: str, build: str) -> float | None:
        samples = self.values.get(name, {}).get(build, [])
        return max(samples) if samples else None


class BenchApp:
    """One app session at "Ready" on the development runtime, its native-runtime offer closed."""

    def __init__(self, build: Build, prepare: Callable[[AppSandbox], None] | None = None) -> None:
        self.sandbox = AppSandbox()
        try:
            install_dev_runtime(self.sandbox.data_root)
            if prepare:
                prepare(self.sandbox)
            self.app = DrivenApp(self.sandbox, build.binary)
        except BaseException:
            self.sandbox.cleanup()
            raise
        try:
            self.app.wait_for_interface(timeout=120)
            self.driver = self.app.driver
            self.driver.set_script_timeout(600)
            self.app.wait_ready(timeout=180)
            self.app.dismiss_native_runtime_offer(timeout=60)
            self.app.wait_settled()
            self.install_tools()
        except BaseException:
            self.close()
            raise

    def install_tools(self) -> None:
        self.driver.execute_script(INSTRUMENTS)

    def js(self, script: str, *args):
        return self.driver.execute_script(script, *args)

    def run(self, body: str, *args):
        """Runs an async script body in the page and answers its value; a failure raises."""
        answer = self.app.run_async(body, *args)
        if not answer.get("ok"):
            raise RuntimeError(f"page script failed: {answer.get('error')}")
        return answer["value"]

    def press(self, key: str, control: bool = True) -> None:
        chain = ActionChains(self.driver)
        if control:
            chain.key_down(Keys.CONTROL).send_keys(key).key_up(Keys.CONTROL)
        else:
            chain.send_keys(key)
        chain.perform()

    def type_key(self, key: str) -> None:
        ActionChains(self.driver).send_keys(key).perform()

    def type_timed(self, text: str) -> list[float]:
        """Types `text` one key at a time into the focused element; answers each key's time to its painted frame."""
        self.js(KEY_TIMER)
        before = self.js("return window.__keyTimer.samples.length")
        for index, key in enumerate(text):
            self.type_key(key)
            self.wait(f"return window.__keyTimer.samples.length >= {before + index + 1}", "the keystroke's frame",
                      timeout=120, interval=0.02)
        return self.js("return window.__keyTimer.samples.slice(arguments[0])", before)

    def restart_studio(self) -> None:
        """Loads the page again (the studio starts again on the running engine) and waits for "Ready"."""
        self.js("window.location.reload()")
        self.app.wait_for_interface(timeout=120, first_start=True)
        self.app.wait_ready(timeout=180)
        self.app.dismiss_native_runtime_offer(timeout=60)
        self.app.wait_settled()
        self.install_tools()

    def wait(self, script: str, what: str, timeout: float = 60.0, interval: float = 0.05):
        return wait_for(lambda: self.js(script), timeout=timeout, interval=interval, what=what)

    def download_requests(self) -> tuple[int, list[dict]]:
        """The engine's port and the download requests of every catalogue model, read from the interface's
        own download status poll."""
        self.js("window.__downloadPolls = []; const original = window.fetch;"
                "window.fetch = function (input, init) { const url = String(input);"
                " if (url.endsWith('/v1/model-downloads/status') && init && init.body)"
                "   window.__downloadPolls.push([url, init.body]);"
                " return original.apply(this, arguments); };")
        url, body = self.wait("return window.__downloadPolls[0] || null", "a download status poll", timeout=30)
        return int(url.split(":")[2].split("/")[0]), json.loads(body)

    def set_text(self, selector: str, text: str) -> None:
        """Puts text into a text area as the user's editing does (the page hears an input event)."""
        self.js("const area = document.querySelector(arguments[0]);"
                "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, arguments[1]);"
                "area.dispatchEvent(new Event('input', { bubbles: true }));", selector, text)

    def close(self) -> None:
        try:
            self.app.quit()
        finally:
            self.sandbox.cleanup()


def parse_builds(description: str, parts: tuple[str, ...] = ()) -> tuple[list[Build], int]:
    """The builds and session count from the command line; with `parts`, also `--only PART` (repeatable)."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--binary", action="append", default=[],
                        help="label=path of a build to measure (repeat to compare; the first is the baseline)")
    parser.add_argument("--sessions", type=int, default=3, help="app sessions per build (alternating)")
    if parts:
        parser.add_argument("--only", action="append", choices=parts, help="measure only these parts")
    options = parser.parse_args()
    global chosen_parts
    chosen_parts = tuple(getattr(options, "only", None) or parts)
    builds = []
    for given in options.binary or [f"this build={ROOT / 'build' / 'quenari'}"]:
        label, _, path = given.partition("=")
        if not path:
            label, path = Path(given).parent.parent.name or given, given
        builds.append(Build(label, Path(path).resolve()))
    for build in builds:
        if not build.binary.exists():
            parser.error(f"no binary at {build.binary}")
    return builds, options.sessions


def alternate(builds: list[Build], sessions: int, session: Callable[[Build, Figures], None]) -> Figures:
    """Runs `session` for each build in turn, `sessions` times. A session's figures count only when the whole
    session succeeded; a failed attempt is retried once, and every failure is kept for the report (see
    `session_report`), so a median never hides a session that could not be measured."""
    figures = Figures()
    for round_index in range(sessions):
        for build in builds:
            for attempt in (1, 2):
                started = time.monotonic()
                attempt_figures = Figures()
                try:
                    session(build, attempt_figures)
                except Exception as error:  # noqa: BLE001 - a benchmark reports and goes on
                    reason = f"session {round_index + 1} attempt {attempt}: {error}"
                    figures.failures.setdefault(build.label, []).append(reason)
                    print(f"  [{build.label}] {reason}", file=sys.stderr, flush=True)
                    continue
                figures.merge(attempt_figures)
                figures.measured[build.label] = figures.measured.get(build.label, 0) + 1
                print(f"  [{build.label}] session {round_index + 1} done in {time.monotonic() - started:.0f} s",
                      file=sys.stderr, flush=True)
                break
    print(session_report(figures, builds, sessions), flush=True)
    return figures


def session_report(figures: Figures, builds: list[Build], sessions: int) -> str:
    """How many sessions each build had measured, and what failed: a missing session changes what a median says."""
    lines = []
    for build in builds:
        measured = figures.measured.get(build.label, 0)
        failed = figures.failures.get(build.label, [])
        line = f"sessions of {build.label}: {measured} of {sessions} measured"
        if failed:
            line += f", {len(failed)} failed attempt{'s' if len(failed) != 1 else ''} (" + "; ".join(failed) + ")"
        if measured < sessions:
            line = "MISSING SESSIONS — " + line
        lines.append(line)
    return "\n".join(lines)


def load_average() -> str:
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.1f} / {five:.1f} / {fifteen:.1f} on {os.cpu_count()} cores"


def describe(figures: Figures, builds: list[Build], name: str, title: str, aim: str, unit: str = "ms",
             worst: bool = False) -> str:
    """One line per figure: each build's median (or worst), and each build's ratio to the baseline."""
    parts = []
    base = None
    for build in builds:
        value = figures.worst(name, build.label) if worst else figures.median(name, build.label)
        if value is None:
            parts.append(f"{build.label}: no samples")
            continue
        count = len(figures.values[name][build.label])
        text = f"{build.label} {value:.0f} {unit}" if unit == "ms" else f"{build.label} {value:.2f}{unit}"
        if base is not None and base > 0 and unit == "ms":
            text += f" ({value / base:.2f}x of {builds[0].label})"
        parts.append(f"{text} [{'worst' if worst else 'median'} of {count}]")
        if base is None:
            base = value
    return f"{title}: " + "; ".join(parts) + f" — aim {aim}"
