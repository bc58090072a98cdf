#!/usr/bin/env python3
"""Prints the tests a stage of ./dev test skipped, each with its reason.

usage: skipped-tests.py [--ctest] BUILD_DIR

The gtest runner of the sanitizer trees' shards and of the shuffled runs
(tools/run-gtest.py) logs their skips, disabled tests among them, to
BUILD_DIR/Testing/skipped-tests.txt. In the ordinary tree each gtest process
runs through the launcher (tests/support/RunWhole.cpp), which names the test
and its reason on a line of its own when the process's own report says it
skipped; gtest's "[  SKIPPED ]" lines are not read, since a test's output
holds those of any child it starts of its own binary, skipped there while its
parent failed or passed. The QTest programs and the driver's Python tests
print theirs. ctest keeps all of these in its log of the last run. With
--ctest, the tests ctest has registered as disabled (gtest's DISABLED_
tests, one process each), which it never starts and so never logs, are
listed too.
"""

import json
import os
import subprocess
import re
import sys

LAUNCHER_SKIPPED = re.compile(r"^stubforge-run-whole: skipped (\S+): (.*)$")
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
    skips, entry = [], "?"
    with open(path, encoding="utf-8", errors="replace") as log:
        for line in log:
            line = line.rstrip("\n")
            match = CTEST_ENTRY.match(line)
            if match:
                entry = match.group(1)
                continue
            match = LAUNCHER_SKIPPED.match(line)
            if match:
                skips.append(f"{match.group(1)}: {match.group(2)}")
                continue
            match = QTEST_SKIP.match(line)
            if match:
                skips.append(f"{entry} {match.group(1)}: {match.group(2).strip()}")
                continue
            match = UNITTEST_SKIP.match(line)
            if match:
                skips.append(f"{entry} {match.group(1)}: {match.group(2)}")
    return skips


def disabled_tests(build_dir):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build_dir, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    disabled = []
    for test in json.loads(listing).get("tests", []):
        properties = {entry["name"]: entry["value"] for entry in test.get("properties", [])}
        if not properties.get("DISABLED"):
            continue
        # ctest's name leaves out the DISABLED_ prefix; the filter keeps it.
        name = test["name"]
        for argument in test.get("command", []):
            if argument.startswith("--gtest_filter="):
                name = argument.split("=", 1)[1]
        disabled.append(f"{name}: disabled")
    return disabled


def main():
    arguments = sys.argv[1:]
    with_ctest = bool(arguments) and arguments[0] == "--ctest"
    if with_ctest:
        arguments = arguments[1:]
    if len(arguments) != 1:
        sys.exit("usage: skipped-tests.py [--ctest] BUILD_DIR")
    build_dir = arguments[0]
    skips = logged_skips(build_dir) + printed_skips(build_dir)
    if with_ctest:
        skips += disabled_tests(build_dir)
    skips = sorted(set(skips))
    if not skips:
        print("   skipped: none")
        return
    print(f"   skipped: {len(skips)}")
    for line in skips:
        print(f"   - {line}")


if __name__ == "__main__":
    main()
