"""Shared by the package tests: one printed line per check, the failures
counted for the exit code, and the look-up of the file a test needs from
the build."""
import os
import sys

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)
    return ok


def result(passed_line):
    """Exit code of the test: 0 when every check held."""
    print(f"{len(failures)} failed checks" if failures else passed_line)
    return 1 if failures else 0


def built_file(path, how_made):
    """`path`, or the end of the test with how the build makes it."""
    if not os.path.isfile(path):
        sys.exit(f"no {path}: {how_made}")
    return path
