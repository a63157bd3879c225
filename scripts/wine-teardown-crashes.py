#!/usr/bin/env python3
"""Sorts the failed cases of a CTest run under Wine.

Reads CTest's LastTest.log and prints the numbers of the failed cases that
died in Wine's own process teardown after every test had passed: GoogleTest's
summary counts all tests that ran as passed (or skipped), no test failed, and
the program, run through wine-exec.sh, ended with an exit status other than 0
and GoogleTest's 1. Exits 1, naming them, when any other case failed, and
then prints nothing on standard output.

usage: wine-teardown-crashes.py LastTest.log
"""
import re
import sys

CASE = re.compile(r"^(\d+)/\d+ Testing: (.*)$", re.M)
RAN = re.compile(r"^\[==========\] (\d+) tests? from .* ran\.", re.M)
PASSED = re.compile(r"^\[  PASSED  \] (\d+) tests?\.", re.M)
SKIPPED = re.compile(r"^\[  SKIPPED \] (\d+) tests?,", re.M)
FAILED = re.compile(r"^\[  FAILED  \]", re.M)
STATUS = re.compile(r"^wine-exec: exit status (\d+)$", re.M)
GTEST_FAILURE_STATUS = 1


def count(pattern, text):
    found = pattern.search(text)
    return int(found.group(1)) if found else 0


def died_in_teardown(output):
    ran = RAN.search(output)
    status = STATUS.search(output)
    if not ran or not status or FAILED.search(output):
        return False
    all_passed = count(PASSED, output) + count(SKIPPED, output) == int(ran.group(1))
    return all_passed and int(status.group(1)) not in (0, GTEST_FAILURE_STATUS)


def main():
    log = open(sys.argv[1], encoding="utf-8", errors="replace").read()
    starts = list(CASE.finditer(log))
    teardown, other = [], []
    for i, case in enumerate(starts):
        block = log[case.end():starts[i + 1].start() if i + 1 < len(starts) else len(log)]
        if "\nTest Failed." not in block:
            continue
        output = block.split("<end of output>")[0]
        (teardown if died_in_teardown(output) else other).append(case)
    if other:
        for case in other:
            print("failed: " + case.group(2), file=sys.stderr)
        return 1
    for case in teardown:
        print(case.group(1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
