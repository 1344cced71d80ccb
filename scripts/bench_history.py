"""History page figures in the real app's web view (see bench-history).

The history holds 5,000 and then 20,000 entries: the newest 200 in web storage and the rest in the archive file,
as the app keeps them; each entry's script is a different run of words, as a user's scripts are. Opening the page
is timed from a real click on History in the sidebar (and, apart, from the Ctrl+9 key event) to the frame painted
after the list shows every entry of its tab (the archive read included), with the longest gap between frames
meanwhile; opening it again later is timed the same way. Searching is timed per keystroke of words a user looks
for, from the key event to the frame painted after the list shows the entries the query typed so far finds (the
list names the query it was filtered by, so a frame drawn before the filter ran never counts); every query
narrows the list from the whole history to a few dozen entries.
"""

from __future__ import annotations

import json
import os
import random
import sys

from bench_app import BenchApp, Build, Figures, alternate, describe, load_average, parse_builds

SIZES = tuple(int(size) for size in os.environ.get("QUENARI_BENCH_HISTORY_SIZES", "5000,20000").split(","))
LOCAL = 200
# Words a user looks for: each is in about one script in forty.
QUERIES = ("lantern", "orchard")
REOPENS = 3
VOICES = ["af_heart", "am_adam", "bf_emma", "bm_george", "af_nicole"]
COMMON = ["the", "a", "river", "morning", "was", "calm", "and", "we", "walked", "to", "station", "after", "rain",
          "light", "over", "town", "bridge", "slowly", "with", "friends", "north", "coast", "before", "evening"]
RARE = ["harbour", "meadow", "harvest", "signal", "window", "garden", "letter", "thunder", "island", "market",
        "copper", "willow", "candle", "forest", "pepper", "saddle", "timber", "velvet", "bishop", "cinder",
        "falcon", "ginger", "hollow", "jacket", "kettle", "ladder", "marble", "needle", "pillow", "quiver",
        "ribbon", "silver", "tunnel", "violet", "walnut", "yellow", "zenith", "anchor", "basket", "cotton",
        "lantern", "orchard"]
NEWEST = 1_760_000_000_000


def script_text(index: int) -> str:
    """A script of about 40 words: common ones and a few rarer ones, different from entry to entry."""
    pick = random.Random(index)
    words = [pick.choice(COMMON) if pick.random() < 0.9 else pick.choice(RARE) for _ in range(40)]
    return f"Take {index}: {' '.join(words)}."


