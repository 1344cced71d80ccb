"""Runs one folder of unittest tests and writes its counts for the test summary."""

from __future__ import annotations

import json
import unittest
from pathlib import Path


def run_suite(folder: Path, argv: list[str], top_level: Path | None = None) -> int:
    """argv: [results.json or ""] [unittest name patterns…]"""
    out = Path(argv[0]) if argv and argv[0] else None
    loader = unittest.TestLoader()
    if len(argv) > 1:
        suite = loader.loadTestsFromNames(argv[1:])
    else:
        suite = loader.discover(str(folder), pattern="test_*.py",
                                top_level_dir=str(top_level) if top_level else None)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    passed = result.testsRun - failed - len(result.skipped)
    if out:
        out.write_text(json.dumps({"passed": passed, "failed": failed, "skipped": len(result.skipped)}))
    return 0 if failed == 0 else 1
