"""Speech page figures in the real app's web view (see bench-speech-ui).

Typing: a 100,000-character script holding 4,000 pause tags; each keystroke is timed from its key event to
the frame painted after it, in the speech page's script editor and, alternating with it in the same session,
in a plain text area holding the same text (the reference: what the web view itself costs). Then the longest
task the window's thread runs while the page idles, and the time from a status change to its painted frame.

Generation, with the real engine: Generate to the first audible audio of one sentence; a 2,000-word script
against its audio length and against espeak-ng writing the same text; the longest task while the output of a
10,000-word script is validated.
"""

from __future__ import annotations

import subprocess
import sys
import tempfile
import time
from pathlib import Path

import bench_app
from bench_app import BenchApp, Build, Figures, alternate, describe, load_average, parse_builds
from harness_support import download_model

KEYS_PER_ROUND = 12
ROUNDS = 3
IDLE_SECONDS = 8
STATUS_CHANGES = 5

WORDS = "Quenari reads long scripts aloud on this machine without sending anything away.".split(" ")


def long_script() -> str:
    """About 100,000 characters with 4,000 one-second pause tags between sentences."""
    sentences = []
    for index in range(4000):
        words = " ".join(WORDS[(index + offset) % len(WORDS)] for offset in range(3))
        sentences.append(f"Sentence {index} of the script, {words}. <1s>")
    text = " ".join(sentences)
    return text[:100_000] if len(text) >= 100_000 else text + " " + "x" * (99_999 - len(text))


# The reference: a plain page in the same web view, a text area of the editor's size and font holding the same
# text, alone in the document (the studio is hidden meanwhile and shown again for its own rounds).
REFERENCE_PAGE = """
const editor = document.querySelector('.speech-script');
if (!document.getElementById('bench-plain-area')) {
  const area = document.createElement('textarea');
  area.id = 'bench-plain-area';
  const box = editor.getBoundingClientRect();
  const style = getComputedStyle(editor);
  for (const name of ['font', 'lineHeight', 'padding', 'border', 'boxSizing', 'whiteSpace', 'letterSpacing', 'color',
                      'backgroundColor']) area.style[name] = style[name];
  Object.assign(area.style, { display: 'none', margin: box.top + 'px 0 0 ' + box.left + 'px', width: box.width + 'px',
                              height: box.height + 'px' });
  area.spellcheck = editor.spellcheck;
  area.value = editor.value;
  document.body.appendChild(area);
}
"""


def show_reference(app: BenchApp, shown: bool) -> None:
    """Shows the plain page or the studio, and puts the caret at the end of the shown one's text."""
    app.js("document.getElementById('root').style.display = arguments[0] ? 'none' : '';"
           "document.getElementById('bench-plain-area').style.display = arguments[0] ? 'block' : 'none';", shown)
    app.run("await window.__benchTools.settle();")
    app.js("const area = document.querySelector(arguments[0]);"
           "area.focus(); area.setSelectionRange(area.value.length, area.value.length);",
           "#bench-plain-area" if shown else ".speech-script")


def type_keys(app: BenchApp, count: int) -> list[float]:
    return app.type_timed("".join("abcdefghij"[index % 10] for index in range(count)))


def open_speech_with(app: BenchApp, script: str) -> None:
    """The script as the speech page's stored draft, shown by opening the page afresh."""
    app.js("localStorage.setItem('quenari.speech.draft', arguments[0])", script)
    app.press("9")
    app.wait("return !!document.querySelector('.history-page')", "the history page")
    app.press("1")
    app.wait("const area = document.querySelector('.speech-script'); return !!area && area.value.length >= 100000",
             "the speech page with the long script", timeout=120)
    app.run("await window.__benchTools.settle();")


