"""End to end: the audiobook page in the real app — import an EPUB with three chapters and
a cover, generate every chapter through the engine, export the book as M4B and read its
chapter marks, title and cover back with ffprobe."""

from __future__ import annotations

import base64
import json
import subprocess
import unittest
import zipfile
from pathlib import Path

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import DevStudioTestCase, DrivenApp, answer_file_dialog, wait_for
from harness_support import download_model
from test_media import probe
import test_speech

BOOK_TITLE = "Three Small Tales"
CHAPTERS = {
    "The Lighthouse": "The keeper climbed the stairs every evening to light the lamp for the boats at sea. ",
    "The Orchard": "Every autumn the family gathered apples and pressed them into sweet cider. ",
    "The Station": "The last train of the night arrived quietly and its only passenger stepped out. ",
}
# Each chapter long enough to stand as a section of its own.
REPEAT = 14


def make_epub(path: Path, cover: Path) -> None:
    """An EPUB 3 as a book-making program writes it: a nav page, three chapters, a cover picture."""
    manifest = ['<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>',
                '<item id="cover-image" href="images/cover.png" media-type="image/png" properties="cover-image"/>']
    spine = ['<itemref idref="nav" linear="no"/>']
    pages = {}
    for index, (title, sentence) in enumerate(CHAPTERS.items(), start=1):
        manifest.append(f'<item id="ch{index}" href="text/ch{index}.xhtml" media-type="application/xhtml+xml"/>')
        spine.append(f'<itemref idref="ch{index}"/>')
        body = "".join(f"<p>{sentence * 2}</p>" for _ in range(REPEAT // 2))
        pages[f"OEBPS/text/ch{index}.xhtml"] = (
            '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml">'
            f"<head><title>{title}</title></head><body><h1>{title}</h1>{body}</body></html>")
    package = f"""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">tales</dc:identifier>
    <dc:title>{BOOK_TITLE}</dc:title><dc:language>en</dc:language></metadata>
  <manifest>{''.join(manifest)}</manifest>
  <spine>{''.join(spine)}</spine>
</package>"""
    nav = ('<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" '
           'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body>'
           '<nav epub:type="toc"><ol>' + "".join(f"<li>{title}</li>" for title in CHAPTERS) + "</ol></nav></body></html>")
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("mimetype", "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        archive.writestr("META-INF/container.xml",
                         '<?xml version="1.0"?><container version="1.0" '
                         'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
                         '<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                         "</rootfiles></container>", compress_type=zipfile.ZIP_DEFLATED)
        archive.writestr("OEBPS/content.opf", package, compress_type=zipfile.ZIP_DEFLATED)
        archive.writestr("OEBPS/nav.xhtml", nav, compress_type=zipfile.ZIP_DEFLATED)
        archive.write(cover, "OEBPS/images/cover.png", compress_type=zipfile.ZIP_DEFLATED)
        for name, text in pages.items():
            archive.writestr(name, text, compress_type=zipfile.ZIP_DEFLATED)


class AudiobookPageTest(DevStudioTestCase):
    # The speech page test's helpers (through its module, so its own test is not collected here).
    click = test_speech.SpeechPageTest.click
    screenshot = test_speech.SpeechPageTest.screenshot

    INTERFACE_TIMEOUT = 90.0

    def status(self) -> str | None:
        # While the native save dialog is open, the driver answers scripts with an empty error: not yet.
        try:
            return self.text("[data-testid=status-line]")
        except WebDriverException:
            return None

    def open_library(self) -> None:
        self.app.wait_settled()
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("5").key_up(Keys.CONTROL).perform()
        wait_for(lambda: self.text(".book-list-item") is not None, what="the library")

    def choose_file(self, path: Path) -> None:
        """Chooses a file in the page's hidden import input, as the file dialog does (the WebKit driver
        cannot upload files, so the file is handed over from a script)."""
        self.js("const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));"
                "const transfer = new DataTransfer();"
                "transfer.items.add(new File([bytes], arguments[1], {type: 'application/epub+zip'}));"
                "const input = document.querySelector('[data-testid=audiobook-import-input]');"
                "input.files = transfer.files;"
                "input.dispatchEvent(new Event('change', {bubbles: true}));",
                base64.b64encode(path.read_bytes()).decode(), path.name)

    download_default_model = test_speech.SpeechPageTest.download_default_model
    press = test_speech.SpeechPageTest.press

    def import_book(self) -> None:
        cover = self.sandbox.dir / "cover.png"
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x2a6f97:s=320x320", "-frames:v", "1",
                        str(cover)], check=True)
        epub = self.sandbox.dir / "three tales.epub"
        make_epub(epub, cover)
        self.choose_file(epub)
        wait_for(lambda: self.status() == f"Imported {BOOK_TITLE} with 3 chapters.", what="the import")

    def test_generate_all_goes_on_while_the_user_is_on_another_page(self):
        self.download_default_model()
        self.press("5")
        wait_for(lambda: self.text(".book-list-item") is not None, what="the library")
        self.import_book()
        wait_for(lambda: self.js("return [...document.querySelectorAll('.chapter-header-actions button')]"
                                 ".some(b => b.textContent.includes('Generate All') && !b.disabled)"),
                 timeout=60, what="a ready model and voice")
        self.click(".chapter-header-actions button", "Generate All")
        wait_for(lambda: self.text(".book-overlay-step") == "2/3", timeout=120, interval=0.05,
                 what="the second chapter to render")

        # History, and straight back: the batch still runs and the page shows it.
        self.press("9")
        wait_for(lambda: self.js("return !!document.querySelector('.history-page')"), what="the history page")
        self.press("5")
        wait_for(lambda: self.js("return !!document.querySelector('.book-overlay')")
                 or self.status() in (f"Audiobook render finished for {BOOK_TITLE}.", "Audiobook batch cancelled."),
                 what="the running batch on return")
        self.assertNotEqual(self.status(), "Audiobook batch cancelled.")
        if self.js("return !!document.querySelector('.book-overlay')"):
            self.assertEqual(self.text(".book-overlay-title"), BOOK_TITLE)
            # The picture once the overlay has been drawn.
            self.app.run_async("await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));")
            self.screenshot("audiobook-generating-on-return")

        # History again, long enough for the batch to end there.
        self.press("9")
        wait_for(lambda: self.js("return !!document.querySelector('.history-page')"), what="the history page")
        wait_for(lambda: self.status() in (f"Audiobook render finished for {BOOK_TITLE}.", "Audiobook batch cancelled."),
                 timeout=180, what="the batch to end while the user is away")
        self.assertEqual(self.status(), f"Audiobook render finished for {BOOK_TITLE}.")

        # Back on the page: the book is still chosen and every chapter rendered.
        self.press("5")
        wait_for(lambda: self.js("return !!document.querySelector('.chapter-header')"), what="the chosen book")
        self.assertIn(BOOK_TITLE, self.text(".chapter-header"))
        statuses = self.js("return [...document.querySelectorAll('[data-audiobook-chapter-id] .chapter-status')]"
                           ".map(s => s.textContent)")
        self.assertEqual(statuses, ["Completed"] * 3)
        library = json.loads(self.js("return localStorage.getItem('quenari-audiobooks')"))
        book = next(b for b in library if b["title"] == BOOK_TITLE)
        self.assertEqual([c["status"] for c in book["chapters"]], ["completed"] * 3)
        self.screenshot("audiobook-rendered-while-away")

    def test_import_generate_all_and_export_m4b(self):
        self.download_default_model()
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("5").key_up(Keys.CONTROL).perform()
        wait_for(lambda: self.text(".book-list-item") is not None, what="the library")
        self.assertIn("Welcome Book", self.text(".book-list-items"))
        self.screenshot("audiobook-first-start")

        self.import_book()
        titles = self.js("return [...document.querySelectorAll('.chapter-title')].map(b => b.textContent)")
        self.assertEqual(titles, list(CHAPTERS))
        wait_for(lambda: self.js("return document.querySelector('.chapter-cover img').src.startsWith('blob:')"),
                 what="the book's own cover")
        self.screenshot("audiobook-imported")

        wait_for(lambda: self.js("return [...document.querySelectorAll('.chapter-header-actions button')]"
                                 ".some(b => b.textContent.includes('Generate All') && !b.disabled)"),
                 timeout=60, what="a ready model and voice")
        self.click(".chapter-header-actions button", "Generate All")
        wait_for(lambda: self.text(".book-overlay h2") == "Generating Audiobook", interval=0.02,
                 what="the generation overlay")
        self.screenshot("audiobook-generating")
        wait_for(lambda: self.status() == f"Audiobook render finished for {BOOK_TITLE}.", timeout=180,
                 what="every chapter rendered")
        library = json.loads(self.js("return localStorage.getItem('quenari-audiobooks')"))
        book = next(b for b in library if b["title"] == BOOK_TITLE)
        self.assertEqual([c["status"] for c in book["chapters"]], ["completed"] * 3)
        for chapter in book["chapters"]:
            self.assertTrue(chapter["result"]["output_path"].startswith(str(self.sandbox.data_root / "audiobooks")))
        self.screenshot("audiobook-rendered")
        self.js("[...document.querySelectorAll('.chapter-title')].find(b => b.textContent === 'The Orchard').click()")
        wait_for(lambda: self.text(".chapter-reader-footer") is not None, what="the chapter in the reader")
        self.screenshot("audiobook-reader")
        self.click(".chapter-header-actions button", "View Settings")
        wait_for(lambda: self.text(".book-settings h3") is not None, what="the settings panel")
        self.screenshot("audiobook-settings")
        self.click(".chapter-header-actions button", "Hide Settings")

        destination = self.sandbox.dir / "Exports" / "three-small-tales.m4b"
        destination.parent.mkdir()
        self.click(".book-merge", "Merge & Export Book")
        self.screenshot("audiobook-export-dialog")
        self.click(".modal-footer button", "Export M4B")
        answer_file_dialog("Save File", destination)
        wait_for(lambda: self.status() == f"Exported merged audiobook for {BOOK_TITLE}.", timeout=60,
                 what="the export")
        self.click(".modal-card button", "Done")

        found = probe(destination)
        chapters = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_chapters", "-of", "json", str(destination)],
                                             capture_output=True, text=True, check=True).stdout)["chapters"]
        self.assertEqual([c["tags"]["title"] for c in chapters], list(CHAPTERS))
        durations = [c["result"]["duration_seconds"] for c in book["chapters"]]
        self.assertAlmostEqual(float(chapters[1]["start_time"]), durations[0], delta=0.2)
        self.assertEqual(found["format"]["tags"]["title"], BOOK_TITLE)
        pictures = [s for s in found["streams"] if s.get("disposition", {}).get("attached_pic") == 1]
        self.assertEqual(len(pictures), 1)
        self.assertEqual((pictures[0]["width"], pictures[0]["height"]), (320, 320))
        self.screenshot("audiobook-exported")


    def test_a_library_larger_than_web_storage_survives_a_restart(self):
        # Four books of 800,000 characters: more than web storage holds (about 2.6 million characters).
        books = {}
        for number in range(1, 5):
            chapters = [f"# Part {part}\n\n" + f"Book {number}, part {part}, a line of the story. " * 2700
                        for part in range(1, 9)]
            path = self.sandbox.dir / f"long-book-{number}.md"
            path.write_text(f"Long Book {number}\n\n" + "\n\n".join(chapters))
            books[f"Long Book {number}"] = (path, chapters)
        self.assertGreater(sum(len(path.read_text()) for path, _ in books.values()), 3_000_000)

        self.open_library()
        for title, (path, _) in books.items():
            self.choose_file(path)
            wait_for(lambda: self.status() == f"Imported {title} with 8 chapters.", timeout=60, what=f"{title} imported")
        texts = lambda: list((self.sandbox.data_root / "audiobooks").glob("*/text.json"))  # noqa: E731
        wait_for(lambda: len(texts()) == 4, what="a text file for each long book")
        stored = lambda: json.loads(self.js("return localStorage.getItem('quenari-audiobooks')") or "[]")  # noqa: E731
        wait_for(lambda: len(stored()) == 5 and all("text" not in c for b in stored()[:4] for c in b["chapters"]),
                 what="the library stored with the long books' texts in their files")
        library = stored()
        self.assertLess(len(json.dumps(library)), 200_000)
        titles = [book["title"] for book in library]

        # A restart of the app: the library is whole, texts included.
        self.app.quit()
        self.app = DrivenApp(self.sandbox)
        self.addCleanup(self.app.quit)
        self.driver = self.app.driver
        self.app.wait_for_interface(timeout=self.INTERFACE_TIMEOUT)
        self.app.wait_ready()
        self.app.dismiss_native_runtime_offer()
        self.open_library()
        self.assertEqual(self.js("return [...document.querySelectorAll('.book-list-item strong')].map(n => n.textContent)"),
                         titles)
        self.assertEqual(titles, [f"Long Book {number}" for number in (4, 3, 2, 1)] + ["Welcome Book"])
        for book in library[:4]:
            self.js("[...document.querySelectorAll('.book-list-item')].find(b => b.textContent.includes(arguments[0]))"
                    ".click()", book["title"])
            wait_for(lambda: len(self.driver.find_elements("css selector", ".chapter-title")) == 8,
                     what=f"the chapters of {book['title']}")
            self.js("[...document.querySelectorAll('.chapter-title')].at(-1).click()")
            expected = books[book["title"]][1][-1].split("\n\n", 1)[1].strip()
            wait_for(lambda: (self.js("const t = document.querySelector('[aria-label=\"Chapter text\"]');"
                                      "return t ? t.value : null") or "").strip() == expected,
                     what=f"the last chapter's text of {book['title']}")
        self.screenshot("audiobook-long-library-after-restart")


