"""Audiobook page figures in the real app's web view (see bench-audiobook).

Import: a 300,000-word EPUB (60 chapters) handed to the page's import input as the file dialog does, timed from
the input's change event to the frame painted after the chapter list is drawn, with the longest gap between
frames and the longest task meanwhile. Generation (optional, `--chapter`): a 10,000-word chapter rendered with
the real engine, against the length of its audio.
"""

from __future__ import annotations

import base64
import io
import sys
import time
import zipfile

from bench_app import BenchApp, Build, Figures, alternate, describe, load_average, parse_builds

WORDS = "The river carried the small boat past sleeping villages and quiet fields toward the sea.".split(" ")
NOVEL_WORDS = 300_000
NOVEL_CHAPTERS = 60
IMPORTS = 3
CHAPTER_WORDS = 10_000


def words(count: int, offset: int = 0) -> str:
    out = []
    for index in range(count):
        word = WORDS[(index + offset) % len(WORDS)]
        out.append(f"{word}." if (index + 1) % 15 == 0 else word)
    return " ".join(out)


def novel() -> bytes:
    """A novel as an EPUB 3: chapters of paragraphs of about 150 words."""
    per_chapter = NOVEL_WORDS // NOVEL_CHAPTERS
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        items = []
        for chapter in range(1, NOVEL_CHAPTERS + 1):
            paragraphs = "\n".join(f"<p>{words(150, index)}</p>" for index in range(per_chapter // 150))
            archive.writestr(
                f"OEBPS/ch{chapter}.xhtml",
                '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head>'
                f"<body><h1>Chapter {chapter}</h1>{paragraphs}</body></html>", zipfile.ZIP_DEFLATED)
            items.append(f"ch{chapter}")
        archive.writestr("META-INF/container.xml",
                         '<container><rootfiles><rootfile full-path="OEBPS/content.opf"/></rootfiles></container>')
        manifest = "".join(f'<item id="{item}" href="{item}.xhtml" media-type="application/xhtml+xml"/>' for item in items)
        spine = "".join(f'<itemref idref="{item}"/>' for item in items)
        archive.writestr("OEBPS/content.opf", f"<package><metadata><dc:title>The Long River</dc:title></metadata>"
                                              f"<manifest>{manifest}</manifest><spine>{spine}</spine></package>")
    return buffer.getvalue()


# Hands the file to the import input from a script (the WebKit driver cannot upload files) and times the import
# from the change event to the frame after the chapter list shows every chapter.
IMPORT = """
const [encoded, name, chapters] = args;
const bytes = Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0));
const transfer = new DataTransfer();
transfer.items.add(new File([bytes], name, { type: 'application/epub+zip' }));
const input = document.querySelector('[data-testid=audiobook-import-input]');
const before = document.querySelectorAll('.book-list-item').length;
await window.__benchTools.settle();
window.__benchTools.start();
const start = performance.now();
input.files = transfer.files;
input.dispatchEvent(new Event('change', { bubbles: true }));
await new Promise((done) => {
  const check = () => document.querySelectorAll('.book-list-item').length > before
      && document.querySelectorAll('.chapter-row').length >= chapters ? done() : requestAnimationFrame(check);
  requestAnimationFrame(check);
});
await window.__benchTools.settle();
const ms = performance.now() - start;
const tools = window.__benchTools.stop();
return { ms, longestGap: tools.longestGap, longestTask: tools.longestTask };
"""


def import_session(build: Build, figures: Figures) -> None:
    encoded = base64.b64encode(novel()).decode()
    app = BenchApp(build)
    try:
        app.app.wait_settled()
        app.press("5")
        app.wait("return !!document.querySelector('.book-list-item')", "the audiobook library")
        for round_index in range(IMPORTS):
            run = app.run(IMPORT, encoded, f"the-long-river-{round_index}.epub", NOVEL_CHAPTERS)
            figures.add(build.label, "import", run["ms"])
            figures.add(build.label, "import gap", run["longestGap"])
            figures.add(build.label, "import task", run["longestTask"])
            if round_index == 0:
                figures.add(build.label, "first import gap", run["longestGap"])
            print(f"  [{build.label}] import {round_index + 1}: {run['ms']:.0f} ms, longest gap {run['longestGap']:.0f} ms,"
                  f" longest task {run['longestTask']:.0f} ms; {load_average()}", file=sys.stderr, flush=True)
            # The library is written when the window is idle: let it settle before the reference and the next book.
            time.sleep(2)
            # The reference: the chapter list just drawn, alone in a bare page.
            bare = app.run("return await window.__benchTools.barePage("
                           "document.querySelector('.chapter-list').outerHTML);")
            figures.add(build.label, "bare list", bare["ms"])
    finally:
        app.close()


def main() -> int:
    builds, sessions = parse_builds(__doc__.splitlines()[0])
    print(f"audiobook page in the app's web view, {sessions} alternating sessions per build; {load_average()}",
          flush=True)
    figures = alternate(builds, sessions, import_session)
    print(describe(figures, builds, "import", f"{NOVEL_WORDS:,}-word EPUB to its drawn chapter list", "≤ 1500 ms"))
    for worst in (False, True):
        print(describe(figures, builds, "import gap", "longest gap between frames while importing", "≤ 100 ms",
                       worst=worst))
    # Each session's sandbox starts with an empty Mesa shader cache, as a first start on a new machine does:
    # its first import also pays for building whatever shader its drawing needs first.
    print(describe(figures, builds, "first import gap", "the same, first import of a session (empty shader cache)",
                   "≤ 100 ms", worst=True))
    for worst in (False, True):
        print(describe(figures, builds, "import task", "longest task while importing", "≤ 100 ms", worst=worst))
    print(describe(figures, builds, "bare list", "reference: the same chapter list drawn in a bare page",
                   "(the web view's own cost)"))
    print(f"after the runs: {load_average()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
