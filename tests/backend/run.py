"""Runs the speech engine tests and writes their counts for the test summary.

usage: run.py [results.json] [unittest name patterns…]
"""

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path[:0] = [str(ROOT), str(HERE.parent)]

from suite_runner import run_suite  # noqa: E402

if __name__ == "__main__":
    sys.exit(run_suite(HERE, sys.argv[1:], top_level=ROOT))
