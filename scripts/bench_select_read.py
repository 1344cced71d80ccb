"""Select & Read latency through the real interface: from pressing the read shortcut in another
application to the reading pipeline's first speech request and to that chunk's audio being ready,
for a 60-word selection (see bench-select-read).

The app runs with the development runtime; the Select & Read page is open (so the model is known to
be ready, as after setting it up), the model is downloaded and loaded, as the start-up preload does.
The page's own fetch calls are timed; nothing stands in for the pipeline.
"""

import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "tests" / "e2e"), str(ROOT / "tests")]

from selenium.common.exceptions import WebDriverException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

from harness import AppSandbox, DrivenApp, wait_for  # noqa: E402
from harness_support import download_model  # noqa: E402
from test_select_read import RECORD_ENGINE_REQUESTS, Fixture  # noqa: E402

SENTENCE = "The quick reader takes this short line from the page in front."  # 12 words
SELECTION = " ".join([SENTENCE] * 5)  # 60 words

TIMINGS = """
window.__bench = [];
if (!window.__benchInstalled) {
  window.__benchInstalled = true;
  await window.__QUENARI_INTERNALS__.listen('quenari://read-selection', () => window.__bench.push(['event', Date.now()]));
  const original = window.fetch;
  window.fetch = function (input, init) {
    const url = String(input);
    if (!url.endsWith('/v1/tts') || !init || !init.body) return original.apply(this, arguments);
    window.__bench.push(['requested', Date.now(), JSON.parse(init.body).text.split(/\\s+/).length]);
    return original.apply(this, arguments).then((response) => {
      window.__bench.push(['ready', Date.now(), response.status]);
      return response;
    });
  };
}
"""


def click(app: DrivenApp, by: str, selector: str) -> None:
    """Clicks once the element takes clicks (a dialog may still be moving in)."""
    def clicked() -> bool:
        try:
            app.driver.find_element(by, selector).click()
            return True
        except WebDriverException:
            return False
    wait_for(clicked, timeout=30, what=f"{selector} to take a click")


def main() -> int:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    sandbox = AppSandbox()
    subprocess.run([str(ROOT / "scripts" / "dev-runtime"), str(sandbox.data_root)], check=True, capture_output=True)
    app = DrivenApp(sandbox)
    js = app.driver.execute_script
    fixtures = []
    try:
        app.wait_for_interface(timeout=30)
        js(RECORD_ENGINE_REQUESTS)
        wait_for(lambda: js("return !!document.querySelector('.native-runtime-dialog')"), timeout=60,
                 what="the native-runtime offer")
        click(app, By.XPATH, "//button[normalize-space()='Not Now']")
        wait_for(lambda: not js("return !!document.querySelector('.native-runtime-dialog')"), timeout=60,
                 what="the offer to close")
        click(app, By.CSS_SELECTOR, "[data-tour-nav=select-read]")
        url, body = wait_for(lambda: js("return window.__downloadPolls[0] || null"), timeout=20, what="a download poll")
        base = url.split("/v1/")[0]
        model = js("return JSON.parse(localStorage.getItem('quenari.appSettings')).selectAndReadModel")
        download_model(int(base.rsplit(":", 1)[1]), next(r for r in json.loads(body) if r["model_key"] == model))
        wait_for(lambda: js("return !!document.querySelector('.select-read-page .voice-chip.active')"), timeout=60,
                 what="the model to be ready")
        voice = js("return JSON.parse(localStorage.getItem('quenari.appSettings')).selectAndReadVoiceId")
        loaded = app.run_async("const r = await fetch(args[0], {method: 'POST', headers: {'content-type': "
                               "'application/json'}, body: JSON.stringify({voice: args[1]})}); return r.status;",
                               f"{base}/v1/models/{model}/load", voice)
        assert loaded == {"ok": True, "value": 200}, loaded
        assert app.run_async(TIMINGS)["ok"]
        wait_for(lambda: app.invoke("select_and_read_hotkey_status")["value"]["read_registered"])

        print(f"{runs} readings of a {len(SELECTION.split())}-word selection per capture path, engine {model}, "
              "through the interface's reading pipeline; milliseconds from the key press (median, min-max)")
        for mode, path in (("gtk", "accessibility tree"), ("primary", "primary selection"), ("copy", "Ctrl+C")):
            fixture = Fixture(sandbox.env, mode, SELECTION)
            fixtures.append(fixture)
            fixture.focus()
            time.sleep(1.0)
            samples = []
            words = 0
            for _ in range(runs):
                js("window.__bench = [];")
                pressed = time.time() * 1000
                subprocess.run(["xdotool", "key", "ctrl+alt+s"], check=True)
                marks = wait_for(lambda: (lambda m: m if "ready" in [k for k, *_ in m] else None)(
                    js("return window.__bench")), timeout=20, what="the first chunk's audio")
                first = {kind: (at, *rest) for kind, at, *rest in reversed(marks)}
                assert first["ready"][1] == 200, marks
                words = first["requested"][1]
                samples.append({kind: first[kind][0] - pressed for kind in ("event", "requested", "ready")})
                subprocess.run(["xdotool", "key", "ctrl+alt+w"], check=True)
                time.sleep(0.5)

            def figure(key: str) -> str:
                values = [s[key] for s in samples]
                return f"{statistics.median(values):6.0f} ({min(values):.0f}-{max(values):.0f})"

            print(f"  {path:19} read event {figure('event')}   first chunk requested {figure('requested')}   "
                  f"first audio ready {figure('ready')}   [first chunk {words} words]")
            fixture.stop()
        return 0
    finally:
        for fixture in fixtures:
            fixture.process.kill()
        app.quit()
        sandbox.cleanup()


if __name__ == "__main__":
    sys.exit(main())
