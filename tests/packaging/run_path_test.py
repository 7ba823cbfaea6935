#!/usr/bin/env python3
"""The run paths of the built programs and libraries name folders only: an empty entry (what
an in-place edit at install needs as padding) is read by the loader as the current folder, so
the program would load libraries from wherever it is started.
Usage: run_path_test.py FILE..."""
import re
import subprocess
import sys


def run_path_entries(path):
    dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True,
                             check=True).stdout
    found = re.search(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic)
    return found.group(1).split(":") if found else []


def main(paths):
    problems = 0
    for path in paths:
        entries = run_path_entries(path)
        if any(entry == "" for entry in entries):
            print(f"{path}: an empty run path entry in {':'.join(entries)!r}")
            problems += 1
    print(f"{len(paths)} files, {problems} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