def status_change_ms(app: BenchApp, text: str) -> float:
    """From a host status event to the frame painted after the status line shows it."""
    return app.run("""
        const text = args[0];
        const line = document.querySelector('[data-testid=status-line]');
        const start = performance.now();
        await new Promise((done) => {
          const observer = new MutationObserver(() => {
            if (line.textContent === text) { observer.disconnect(); done(); }
          });
          observer.observe(line, { childList: true, subtree: true, characterData: true });
          window.__QUENARI_INTERNALS__.__emit('quenari://select-read-error', text);
        });
        await window.__benchTools.settle();
        return performance.now() - start;
    """, text)


def typing_session(build: Build, figures: Figures) -> None:
    app = BenchApp(build)
    try:
        open_speech_with(app, long_script())
        app.js(REFERENCE_PAGE)
        for _ in range(ROUNDS):
            show_reference(app, True)
            figures.add(build.label, "plain", *type_keys(app, KEYS_PER_ROUND))
            show_reference(app, False)
            app.js("window.__benchTools.start()")
            figures.add(build.label, "typing", *type_keys(app, KEYS_PER_ROUND))
            figures.add(build.label, "typing task", app.js("return window.__benchTools.stop()")["longestTask"])
        # Idle: nothing typed, the studio's polls go on.
        app.js("document.activeElement.blur(); window.__benchTools.start();")
        time.sleep(IDLE_SECONDS)
        idle = app.js("return window.__benchTools.stop()")
        figures.add(build.label, "idle task", idle["longestTask"])
        for index in range(STATUS_CHANGES):
            figures.add(build.label, "status", status_change_ms(app, f"Bench status {index}"))
    finally:
        app.close()


# ------------------------------------------------------------------ generation

GENERATION_ROUNDS = 3

# Clicks Generate and answers the milliseconds until the result plays with its clock past 0, and until the
# engine's job was seen completed.
GENERATE_TO_AUDIO = """
const audio = document.querySelector('audio');
const previous = audio.currentSrc;
const original = window.fetch;
let completed = 0;
const start = performance.now();
window.fetch = async function (input, init) {
  const response = await original.apply(this, arguments);
  if (!completed && /\\/v1\\/tts\\/jobs\\/[^/]+$/.test(String(input))) {
    response.clone().json().then((job) => {
      if (!completed && job.state === 'completed') completed = performance.now() - start;
    }, () => undefined);
  }
  return response;
};
document.querySelector('.speech-generate').click();
await new Promise((done) => {
  const watch = () => (audio.currentSrc !== previous && audio.currentTime > 0 && !audio.paused ? done() : requestAnimationFrame(watch));
  requestAnimationFrame(watch);
});
window.fetch = original;
return { audible: performance.now() - start, completed };
"""

# Clicks Generate and answers the milliseconds until the result card shows, and the new history entry's item.
GENERATE_TO_RESULT = """
const newest = () => JSON.parse(localStorage.getItem('quenari.history') || '[]')[0]?.item || null;
const before = newest()?.id ?? null;
const start = performance.now();
await new Promise((done) => {
  let started = false;
  const observer = new MutationObserver(() => {
    started ||= !!document.querySelector('[data-state=generating]');
    if (started && document.querySelector('[data-state=result]')) { observer.disconnect(); done(); }
  });
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-state'] });
  document.querySelector('.speech-generate').click();
});
const ms = performance.now() - start;
for (let i = 0; i < 600 && (newest()?.id ?? null) === before; i += 1) await new Promise((r) => setTimeout(r, 50));
return { ms, item: newest() };
"""

# The engine's speech and transcription jobs, answered in the page at once: a known item, and a transcript.
FAKE_JOBS = """
const [item, text, segments] = args;
const original = window.__benchOriginalFetch || (window.__benchOriginalFetch = window.fetch);
const answer = (body) => new Response(JSON.stringify(body), { status: 200, headers: { 'content-type': 'application/json' } });
window.fetch = function (input, init) {
  const url = String(input).split('?')[0];
  const posted = init && init.method === 'POST';
  if (posted && url.endsWith('/v1/tts/jobs')) return Promise.resolve(answer({ job_id: 'bench-10k', state: 'queued', progress: 0 }));
  if (url.endsWith('/v1/tts/jobs/bench-10k')) return Promise.resolve(answer({ job_id: 'bench-10k', state: 'completed', progress: 1, result: item }));
  if (posted && url.endsWith('/v1/audio/transcriptions/jobs')) return Promise.resolve(answer({ job_id: 'bench-tr', state: 'queued', progress: 0 }));
  if (url.endsWith('/v1/audio/transcriptions/jobs/bench-tr')) {
    return Promise.resolve(answer({ job_id: 'bench-tr', state: 'completed', progress: 1, result: { text, segments } }));
  }
  return original.apply(this, arguments);
};
"""