def entry(index: int) -> dict:
    kind = "voice-changer" if index % 10 == 9 else "speech"
    voice = VOICES[index % len(VOICES)]
    item = {"id": f"item-{index}", "engine": "kokoro", "voice": voice, "voice_name": voice,
            "output_path": f"/tmp/quenari-bench-history/out-{index}.wav", "audio_url": f"/v1/audio/item-{index}.wav",
            "duration_seconds": 2.5 + index % 90, "sample_rate": 24000}
    record = {"id": f"{kind}-item-{index}", "createdAt": NEWEST - index * 60_000, "kind": kind, "item": item}
    if kind == "speech":
        record["speechSnapshot"] = {
            "text": script_text(index), "engine": "kokoro", "modelVariant": "kokoro", "voiceId": voice,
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


def shown_count(entries: list[dict]) -> int:
    """Entries of the speech tab (what the page shows before a search)."""
    return sum(record["kind"] != "voice-changer" for record in entries)


# Times each input (a key event, or the press of a click) to the frame painted after the history list shows
# `window.__historyWanted`: {query, count} — the entries the query finds (count null: whatever it finds), filtered
# by that very query (the list names it in data-query).
LIST_TIMER = """
if (!window.__listTimer) {
  window.__listTimer = { samples: [], counts: [] };
  const shownList = (wanted) => {
    const list = document.querySelector('.history-list');
    if (!list || document.querySelector('.history-loading-older')) return null;
    if (list.getAttribute('data-query') !== wanted.query) return null;
    const count = Number(list.getAttribute('data-count'));
    return wanted.count === null || count === wanted.count ? count : null;
  };
  const timeFrom = (event) => {
    const wanted = window.__historyWanted;
    if (!wanted) return;
    window.__historyWanted = undefined;
    const start = window.__benchTools.eventTime(event);
    const check = () => {
      const count = shownList(wanted);
      if (count === null) { requestAnimationFrame(check); return; }
      window.__benchTools.settle().then(() => {
        window.__listTimer.counts.push(count);
        window.__listTimer.samples.push(performance.now() - start);
      });
    };
    requestAnimationFrame(check);
  };
  document.addEventListener('keydown', (event) => {
    if (!['Control', 'Shift', 'Alt', 'Meta'].includes(event.key)) timeFrom(event);
  }, true);
  document.addEventListener('pointerdown', timeFrom, true);
}
"""


def timed(app: BenchApp, act, query: str, count: int | None, what: str) -> tuple[float, int]:
    """Times `act()` (one key or click) to the list the query finds drawn; answers the time and the count shown."""
    before = app.js("window.__historyWanted = {query: arguments[0], count: arguments[1]};"
                    "return window.__listTimer.samples.length", query, count)
    act()
    app.wait(f"return window.__listTimer.samples.length > {before}", what, timeout=300, interval=0.05)
    return app.js("return [window.__listTimer.samples[arguments[0]], window.__listTimer.counts[arguments[0]]]", before)


def click_history(app: BenchApp) -> None:
    """A real click on History in the sidebar."""
    if not app.js("return !!document.querySelector('[data-tour-nav=history]')"):
        raise RuntimeError("History is not in the sidebar")
    app.driver.find_element("css selector", "[data-tour-nav=history]").click()


def open_speech(app: BenchApp) -> None:
    app.press("1")
    app.wait("return !!document.querySelector('.speech-script')", "the speech page")
    app.run("await window.__benchTools.settle();")


def session_for(size: int):
    entries = [entry(index) for index in range(size)]
    everything = shown_count(entries)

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
            app.js("window.__benchTools.start()")
            ms, _ = timed(app, lambda: click_history(app), "", everything, "the full list after a click")
            figures.add(build.label, f"open {size}", ms)
            figures.add(build.label, f"open gap {size}", app.js("return window.__benchTools.stop()")["longestGap"])
            search = app.driver.find_element("css selector", ".history-search input")
            for query in QUERIES:
                search.click()
                app.js("const box = document.querySelector('.history-search input');"
                       "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, '');"
                       "box.dispatchEvent(new Event('input', { bubbles: true }));")
                app.wait(
                    "const list = document.querySelector('.history-list');"
                    "return !!list && list.getAttribute('data-query') === ''", "the search cleared")
                app.run("await window.__benchTools.settle();")
                app.js("window.__benchTools.start()")
                counts = []
                for length in range(1, len(query) + 1):
                    ms, count = timed(app, lambda: app.type_key(query[length - 1]), query[:length], None,
                                      f"the list found by {query[:length]!r}")
                    figures.add(build.label, f"search {size}", ms)
                    if count < everything and all(earlier == everything for earlier in counts):
                        figures.add(build.label, f"first narrowing {size}", ms)
                    counts.append(count)
                figures.add(build.label, f"search task {size}", app.js("return window.__benchTools.stop()")["longestTask"])
                print(f"  [{build.label}] {query!r}: {' → '.join(str(count) for count in [everything, *counts])} entries",
                      file=sys.stderr, flush=True)
            app.js("const box = document.querySelector('.history-search input');"
                   "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, '');"
                   "box.dispatchEvent(new Event('input', { bubbles: true }));")
            for _ in range(REOPENS):
                open_speech(app)
                ms, _ = timed(app, lambda: app.press("9"), "", everything, "the full list after Ctrl+9")
                figures.add(build.label, f"reopen {size}", ms)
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
        print("  " + describe(figures, builds, f"open {size}", "open (a click on History to the full list drawn)",
                              "≤ 500 ms"))
        print("  " + describe(figures, builds, f"open gap {size}", "longest gap between frames while opening",
                              "≤ 100 ms", worst=True))
        print("  " + describe(figures, builds, f"reopen {size}", "open again later (Ctrl+9)", "≤ 500 ms"))
        print("  " + describe(figures, builds, f"bare {size}", "reference: the page's markup drawn in a bare page",
                              "(the web view's own cost)"))
        queries = " and ".join(f'"{query}"' for query in QUERIES)
        print("  " + describe(figures, builds, f"search {size}",
                              f"search, per keystroke of {queries} (key to the narrowed list drawn)", "≤ 100 ms"))
        print("  " + describe(figures, builds, f"first narrowing {size}",
                              "  the key that first narrows the list (the most to redraw)", "≤ 100 ms"))
        print("  " + describe(figures, builds, f"search task {size}", "longest task while searching", "≤ 50 ms",
                              worst=True))
    print(f"after the runs: {load_average()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
