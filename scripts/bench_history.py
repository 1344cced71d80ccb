"""History page figures in the real app's web view (see bench-history).

The history holds 5,000 and then 20,000 entries: the newest 200 in web storage and the rest in the archive file,
as the app keeps them. Opening the page is timed from the Ctrl+9 key event to the frame painted after the list
shows every entry of its tab (the archive read included), with the longest gap between frames meanwhile; opening
it again later is timed the same way. Searching is timed per keystroke, from the key event to the frame painted
after the list shows the entries matching the query typed so far.
"""

from __future__ import annotations

import json
import os
import sys

from bench_app import BenchApp, Build, Figures, alternate, describe, load_average, parse_builds

SIZES = tuple(int(size) for size in os.environ.get("QUENARI_BENCH_HISTORY_SIZES", "5000,20000").split(","))
LOCAL = 200
QUERY = "harbour"
REOPENS = 3
VOICES = ["af_heart", "am_adam", "bf_emma", "bm_george", "af_nicole"]
WORDS = ["river", "harbour", "lantern", "meadow", "harvest", "signal", "window", "garden", "letter", "thunder",
         "morning", "station", "harp", "island", "market", "orchard"]
NEWEST = 1_760_000_000_000


def entry(index: int) -> dict:
    kind = "voice-changer" if index % 10 == 9 else "speech"
    voice = VOICES[index % len(VOICES)]
    item = {"id": f"item-{index}", "engine": "kokoro", "voice": voice, "voice_name": voice,
            "output_path": f"/tmp/quenari-bench-history/out-{index}.wav", "audio_url": f"/v1/audio/item-{index}.wav",
            "duration_seconds": 2.5 + index % 90, "sample_rate": 24000}
    record = {"id": f"{kind}-item-{index}", "createdAt": NEWEST - index * 60_000, "kind": kind, "item": item}
    if kind == "speech":
        words = " ".join(WORDS[(index * 7 + step * 3) % len(WORDS)] for step in range(40))
        record["speechSnapshot"] = {
            "text": f"Take {index}: {words}.", "engine": "kokoro", "modelVariant": "kokoro", "voiceId": voice,
            "language": "en",
            "parameters": {"speed": 1, "temperature": 0.8, "topP": 0.95, "repetitionPenalty": 1.1,
                           "diffusionSteps": 10, "cfgWeight": 0.5, "exaggeration": 0.5, "seed": index},
            "preprocessing": {"normalizeWhitespace": True, "convertNumbersToWords": False, "lowerCase": False,
                              "fixDotLetters": True, "removeReferenceNumbers": True, "sentencePause": False,
                              "sentencePauseSeconds": 0.7, "replacementRules": ""},
            "postprocessing": {"removeSilence": False, "silenceDbThreshold": -50, "silenceLength": 0.5,
                               "normalizeLoudness": True, "normalizationMethod": "ebuR128", "targetLevel": -24},
        }
    return record


def shown_count(entries: list[dict], query: str) -> int:
    """Entries of the speech tab that the query finds, as the page searches them."""
    needle = query.strip().lower()
    count = 0
    for record in entries:
        if record["kind"] == "voice-changer":
            continue
        item = record["item"]
        text = " ".join([item["engine"], item["voice"], item["output_path"],
                         record.get("speechSnapshot", {}).get("text", "")]).lower()
        count += needle in text
    return count


# Times each key event to the frame painted after the history list shows `window.__historyWanted` entries.
LIST_TIMER = """
if (!window.__listTimer) {
  window.__listTimer = { samples: [], start: 0 };
  const listShows = (count) => {
    const list = document.querySelector('.history-list');
    return !!list && Number(list.getAttribute('data-count')) === count && !document.querySelector('.history-loading-older');
  };
  document.addEventListener('keydown', (event) => {
    if (window.__historyWanted === undefined || ['Control', 'Shift', 'Alt', 'Meta'].includes(event.key)) return;
    const start = window.__benchTools.eventTime(event);
    const wanted = window.__historyWanted;
    const check = () => {
      if (!listShows(wanted)) { requestAnimationFrame(check); return; }
      window.__benchTools.settle().then(() => window.__listTimer.samples.push(performance.now() - start));
    };
    requestAnimationFrame(check);
  }, true);
}
"""


