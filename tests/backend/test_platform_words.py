"""What the engine says names this platform truthfully: no "Windows", "Explorer", "PC", program only Windows has
(Notepad, Microsoft Word, PowerShell...) or drive-letter path in any string of the engine's code (its messages, the
MCP instructions, served texts); docstrings are for readers of the code and are left out. Internal names that peers
rely on ("quenari-windows") are lower case and pass."""

from __future__ import annotations

import ast
import re
import unittest

from .harness import ROOT

ENGINE = ROOT / "resources" / "backend" / "quenari_backend"
WINDOWS_PROGRAMS = ("Notepad", "WordPad", "Microsoft Word", "Microsoft Excel", "Outlook", "PowerShell",
                    "Command Prompt", "Task Manager", "Control Panel")
PLATFORM_WORD = re.compile(r"\b(Windows|Explorer|PC|" + "|".join(WINDOWS_PROGRAMS) + r")\b|\b[A-Za-z]:[\\/]")


def docstrings(tree: ast.AST) -> set[int]:
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, (ast.Module, ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)) and node.body:
            first = node.body[0]
            if isinstance(first, ast.Expr) and isinstance(first.value, ast.Constant) and isinstance(first.value.value, str):
                found.add(id(first.value))
    return found


def platform_words(source: str) -> list[tuple[int, str]]:
    """(line, text) of every string of the code that names a platform."""
    tree = ast.parse(source)
    skipped = docstrings(tree)
    return sorted((node.lineno, node.value) for node in ast.walk(tree)
                  if isinstance(node, ast.Constant) and isinstance(node.value, str) and id(node) not in skipped
                  and PLATFORM_WORD.search(node.value))


class PlatformWordsTest(unittest.TestCase):
    def test_strings_are_told_from_docstrings(self):
        source = ('"""Runs on this PC."""\n'
                  'def f():\n    """Opens Explorer."""\n    return f"Saved to C:/x on {1}"\n'
                  'HEADER = "quenari-windows"\nMESSAGE = ("Quenari speaks on this PC.")\n'
                  'HINT = "Select text in Notepad or Microsoft Word, not in Outlooks or a PowerShell-like shell."\n'
                  'FINE = "Select text in a browser, a document, a text editor, email, or Sound Word rules."\n')
        self.assertEqual(platform_words(source), [
            (4, "Saved to C:/x on "), (6, "Quenari speaks on this PC."),
            (7, "Select text in Notepad or Microsoft Word, not in Outlooks or a PowerShell-like shell.")])

    def test_the_engine_names_no_other_platform(self):
        files = sorted(ENGINE.rglob("*.py"))
        self.assertGreater(len(files), 20)
        found = [f"{path.relative_to(ROOT)}:{line}: {text!r}"
                 for path in files for line, text in platform_words(path.read_text(encoding="utf-8"))]
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
