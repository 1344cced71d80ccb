"""Select & Read latency: from pressing the read shortcut to the first chunk's speech request and to
its audio being ready, for a 60-word selection in another application (see bench-select-read).

The interface's reading pipeline is stood in for by a small page script that does what it does
first: on "quenari://read-selection" it captures the selection, cuts the first chunk (whole
sentences, at most 22 words) and posts it to the running engine, whose model is already loaded.
"""

import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "tests" / "e2e"), str(ROOT / "tests")]

from harness import AppSandbox, DrivenApp, free_port, wait_for  # noqa: E402
from harness_support import download_model  # noqa: E402
from test_select_read import Fixture  # noqa: E402

SENTENCE = "The quick reader takes this short line from the page in front."  # 12 words
SELECTION = " ".join([SENTENCE] * 5)  # 60 words

PAGE = """
const [base] = args;
const q = window.__QUENARI_INTERNALS__;
window.__bench = null;
if (!window.__benchInstalled) {
  window.__benchInstalled = true;
  await q.listen('quenari://read-selection', async (event) => {
    const run = {event: Date.now()};
    try {
    const text = await q.invoke('capture_selected_text', {sourceWindow: event.payload});
    run.captured = Date.now();
    const chunk = [];
    for (const sentence of text.match(/[^.!?]+[.!?]+/g)) {
      const words = sentence.trim().split(/\\s+/);
      if (chunk.length && chunk.length + words.length > 22) break;
      chunk.push(...words);
    }
    run.requested = Date.now();
    const response = await fetch(window.__benchBase + '/v1/tts', {method: 'POST',
      headers: {'content-type': 'application/json'},
      body: JSON.stringify({engine: 'kokoro', text: chunk.join(' '), language: 'English', speed: 1})});
    const item = await response.json();
    run.ready = Date.now();
    run.status = response.status;
    run.words = chunk.length;
    run.duration = item.duration_seconds;
    } catch (error) {
      run.error = String(error);
    }
    window.__bench = run;
  });
}
window.__benchBase = base;
"""


def main() -> int:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    sandbox = AppSandbox()
    subprocess.run([str(ROOT / "scripts" / "dev-runtime"), str(sandbox.data_root)], check=True, capture_output=True)
    app = DrivenApp(sandbox)
    fixtures = []
    try:
        app.wait_for_interface()
        port = free_port()
        base = app.invoke("start_backend", {"port": port})["value"]["base_url"]
        download_model(port)
        # The model is loaded before the first reading, as the start-up preload does.
        app.invoke("generate_speech", {"request": {"engine": "kokoro", "text": "Ready."}})
        assert app.run_async(PAGE, base)["ok"]
        wait_for(lambda: app.invoke("select_and_read_hotkey_status")["value"]["read_registered"])

        print(f"{runs} readings of a {len(SELECTION.split())}-word selection per capture path, engine kokoro; "
              "milliseconds from the key press (median, min-max)")
        for mode, path in (("gtk", "accessibility tree"), ("primary", "primary selection"), ("copy", "Ctrl+C")):
            fixture = Fixture(sandbox.env, mode, SELECTION)
            fixtures.append(fixture)
            fixture.focus()
            time.sleep(1.0)
            samples = []
            for _ in range(runs):
                app.driver.execute_script("window.__bench = null;")
                pressed = time.time() * 1000
                subprocess.run(["xdotool", "key", "ctrl+alt+s"], check=True)
                run = wait_for(lambda: app.driver.execute_script("return window.__bench"), timeout=20,
                               what="the reading to start")
                assert run.get("status") == 200, run
                samples.append({k: run[k] - pressed for k in ("event", "captured", "requested", "ready")})
                time.sleep(0.3)

            def figure(key: str) -> str:
                values = [s[key] for s in samples]
                return f"{statistics.median(values):6.0f} ({min(values):.0f}-{max(values):.0f})"

            print(f"  {path:19} read event {figure('event')}   text captured {figure('captured')}   "
                  f"first chunk requested {figure('requested')}   first audio ready {figure('ready')}   "
                  f"[{run['words']} words, {run['duration']:.1f} s of audio]")
            fixture.stop()
        return 0
    finally:
        for fixture in fixtures:
            fixture.process.kill()
        app.quit()
        sandbox.cleanup()


if __name__ == "__main__":
    sys.exit(main())