VALIDATE = """
const button = [...document.querySelectorAll('.validate-controls button')].find((b) => b.textContent === 'Validate Output');
await window.__benchTools.settle();
window.__benchTools.start();
const start = performance.now();
button.click();
await new Promise((done) => {
  const check = () => (document.querySelector('.validate-findings') ? done() : requestAnimationFrame(check));
  requestAnimationFrame(check);
});
await window.__benchTools.settle();
const ms = performance.now() - start;
return { ms, ...window.__benchTools.stop() };
"""


def words(count: int) -> str:
    return " ".join(WORDS[index % len(WORDS)] for index in range(count))


def click_text(app: BenchApp, selector: str, label: str) -> None:
    app.wait("const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));"
             "if (!b || b.disabled) return false; b.click(); return true;".replace("arguments[0]", repr(selector))
             .replace("arguments[1]", repr(label)), f"{label} to take a click", timeout=60)


def set_normalize_loudness(app: BenchApp, on: bool) -> None:
    app.js("const label = [...document.querySelectorAll('.checkbox-control-row label')]"
           "  .find((l) => l.textContent === 'Normalize Loudness');"
           "const box = document.getElementById(label.htmlFor);"
           "if (box.checked !== arguments[0]) box.click();", on)


def ready_script(app: BenchApp, text: str) -> None:
    app.set_text(".speech-script", text)
    app.wait("const b = document.querySelector('.speech-generate'); return !!b && !b.disabled",
             "Generate to take a click", timeout=120)


def generation_session(build: Build, figures: Figures) -> None:
    app = BenchApp(build)
    try:
        port, requests = app.download_requests()
        default = next(r for r in requests if r.get("base_model_key", r["model_key"]) == "pocket_tts"
                       and r.get("preferred", True))
        whisper = next(r for r in requests if r["model_key"] == "whisper_base")
        for request in (default, whisper):
            download_model(port, request, timeout=120)
        app.wait("return !!document.querySelector('.speech-script')", "the speech page")

        for normalize in (True, False):
            set_normalize_loudness(app, normalize)
            name = "loudness normalised" if normalize else "no post-processing"
            for round_index in range(GENERATION_ROUNDS + 1):
                ready_script(app, f"The quick brown fox jumps over the lazy dog, take {round_index}.")
                run = app.run(GENERATE_TO_AUDIO)
                app.js("document.querySelector('.player-stop')?.click()")
                if round_index:  # the first round loads the model
                    figures.add(build.label, f"audible {name}", run["audible"])
                    figures.add(build.label, f"completed {name}", run["completed"])

            text = words(2000)
            for round_index in range(GENERATION_ROUNDS):
                ready_script(app, f"{text} Round {round_index}.")
                run = app.run(GENERATE_TO_RESULT)
                app.js("document.querySelector('.player-stop')?.click()")
                figures.add(build.label, f"2000 {name}", run["ms"])
                figures.add(build.label, f"2000 audio {name}", run["item"]["duration_seconds"] * 1000)
                with tempfile.TemporaryDirectory() as scratch:
                    started = time.monotonic()
                    subprocess.run(["espeak-ng", "-v", "en-us+f3", "-s", "175", "-p", "55", "-w",
                                    str(Path(scratch) / "direct.wav"), "--stdin"], input=text.encode(), check=True)
                    figures.add(build.label, f"2000 espeak {name}", (time.monotonic() - started) * 1000)

        # Validation of a 10,000-word output: the engine's jobs answered in the page with a known item and a
        # transcript of one segment per sentence, every 25th misheard.
        ready_script(app, "Short.")
        item = app.run(GENERATE_TO_RESULT)["item"]
        app.js("document.querySelector('.player-stop')?.click()")
        sentences = [f"{words(12)} number {index}." for index in range(0, 10_000, 12)]
        segments = [{"id": index, "start": index * 4, "end": index * 4 + 3.6,
                     "text": "something else entirely was heard here" if index % 25 == 7 else sentence}
                    for index, sentence in enumerate(sentences)]
        script = " ".join(sentences)
        app.js("localStorage.setItem('quenari.outputValidation.model', 'whisper_base')")
        app.run(FAKE_JOBS, item, script, segments)
        ready_script(app, script)
        app.run(GENERATE_TO_RESULT)
        click_text(app, ".result-card-actions button", "Validate Output")
        app.wait("return !!document.querySelector('.validate-controls')", "the Validate Output dialog")
        run = app.run(VALIDATE)
        figures.add(build.label, "validate", run["ms"])
        figures.add(build.label, "validate task", run["longestTask"])
        figures.add(build.label, "validate gap", run["longestGap"])
    finally:
        app.close()


