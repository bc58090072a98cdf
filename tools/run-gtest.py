#!/usr/bin/env python3
"""Runs a gtest binary and holds the run to the tests it was meant to run.

A test binary's exit status says nothing of the tests that never ran: a test
that ends the process early with status 0 makes the run pass with every test
after it left out. This runs the binary with an XML report, works out which
tests the run was meant to run (its filter, its shard, disabled tests), and
fails unless the report names each of them as run. The tests the run skipped
are printed with their reasons and added to the skipped-tests log, so that a
stage shows them even where its runner prints only failures.

usage: run-gtest.py [--skipped-log FILE] [--] BINARY [gtest options...]
The sanitizer trees' ctest runs each shard of a gtest binary through it (the
binary's test launcher), and ./dev test runs the kit binaries whole and
shuffled through it. The ordinary tree runs one test per process without it.
"""

import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

FILTER_CHARACTERS = set("*?:-")


def option_value(arguments, name):
    """The value of the last --name=value among gtest's options, or None."""
    value = None
    for argument in arguments:
        if argument.startswith(f"--{name}="):
            value = argument.split("=", 1)[1]
    return value


def flag_set(arguments, name, environment_name):
    value = option_value(arguments, name)
    if value is None and f"--{name}" in arguments:
        value = "1"
    if value is None:
        value = os.environ.get(environment_name, "0")
    return value not in ("0", "false", "")


def listed_tests(binary, test_filter):
    """The tests the binary lists for the filter, in its own order."""
    command = [binary, "--gtest_list_tests"]
    if test_filter is not None:
        command.append(f"--gtest_filter={test_filter}")
    environment = dict(os.environ)
    for name in ("GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_OUTPUT"):
        environment.pop(name, None)
    output = subprocess.run(command, env=environment, check=True, stdout=subprocess.PIPE,
                            text=True).stdout
    tests, suite = [], None
    for line in output.splitlines():
        name = line.split("#", 1)[0].rstrip()
        if not name.strip():
            continue
        if not line.startswith(" "):
            suite = name.strip()
        else:
            tests.append(suite + name.strip())
    return tests


def disabled(name):
    """gtest leaves out a test whose suite or own name is DISABLED_*, or */DISABLED_*."""
    return any(part.startswith("DISABLED_") or "/DISABLED_" in part for part in name.split(".", 1))


def expected_tests(binary, arguments):
    """The tests this run must run: gtest's filter, disabled and shard rules."""
    test_filter = option_value(arguments, "gtest_filter")
    if test_filter is None:
        test_filter = os.environ.get("GTEST_FILTER")
    also_disabled = flag_set(arguments, "gtest_also_run_disabled_tests", "GTEST_ALSO_RUN_DISABLED_TESTS")
    if test_filter and not FILTER_CHARACTERS & set(test_filter):
        candidates = [test_filter]
    else:
        candidates = listed_tests(binary, test_filter)
    runnable = [name for name in candidates if also_disabled or not disabled(name)]
    total = int(os.environ.get("GTEST_TOTAL_SHARDS", "1") or 1)
    index = int(os.environ.get("GTEST_SHARD_INDEX", "0") or 0)
    if total > 1:
        runnable = [name for position, name in enumerate(runnable) if position % total == index]
    return runnable


def reported_tests(report_path):
    """(tests run, {skipped test: reason}) as the XML report gives them."""
    run, skipped = set(), {}
    for case in ElementTree.parse(report_path).getroot().iter("testcase"):
        name = f"{case.get('classname')}.{case.get('name')}"
        if case.get("status") != "run":
            continue
        run.add(name)
        skip = case.find("skipped")
        if skip is not None or case.get("result") == "skipped":
            reason = (skip.get("message") if skip is not None else "") or "no reason given"
            skipped[name] = " ".join(reason.replace("Skipped\n", "", 1).split())
    return run, skipped


def main():
    arguments = sys.argv[1:]
    skipped_log = None
    while arguments and arguments[0].startswith("--") and arguments[0] != "--":
        if arguments[0] == "--skipped-log":
            skipped_log = arguments[1]
            arguments = arguments[2:]
        else:
            sys.exit(f"run-gtest.py: unknown option {arguments[0]}")
    if arguments and arguments[0] == "--":
        arguments = arguments[1:]
    if not arguments:
        sys.exit("usage: run-gtest.py [--skipped-log FILE] [--] BINARY [gtest options...]")
    binary, options = arguments[0], arguments[1:]
    # Listing is no run: ctest's discovery lists the tests through here too.
    if "--gtest_list_tests" in options or flag_set(options, "gtest_list_tests", "GTEST_LIST_TESTS"):
        os.execv(binary, arguments)

    expected = expected_tests(binary, options)
    with tempfile.TemporaryDirectory(prefix="run-gtest-") as folder:
        report = os.path.join(folder, "report.xml")
        environment = dict(os.environ)
        environment.pop("GTEST_OUTPUT", None)
        status = subprocess.call([binary, *options, f"--gtest_output=xml:{report}"], env=environment)
        if status != 0:
            return status if status > 0 else 128 - status
        if not os.path.exists(report):
            print(f"run-gtest.py: {os.path.basename(binary)} ended with status 0 but wrote no report: "
                  "the process ended before its tests were done", file=sys.stderr)
            return 1
        run, skipped = reported_tests(report)

    missing = [name for name in expected if name not in run]
    if missing:
        print(f"run-gtest.py: {os.path.basename(binary)} ended with status 0 without running "
              f"{len(missing)} of its {len(expected)} tests:", file=sys.stderr)
        for name in missing[:20]:
            print(f"  {name}", file=sys.stderr)
        return 1
    if skipped:
        lines = [f"{name}: {reason}\n" for name, reason in sorted(skipped.items())]
        for line in lines:
            print(f"[  SKIPPED ] {line}", end="")
        if skipped_log:
            # One write per line, appended: the parallel runs of a stage share the log.
            with open(skipped_log, "a", encoding="utf-8") as log:
                for line in lines:
                    log.write(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
