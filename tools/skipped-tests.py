#!/usr/bin/env python3
"""Prints the tests a stage of ./dev test skipped, each with its reason.

usage: skipped-tests.py BUILD_DIR

The gtest runner of the sanitizer trees' shards and of the shuffled runs
(tools/run-gtest.py) logs their skips to BUILD_DIR/Testing/skipped-tests.txt;
the gtest binaries run one test per process, the QTest programs and the
driver's Python tests print theirs, which ctest keeps in its log of the last
run.
"""

import os
import re
import sys

GTEST_SKIP_AT = re.compile(r"^(.*):(\d+): Skipped$")
GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)$")
QTEST_SKIP = re.compile(r"^SKIP\s+:\s+(\S+)\s+(.*)$")
UNITTEST_SKIP = re.compile(r"^(.*?) \.\.\. skipped '(.*)'$")
CTEST_ENTRY = re.compile(r'^\d+/\d+ Test: (\S+)$')


def logged_skips(build_dir):
    path = os.path.join(build_dir, "Testing", "skipped-tests.txt")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as log:
        return [line.rstrip("\n") for line in log if line.strip()]


def printed_skips(build_dir):
    path = os.path.join(build_dir, "Testing", "Temporary", "LastTest.log")
    if not os.path.exists(path):
        return []
    skips, entry, reason = [], "?", None
    with open(path, encoding="utf-8", errors="replace") as log:
        for line in log:
            line = line.rstrip("\n")
            match = CTEST_ENTRY.match(line)
            if match:
                entry, reason = match.group(1), None
                continue
            # gtest, one test per process: "file:line: Skipped", the reason's
            # lines, then "[  SKIPPED ] Suite.Test (N ms)".
            match = GTEST_SKIP_AT.match(line)
            if match:
                reason = [f"{match.group(1)}:{match.group(2)}"]
                continue
            match = GTEST_SKIPPED.match(line)
            if match and reason is not None:
                skips.append(f"{match.group(1)}: {' '.join(part for part in reason if part.strip())}")
                reason = None
                continue
            if reason is not None:
                reason.append(line.strip())
                continue
            match = QTEST_SKIP.match(line)
            if match:
                skips.append(f"{entry} {match.group(1)}: {match.group(2).strip()}")
                continue
            match = UNITTEST_SKIP.match(line)
            if match:
                skips.append(f"{entry} {match.group(1)}: {match.group(2)}")
    return skips


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: skipped-tests.py BUILD_DIR")
    skips = sorted(set(logged_skips(sys.argv[1]) + printed_skips(sys.argv[1])))
    if not skips:
        print("   skipped: none")
        return
    print(f"   skipped: {len(skips)}")
    for line in skips:
        print(f"   - {line}")


if __name__ == "__main__":
    main()