def main() -> int:
    builds, sessions = parse_builds(__doc__.splitlines()[0], ("typing", "generation"))
    print(f"speech page in the app's web view, {sessions} alternating sessions per build; {load_average()}",
          flush=True)
    if "generation" in bench_app.chosen_parts:
        report_generation(builds, alternate(builds, sessions, generation_session))
    if "typing" not in bench_app.chosen_parts:
        print(f"after the runs: {load_average()}")
        return 0
    figures = alternate(builds, sessions, typing_session)
    for build in builds:
        typing, plain = figures.median("typing", build.label), figures.median("plain", build.label)
        if typing is not None and plain is not None:
            print(f"typing in a 100,000-character script with 4,000 pause tags [{build.label}]: keystroke to "
                  f"painted frame median {typing:.0f} ms (worst {figures.worst('typing', build.label):.0f} ms); "
                  f"a plain text area page with the same text {plain:.0f} ms; ratio {typing / plain:.2f}x; "
                  f"longest task while typing {figures.worst('typing task', build.label):.0f} ms "
                  "(aim: ≤ 16 ms per keystroke)")
    print(describe(figures, builds, "idle task", "longest task while the page idles with that script", "≤ 50 ms",
                   worst=True))
    print(describe(figures, builds, "status", "status change to its painted frame, on that page", "only what shows "
                   "the status re-renders"))
    print(f"after the runs: {load_average()}")
    return 0


def report_generation(builds: list[Build], figures: Figures) -> None:
    for name in ("loudness normalised", "no post-processing"):
        print(describe(figures, builds, f"audible {name}", f"Generate to first audible audio, one sentence ({name})",
                       "≤ 400 ms"))
        print(describe(figures, builds, f"completed {name}", f"  of which until the engine's job was seen completed "
                       f"({name})", "—"))
        for build in builds:
            page = figures.median(f"2000 {name}", build.label)
            audio = figures.median(f"2000 audio {name}", build.label)
            direct = figures.median(f"2000 espeak {name}", build.label)
            if page is None or audio is None or direct is None:
                continue
            print(f"2,000 words ({name}) [{build.label}]: through the speech page {page / 1000:.2f} s for "
                  f"{audio / 1000:.1f} s of audio (real-time factor {page / audio:.3f}); espeak-ng directly "
                  f"{direct / 1000:.2f} s; ratio {page / direct:.2f}x (aim ≤ 1.2x)")
    print(describe(figures, builds, "validate", "10,000 words validated: Validate Output to the findings shown",
                   "—"))
    print(describe(figures, builds, "validate task", "  longest task meanwhile", "≤ 100 ms", worst=True))
    print(describe(figures, builds, "validate gap", "  longest gap between frames meanwhile", "≤ 100 ms",
                   worst=True))


if __name__ == "__main__":
    sys.exit(main())
