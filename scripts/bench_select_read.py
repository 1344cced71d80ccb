"""Select & Read as a user feels it, in the real app (see bench-select-read).

Two figures, each from rounds that alternate the app with its reference, so load on the machine
falls on both alike; medians, ratios and the load average are printed. Every figure is timed from
the moment the shortcut's key is pressed (for the overlay floor, from the command that shows it),
and each ratio compares the same point of both: sound on the sink with sound on the sink, content
on screen with content on screen.

Shortcut to sound: from pressing the read shortcut in another application to the first sound of
the reading on the sound server's sink, for a 60-word selection taken through each capture route
(accessibility tree, primary selection, Ctrl+C). Warm: the model is loaded and a reading has played
before. Cold: the first reading after the app starts (its engine has loaded no model yet; nothing
has played in its web view). The engine's HTTP answer to the first chunk and the main window's
audio element firing "playing" are printed beside it. The reference is the plain tool: a shortcut
that reads the primary selection and hands it to espeak-ng, timed from the same kind of key press
to its first sound on the same sink.

Overlay: during the same readings, from the key press to the overlay window mapped and to its
status on screen, read from the X server's pixels of the window (the window is hidden before each
press, and its content counts only once its pixels differ from the frame it kept from its last
showing). The reference is the overlay floor, a hidden GTK + WebKitGTK window with its page loaded,
timed from the command that shows it with a status to that status on screen: what a window needs
from its trigger, without capturing any text.

Both run against a private PulseAudio whose only sink is a null sink; the app runs with the
development runtime, its model downloaded once.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "tests" / "e2e"), str(ROOT / "tests")]

from Xlib import X, XK, Xatom, display as xdisplay  # noqa: E402
from Xlib.error import XError  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402

from harness import BINARY, AppSandbox, DrivenApp, install_dev_runtime, wait_for  # noqa: E402
from harness_support import download_model  # noqa: E402
from test_recorder import PrivatePulse  # noqa: E402
from test_select_read import NOTCH_TITLE, RECORD_ENGINE_REQUESTS, Fixture  # noqa: E402

SENTENCE = "The quick reader takes this short line from the page in front."  # 12 words
SELECTION = " ".join([SENTENCE] * 5)  # 60 words
ROUTES = (("gtk", "accessibility tree"), ("primary", "primary selection"), ("copy", "Ctrl+C"))
READ_KEYS, STOP_KEYS, REFERENCE_KEYS = "ctrl+alt+s", "ctrl+alt+w", "ctrl+alt+e"
SINK = "bench"
FLOOR = Path(os.environ.get("QUENARI_BUILD_DIR", ROOT / "build")) / "quenari_overlay_floor"
FLOOR_TITLE = "Quenari overlay floor"
# A shown notch has white text or bars; an empty (transparent) window has none. Read in the green channel.
BRIGHT_PIXELS = 12
BRIGHT_TABLE = bytes(1 if value > 100 else 0 for value in range(256))

TIMINGS = """
window.__bench = [];
if (!window.__benchInstalled) {
  window.__benchInstalled = true;
  await window.__QUENARI_INTERNALS__.listen('quenari://read-selection', () => window.__bench.push(['event', Date.now()]));
  // "playing" does not bubble: caught on its way down, from whichever audio element plays.
  document.addEventListener('playing', (e) => {
    if (e.target instanceof HTMLMediaElement) window.__bench.push(['playing', Date.now()]);
  }, true);
  const original = window.fetch;
  window.fetch = function (input, init) {
    if (!String(input).endsWith('/v1/tts') || !init || !init.body) return original.apply(this, arguments);
    window.__bench.push(['requested', Date.now()]);
    return original.apply(this, arguments).then((response) => {
      window.__bench.push(['answered', Date.now()]);
      return response;
    });
  };
}
"""


STATUS_LINE = "return document.querySelector('[data-testid=status-line]')?.textContent ?? null"


def now_ms() -> float:
    return time.time() * 1000


def press(keys: str) -> float:
    """Presses the keys as xdotool does; answers the moment just before (ms, wall clock)."""
    pressed = now_ms()
    subprocess.run(["xdotool", "key", keys], check=True, timeout=10)
    return pressed


# ---------------------------------------------------------------- sound

class SinkListener:
    """The null sink's monitor, read as it plays: the first sound after a moment."""

    BLOCK_MS = 5
    RATE = 16000

    def __init__(self, pulse: PrivatePulse) -> None:
        env = dict(os.environ, PULSE_SERVER=pulse.server)
        self.process = subprocess.Popen(
            ["parec", "-d", f"{SINK}.monitor", "--raw", "--format=s16le", f"--rate={self.RATE}", "--channels=1",
             f"--latency-msec={self.BLOCK_MS}"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.loud: list[float] = []  # arrival times (ms) of blocks with sound
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        size = self.RATE * self.BLOCK_MS // 1000 * 2
        while chunk := self.process.stdout.read(size):
            arrived = now_ms()
            samples = memoryview(chunk).cast("h")
            if max(abs(s) for s in samples) > 600:
                with self.lock:
                    self.loud.append(arrived - self.BLOCK_MS)

    def first_sound_after(self, moment: float) -> float | None:
        with self.lock:
            return next((t for t in self.loud if t >= moment), None)

    def quiet_for(self, span: float) -> bool:
        """No sound over the last `span` ms."""
        with self.lock:
            return not self.loud or now_ms() - self.loud[-1] > span

    def stop(self) -> None:
        self.process.kill()
        self.process.wait()


class PlainTool(threading.Thread):
    """The reference: a global shortcut that reads the primary selection and speaks it with espeak-ng."""

    def __init__(self, pulse: PrivatePulse) -> None:
        super().__init__(daemon=True)
        self.env = dict(os.environ, PULSE_SERVER=pulse.server)
        self.display = xdisplay.Display()
        self.root = self.display.screen().root
        self.window = self.root.create_window(0, 0, 1, 1, 0, 0, X.InputOnly, X.CopyFromParent)
        self.speaker: subprocess.Popen | None = None
        keycode = self.display.keysym_to_keycode(XK.string_to_keysym("e"))
        self.root.grab_key(keycode, X.ControlMask | X.Mod1Mask, False, X.GrabModeAsync, X.GrabModeAsync)
        self.display.sync()
        self.start()

    def run(self) -> None:
        target = self.display.intern_atom("UTF8_STRING")
        into = self.display.intern_atom("QUENARI_BENCH")
        while True:
            event = self.display.next_event()
            if event.type == X.KeyPress:
                self.window.convert_selection(Xatom.PRIMARY, target, into, event.time)
                self.display.flush()
            elif event.type == X.SelectionNotify and event.property != X.NONE:
                text = self.window.get_full_property(into, X.AnyPropertyType).value
                self.speaker = subprocess.Popen(["espeak-ng", "-v", "en-us", bytes(text).decode()], env=self.env,
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def silence(self) -> None:
        if self.speaker is not None and self.speaker.poll() is None:
            self.speaker.kill()
            self.speaker.wait()


# ---------------------------------------------------------------- the overlay on screen

class OverlayWatch(threading.Thread):
    """Watches one window from a trigger: when the X server maps it, and when its pixels first show
    the new content.

    A window shown again first shows the frame it had when it was hidden; so its content counts as
    shown at the first frame that differs from the first one seen after mapping, or, when that one
    is empty, at the first frame with content. A first frame with content that never changes counts
    as the content itself."""

    LIMIT_S = 3.0

    def __init__(self, title: str, window_id: int | None = None) -> None:
        super().__init__(daemon=True)
        self.display = xdisplay.Display()
        self.window = self.display.create_resource_object("window", window_id or self._find(title))
        self.mapped: float | None = None
        self.shown: float | None = None
        self.stopped = threading.Event()

    def _find(self, title: str) -> int:
        def search(window):
            try:
                if window.get_wm_name() == title:
                    return window.id
                for child in window.query_tree().children:
                    if found := search(child):
                        return found
            except XError:
                pass
            return None
        return wait_for(lambda: search(self.display.screen().root), timeout=30, what=f"the window {title!r}")

    def viewable(self) -> bool:
        try:
            return self.window.get_attributes().map_state == X.IsViewable
        except XError:
            return False

    def wait_hidden(self) -> None:
        wait_for(lambda: not self.viewable(), timeout=30, interval=0.02, what="the window to be hidden")

    def _bright(self) -> int:
        geometry = self.window.get_geometry()
        image = self.window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
        return bytes(image.data)[1::4].translate(BRIGHT_TABLE).count(1)

    def run(self) -> None:
        first: tuple[float, int] | None = None
        while not self.stopped.is_set():
            try:
                if self.window.get_attributes().map_state == X.IsViewable:
                    seen, bright = now_ms(), self._bright()
                    if first is None:
                        self.mapped, first = seen, (seen, bright)
                    elif bright >= BRIGHT_PIXELS and (first[1] < BRIGHT_PIXELS or bright != first[1]):
                        self.shown = seen
                        return
                    elif seen - first[0] > self.LIMIT_S * 1000 and first[1] >= BRIGHT_PIXELS:
                        self.shown = first[0]
                        return
            except XError:
                pass
            time.sleep(0.002)

    def result(self, trigger: float, timeout: float = 15) -> tuple[float, float]:
        """Milliseconds from the trigger to the window mapped and to its content on screen."""
        self.join(timeout)
        self.stopped.set()
        if self.mapped is None or self.shown is None:
            raise AssertionError(f"the window never showed its content (mapped {self.mapped}, shown {self.shown})")
        return self.mapped - trigger, self.shown - trigger


class OverlayFloor:
    """The overlay floor program, its page loaded while hidden."""

    def __init__(self) -> None:
        self.process = subprocess.Popen([str(FLOOR)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("ready"):
            raise RuntimeError(f"the overlay floor did not start: {line!r}")
        self.window = int(line.split()[1])

    def send(self, line: str) -> None:
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def show_once(self) -> tuple[float, float]:
        """Shows a status other than the last one (as each reading's first status differs from where
        the last reading was stopped); answers how soon, from the command, it was mapped and on screen."""
        self.shows = getattr(self, "shows", 0) + 1
        watch = OverlayWatch(FLOOR_TITLE, self.window)
        watch.wait_hidden()
        watch.start()
        trigger = now_ms()
        self.send("show " + ("Reading selection 0%", "Loading Model")[self.shows % 2])
        try:
            return watch.result(trigger)
        finally:
            self.send("hide")

    def stop(self) -> None:
        self.process.kill()
        self.process.wait()


# ---------------------------------------------------------------- the app

@dataclass
class Samples:
    values: dict[str, list[float]] = field(default_factory=dict)

    def add(self, key: str, value: float) -> None:
        self.values.setdefault(key, []).append(value)

    def median(self, key: str) -> float:
        return statistics.median(self.values[key])

    def figure(self, key: str) -> str:
        values = self.values.get(key, [])
        if not values:
            return "      -"
        return f"{statistics.median(values):6.0f} ({min(values):.0f}-{max(values):.0f})"


class App:
    """The app under test, restarted on the same data root for each cold reading."""

    def __init__(self, sandbox: AppSandbox) -> None:
        self.sandbox = sandbox
        self.driven: DrivenApp | None = None
        self.fixtures: dict[str, Fixture] = {}

    def js(self, script: str, *args):
        return self.driven.driver.execute_script(script, *args)

    def look(self, script: str):
        """A script's answer for a wait, or None when WebDriver could not read it this time."""
        try:
            return self.js(script)
        except WebDriverException:
            return None

    def start(self) -> None:
        self.driven = DrivenApp(self.sandbox)
        self.driven.wait_for_interface(timeout=60)
        self.driven.wait_ready(timeout=120)
        self.driven.dismiss_native_runtime_offer(timeout=60)
        assert self.driven.run_async(TIMINGS)["ok"]
        wait_for(lambda: self.driven.invoke("select_and_read_hotkey_status")["value"]["read_registered"],
                 what="the read shortcut to register")

    def prepare_model(self) -> str:
        """Downloads the Select & Read model once, as its page offers; answers the engine id."""
        self.js(RECORD_ENGINE_REQUESTS)
        wait_for(lambda: self.js("return !!document.querySelector('[data-tour-nav=select-read]')"), timeout=30,
                 what="the sidebar")
        self.js("document.querySelector('[data-tour-nav=select-read]').click()")
        url, body = wait_for(lambda: self.js("return window.__downloadPolls[0] || null"), timeout=30,
                             what="a download poll")
        model = self.js("return JSON.parse(localStorage.getItem('quenari.appSettings')).selectAndReadModel")
        import json
        download_model(int(url.split("/v1/")[0].rsplit(":", 1)[1]),
                       next(r for r in json.loads(body) if r["model_key"] == model))
        wait_for(lambda: self.js("return !!document.querySelector('.select-read-page .voice-chip.active')"),
                 timeout=60, what="the model to be ready")
        return model

    def fixture(self, mode: str) -> Fixture:
        if mode not in self.fixtures:
            self.fixtures[mode] = Fixture(self.sandbox.env, mode, SELECTION)
        return self.fixtures[mode]

    def read(self, mode: str, sink: SinkListener) -> dict[str, float]:
        """One reading through the route: the moments after the key press (ms), the overlay's among them."""
        self.fixture(mode).focus()
        self.js("window.__bench = [];")
        watch = OverlayWatch(NOTCH_TITLE)
        watch.wait_hidden()
        watch.start()
        pressed = press(READ_KEYS)
        try:
            marks = wait_for(lambda: (lambda m: m if m and any(k == "playing" for k, _ in m) else None)(
                self.look("return window.__bench")), timeout=60, interval=0.02, what="the reading's first sound")
        except AssertionError as error:
            watch.stopped.set()
            raise AssertionError(f"{error}; through {mode}, the page saw {self.look('return window.__bench')!r}, "
                                 f"the status line {self.look(STATUS_LINE)!r}") from None
        first = {}
        for kind, at in marks:
            first.setdefault(kind, at)
        sound = wait_for(lambda: sink.first_sound_after(pressed), timeout=10, interval=0.02,
                         what="sound on the sink")
        result = {kind: first[kind] - pressed for kind in ("event", "answered", "playing") if kind in first}
        result["sink"] = sound - pressed
        result["overlay mapped"], result["overlay"] = watch.result(pressed)
        self.stop_reading(sink)
        print(f"  {mode}: " + ", ".join(f"{k} {v:.0f}" for k, v in result.items()), file=sys.stderr, flush=True)
        return result

    def stop_reading(self, sink: SinkListener) -> None:
        press(STOP_KEYS)
        wait_for(lambda: self.look("return [...document.querySelectorAll('audio')].every(a => a.paused)"),
                 what="the reading to stop")
        wait_for(lambda: sink.quiet_for(300), what="the sink to fall quiet")

    def quit(self) -> None:
        """Ends the app and, with it, the other applications started in its sandbox."""
        for fixture in self.fixtures.values():
            fixture.process.kill()
        self.fixtures.clear()
        if self.driven is not None:
            self.driven.quit()
            self.driven = None


def reference_sound(tool: PlainTool, sink: SinkListener, primary: Fixture) -> float:
    primary.focus()
    pressed = press(REFERENCE_KEYS)
    sound = wait_for(lambda: sink.first_sound_after(pressed), timeout=30, interval=0.01,
                     what="espeak-ng's first sound on the sink")
    tool.silence()
    wait_for(lambda: sink.quiet_for(300), what="the sink to fall quiet")
    return sound - pressed


def load() -> float:
    return os.getloadavg()[0]


def ratio(ours: Samples, key: str, reference: Samples, ref_key: str) -> str:
    return f"{ours.median(key) / reference.median(ref_key):5.2f}x"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pairs", nargs="?", type=int, default=5, help="alternating pairs per figure (at least 5)")
    parser.add_argument("--cold", type=int, default=None, help="cold readings (app restarts); default: pairs")
    args = parser.parse_args()
    pairs = max(5, args.pairs)
    colds = pairs if args.cold is None else args.cold

    sandbox = AppSandbox()
    pulse = PrivatePulse(sandbox.dir / "pulse")
    subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={SINK}"], check=True,
                   env=dict(os.environ, PULSE_SERVER=pulse.server), capture_output=True)
    subprocess.run(["pactl", "set-default-sink", SINK], check=True, env=dict(os.environ, PULSE_SERVER=pulse.server))
    sandbox.env["PULSE_SERVER"] = pulse.server
    install_dev_runtime(sandbox.data_root)
    sink = SinkListener(pulse)
    tool = PlainTool(pulse)
    app = App(sandbox)
    floor = OverlayFloor()
    loads: list[float] = [load()]
    try:
        app.start()
        model = app.prepare_model()

        print(f"binary {BINARY}; {len(SELECTION.split())}-word selection, engine {model}; "
              f"{pairs} alternating pairs per figure; milliseconds: median (min-max)")

        # A first reading warms the engine and the web view's player.
        app.read("primary", sink)
        warm: dict[str, Samples] = {mode: Samples() for mode, _ in ROUTES}
        reference, overlay, floor_times = Samples(), Samples(), Samples()
        for _ in range(pairs):
            for mode, _name in ROUTES:
                for key, value in app.read(mode, sink).items():
                    warm[mode].add(key, value)
                    overlay.add(key, value)
                reference.add("sink", reference_sound(tool, sink, app.fixture("primary")))
                mapped, shown = floor.show_once()
                floor_times.add("overlay mapped", mapped)
                floor_times.add("overlay", shown)
                loads.append(load())
        warm_load = statistics.median(loads)

        cold, cold_reference, cold_floor = Samples(), Samples(), Samples()
        cold_loads: list[float] = []
        for index in range(colds):
            mode = ROUTES[index % len(ROUTES)][0]
            app.quit()
            floor.stop()
            app.start()
            floor = OverlayFloor()
            time.sleep(2)  # as a person would press the shortcut, not in the instant the studio says "Ready"
            for key, value in app.read(mode, sink).items():
                cold.add(key, value)
                cold.add(f"{key}:{mode}", value)
            mapped, shown = floor.show_once()
            cold_floor.add("overlay mapped", mapped)
            cold_floor.add("overlay", shown)
            cold_reference.add("sink", reference_sound(tool, sink, app.fixture("primary")))
            cold_loads.append(load())

        print(f"\nshortcut to sound on the sink, warm (load average {warm_load:.1f}):")
        print("  " + "  ".join(f"{title:>18}" for title in ('route', 'sound on the sink', 'reference', 'ratio',
                                                            'HTTP answer', '"playing"')))
        for mode, name in ROUTES:
            s = warm[mode]
            print(f"  {name:19} {s.figure('sink')}  {reference.figure('sink')}  "
                  f"{ratio(s, 'sink', reference, 'sink')}  {s.figure('answered')}  {s.figure('playing')}")
        if colds:
            print(f"\nshortcut to sound on the sink, cold: the first reading after the app starts, routes in turn "
                  f"(load average {statistics.median(cold_loads):.1f}):")
            print(f"  {'all routes':19} {cold.figure('sink')}  {cold_reference.figure('sink')}  "
                  f"{ratio(cold, 'sink', cold_reference, 'sink')}  {cold.figure('answered')}  "
                  f"{cold.figure('playing')}")
            for mode, name in ROUTES:
                if f"sink:{mode}" in cold.values:
                    print(f"    {name:17} {cold.figure(f'sink:{mode}')}")

        print("\noverlay, from the key press (the floor: from the command that shows it) to the window mapped and "
              "to its content on screen; aim: content within 150 ms of the key")
        print(f"  {'each reading':19} mapped {overlay.figure('overlay mapped')}  content {overlay.figure('overlay')}  "
              f"floor: mapped {floor_times.figure('overlay mapped')}  content {floor_times.figure('overlay')}  "
              f"ratio {ratio(overlay, 'overlay', floor_times, 'overlay')}")
        if colds:
            print(f"  {'first after start':19} mapped {cold.figure('overlay mapped')}  "
                  f"content {cold.figure('overlay')}  floor: mapped {cold_floor.figure('overlay mapped')}  "
                  f"content {cold_floor.figure('overlay')}  ratio {ratio(cold, 'overlay', cold_floor, 'overlay')}")
        return 0
    finally:
        floor.stop()
        app.quit()
        sink.stop()
        pulse.stop()
        sandbox.cleanup()


if __name__ == "__main__":
    sys.exit(main())
