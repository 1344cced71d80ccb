"""Prints the one-line summary of a test run from the result files of each suite."""

import json
import sys
from pathlib import Path

SUITES = [
    ("lint", "lint.json"),
    ("host unit", "host-unit.json"),
    ("speech engine", "engine.json"),
    ("interface unit", "interface-unit.json"),
    ("interface end-to-end", "interface-e2e.json"),
    ("host end-to-end", "host-e2e.json"),
]


def counts(name: str, path: Path) -> tuple[int, int, int]:
    """(passed, failed, skipped) from one suite's result file."""
    data = json.loads(path.read_text())
    if name == "host unit":
        # Tests that skipped themselves, and disabled tests, which never ran.
        skipped = sum(
            1
            for suite in data.get("testsuites", [])
            for test in suite.get("testsuite", [])
            if test.get("result") == "SKIPPED"
        ) + data.get("disabled", 0)
        failed = data.get("failures", 0) + data.get("errors", 0)
        return data.get("tests", 0) - failed - skipped, failed, skipped
    if name == "lint":
        # One entry per file checked: a file passes when it has no finding; each finding counts as a failure.
        findings = [entry.get("errorCount", 0) + entry.get("warningCount", 0) for entry in data]
        return sum(1 for found in findings if found == 0), sum(findings), 0
    if name in ("interface unit", "interface end-to-end"):
        return (
            data.get("numPassedTests", 0),
            data.get("numFailedTests", 0) + data.get("numRuntimeErrorTestSuites", 0),
            data.get("numPendingTests", 0) + data.get("numTodoTests", 0),
        )
    return data.get("passed", 0), data.get("failed", 0), data.get("skipped", 0)


def stage_times(path: Path) -> list[tuple[str, int]]:
    """The (stage, seconds) lines scripts/test wrote, in order; none when it wrote none."""
    try:
        lines = path.read_text().splitlines()
    except OSError:
        return []
    times = []
    for line in lines:
        name, _, seconds = line.rpartition("\t")
        if name and seconds.isdigit():
            times.append((name, int(seconds)))
    return times


def fmt(seconds: int) -> str:
    return f"{seconds // 60} min {seconds % 60:02d} s" if seconds >= 60 else f"{seconds} s"


def main() -> int:
    results = Path(sys.argv[1])
    total_passed = total_failed = total_skipped = 0
    parts = []
    for name, file in SUITES:
        path = results / file
        try:
            passed, failed, skipped = counts(name, path)
        except (OSError, ValueError):
            passed, failed, skipped = 0, 1, 0  # the suite did not finish or report
        extra = ""
        # The runner can fail without failing a test (an error thrown after a test file ended);
        # it counts once so the summary agrees with the exit status.
        if failed == 0 and path.with_suffix(".exit-failed").exists():
            failed, extra = 1, ", errors outside tests"
        total_passed += passed
        total_failed += failed
        total_skipped += skipped
        parts.append(f"{name} {passed} passed/{failed} failed/{skipped} skipped{extra}")
    print(f"Summary: {total_passed} passed, {total_failed} failed, {total_skipped} skipped ({'; '.join(parts)})")
    times = stage_times(results / "stage-times.tsv")
    if times:
        total = sum(seconds for _, seconds in times)
        listed = ", ".join(f"{name} {fmt(seconds)}" for name, seconds in times)
        print(f"Time: {fmt(total)} ({listed})")
    return 0 if total_failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