class InterruptedRenderTest(DevStudioTestCase):
    """What an app ended during a chapter's render and store leaves, as the next start finds it."""

    BOOK_ID = "book-k1ll9000"
    CHAPTERS = ("chapter-done0000", "chapter-cut00000", "chapter-again000")

    def chapters_folder(self) -> Path:
        return self.sandbox.data_root / "audiobooks" / self.BOOK_ID / "chapters"

    def prepare(self) -> None:
        folder = self.chapters_folder()
        folder.mkdir(parents=True)
        for chapter in (self.CHAPTERS[0], self.CHAPTERS[2]):
            (folder / f"{chapter}.m4a").write_bytes(b"finished chapter")
        # The store of the cut chapter was under way: its hidden temporary file, as stores name it.
        (folder / f".{self.CHAPTERS[1]}.m4a.Ab12Cd.m4a").write_bytes(b"x" * 4096)
        (folder / f".{self.CHAPTERS[1]}.m4a.Ab12Cd.m4a.txt").write_text("a note that only looks alike")

    def test_the_next_start_shows_no_chapter_generating_and_removes_the_partial_file(self):
        folder = self.chapters_folder()
        wait_for(lambda: not (folder / f".{self.CHAPTERS[1]}.m4a.Ab12Cd.m4a").exists(), what="the partial file removed")
        self.assertEqual(sorted(path.name for path in folder.iterdir()),
                         sorted([f"{self.CHAPTERS[0]}.m4a", f"{self.CHAPTERS[2]}.m4a",
                                 f".{self.CHAPTERS[1]}.m4a.Ab12Cd.m4a.txt"]))

        def result(chapter: str) -> dict:
            path = str(folder / f"{chapter}.m4a")
            return {"id": chapter, "engine": "kokoro", "voice": "af_heart", "output_path": path,
                    "audio_url": "/v1/source-audio-preview?path=" + path, "sample_rate": 24000, "duration_seconds": 4}

        # The library as the page stored it while the second chapter rendered and the third rendered again.
        chapters = [
            {"id": self.CHAPTERS[0], "title": "Done", "text": "Done.", "status": "completed", "result": result(self.CHAPTERS[0])},
            {"id": self.CHAPTERS[1], "title": "Cut", "text": "Cut short.", "status": "generating"},
            {"id": self.CHAPTERS[2], "title": "Again", "text": "Again.", "status": "generating", "result": result(self.CHAPTERS[2])},
        ]
        book = {"id": self.BOOK_ID, "title": "Killed Mid-Batch", "sourceName": "Manual", "importedAt": 1,
                "activeChapterId": "", "chapters": chapters}
        self.js("localStorage.setItem('quenari-audiobooks', arguments[0])", json.dumps([book]))
        AudiobookPageTest.open_library(self)
        self.js("[...document.querySelectorAll('.book-list-item')].find(b => b.textContent.includes('Killed')).click()")
        wait_for(lambda: len(self.driver.find_elements("css selector", ".chapter-title")) == 3, what="the chapters")
        self.assertEqual(self.js("return [...document.querySelectorAll('[data-audiobook-chapter-id] .chapter-status')]"
                                 ".map(s => s.textContent)"), ["Completed", "Pending", "Completed"])
        stored = lambda: [c["status"] for c in json.loads(self.js("return localStorage.getItem('quenari-audiobooks')"))[0]["chapters"]]  # noqa: E731
        wait_for(lambda: stored() == ["completed", "pending", "completed"], what="the settled library stored")
        self.assertTrue(self.js("return [...document.querySelectorAll('.chapter-header-actions button')]"
                                ".some(b => b.textContent.includes('Generate All'))"))


if __name__ == "__main__":
    unittest.main()