def timed_key(app: BenchApp, key: str, wanted: int, control: bool) -> float:
    before = app.js("window.__historyWanted = arguments[0]; return window.__listTimer.samples.length", wanted)
    app.press(key, control=control)
    app.wait(f"return window.__listTimer.samples.length > {before}", f"the list of {wanted} entries", timeout=300,
             interval=0.05)
    return app.js("return window.__listTimer.samples[arguments[0]]", before)


def session_for(size: int):
    entries = [entry(index) for index in range(size)]

    def prepare(sandbox) -> None:
        (sandbox.data_root / "history-archive.json").write_text(json.dumps(entries[LOCAL:]))

    def session(build: Build, figures: Figures) -> None:
        app = BenchApp(build, prepare)
        try:
            # The newest entries in web storage, read by the studio as it starts again.
            app.js("localStorage.setItem('quenari.history', arguments[0]);"
                   "localStorage.setItem('quenari.history.archivedCount', String(arguments[1]));",
                   json.dumps(entries[:LOCAL]), size - LOCAL)
            app.restart_studio()
            app.js(LIST_TIMER)
            everything = shown_count(entries, "")
            app.js("window.__benchTools.start()")
            figures.add(build.label, f"open {size}", timed_key(app, "9", everything, control=True))
            figures.add(build.label, f"open gap {size}", app.js("return window.__benchTools.stop()")["longestGap"])
            app.js("document.querySelector('.history-search input').focus()")
            app.js("window.__benchTools.start()")
            for length in range(1, len(QUERY) + 1):
                figures.add(build.label, f"search {size}",
                            timed_key(app, QUERY[length - 1], shown_count(entries, QUERY[:length]), control=False))
            figures.add(build.label, f"search task {size}", app.js("return window.__benchTools.stop()")["longestTask"])
            for _ in range(REOPENS):
                app.press("1")
                app.wait("return !!document.querySelector('.speech-script')", "the speech page")
                app.run("await window.__benchTools.settle();")
                figures.add(build.label, f"reopen {size}", timed_key(app, "9", everything, control=True))
                # The reference: the page as drawn, alone in a bare page.
                bare = app.run("return await window.__benchTools.barePage("
                               "document.querySelector('.history-page').outerHTML);")
                figures.add(build.label, f"bare {size}", bare["ms"])
        finally:
            app.close()

    return session


def main() -> int:
    builds, sessions = parse_builds(__doc__.splitlines()[0])
    print(f"History page in the app's web view, {sessions} alternating sessions per build and size; {load_average()}",
          flush=True)
    for size in SIZES:
        figures = alternate(builds, sessions, session_for(size))
        print(f"{size:,} entries ({LOCAL} in web storage, the rest in the archive):")
        print("  " + describe(figures, builds, f"open {size}", "open (Ctrl+9 to the full list drawn)", "≤ 500 ms"))
        print("  " + describe(figures, builds, f"open gap {size}", "longest gap between frames while opening",
                              "≤ 100 ms", worst=True))
        print("  " + describe(figures, builds, f"reopen {size}", "open again later", "≤ 500 ms"))
        print("  " + describe(figures, builds, f"bare {size}", "reference: the page's markup drawn in a bare page",
                              "(the web view's own cost)"))
        print("  " + describe(figures, builds, f"search {size}",
                              f"search, per keystroke of \"{QUERY}\" (key to the matching list drawn)", "≤ 100 ms"))
        print("  " + describe(figures, builds, f"search task {size}", "longest task while searching", "≤ 50 ms",
                              worst=True))
    print(f"after the runs: {load_average()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
