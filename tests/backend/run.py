"""Runs the speech engine tests and writes their counts for the test summary.

usage: run.py [results.json] [unittest name patterns…]
"""

from __future__ import annotations

import json
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]


def main() -> int:
    sys.path.insert(0, str(ROOT))
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else None
    loader = unittest.TestLoader()
    if len(sys.argv) > 2:
        suite = loader.loadTestsFromNames(sys.argv[2:])
    else:
        suite = loader.discover(str(HERE), pattern="test_*.py", top_level_dir=str(ROOT))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    passed = result.testsRun - failed - len(result.skipped)
    if out:
        out.write_text(json.dumps({"passed": passed, "failed": failed, "skipped": len(result.skipped)}))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
